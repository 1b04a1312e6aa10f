// The review with 2000 files, measured inside the page with performance.now():
// a reload to the first screen, a full draw of the details and the
// large-icons views, the redraws of a sort, a filter and a view change, one
// tick, and a scroll to the middle of the list. Each figure stands beside a
// baseline from the same run: for the reload, the moment the snapshot had
// arrived; for a draw, the browser's own parse and layout of the same markup
// set in one go; for a tick, a redraw of the whole list; for a scroll, a
// frame with nothing to draw. Layout is forced inside each measure; each
// full draw starts from a fresh copy of the snapshot, as after a poll. A
// search keystroke stands beside the browser setting the list it gives; the
// change of all files beside the same corrections sent one after another.
import { join } from 'node:path';
import { start, closeBrowser, makeFolder, reviewOf, fileRequests } from '../tests/ui/harness.mjs';

const N = 2000;
const ROUNDS = 7;
const CLIENTS = ['ANK', 'SHT', 'GUP', 'RAO', 'KPM', 'IYR', 'DSZ', 'BNJ'];
const KINDS = ['invoice', 'bank statement', 'gstr3b', 'receipt', 'payslip', 'notes'];
const names = Array.from({ length: N }, (_, n) =>
  `${CLIENTS[n % 8]} ${KINDS[n % 6]} ${String(n).padStart(4, '0')}.${(n >> 3) % 2 ? 'png' : 'pdf'}`);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const line = (what, ms, base, goal) =>
  console.log(`${what.padEnd(34)} ${ms.toFixed(1).padStart(7)} ms   baseline ${base.toFixed(1).padStart(7)} ms   goal < ${goal} ms ${ms < goal ? 'met' : 'MISSED'}`);

const h = await start({ width: 1400, height: 880 });
const { page } = h;
// The moment the first row of the list is in the page, from the start of
// the navigation.
await page.addInitScript(() => {
  new MutationObserver((_, obs) => {
    if (!document.querySelector('#area [data-sel]')) return;
    window.firstRowAt = performance.now();
    obs.disconnect();
  }).observe(document, { childList: true, subtree: true });
});
try {
  await h.api('POST', '/api/view', { view: 'details', preview: true, group: false });
  await reviewOf(h, makeFolder(join(h.dir, 'bench'), names));
  const count = await page.locator('#area .dr[data-sel]').count();
  if (count < 10 || count >= N) throw new Error(`${count} rows drawn of ${N}: the list is not windowed`);

  // Reload to the first screen: when the first row is in the page, beside
  // when the snapshot's answer had arrived.
  const reloads = [];
  const arrived = [];
  for (let r = 0; r < ROUNDS; r++) {
    await page.reload();
    await page.locator('#area .dr[data-sel]').first().waitFor();
    const t = await page.evaluate(() => window.firstRowAt);
    const s = await page.evaluate(() => performance.getEntriesByType('resource').find((e) => e.name.endsWith('/api/state')).responseEnd);
    reloads.push(t);
    arrived.push(s);
  }
  line('reload to the first screen', median(reloads), median(arrived), 150);

  // One view drawn whole ROUNDS times; the baseline sets the same markup
  // into a fresh element beside it.
  const draw = (view) => page.evaluate(async ({ view, rounds }) => {
    const { state, setView, setSnapshot } = await import('/ui/js/state.js');
    const { render } = await import('/ui/js/render.js');
    setView('view', view);
    const ours = [];
    const base = [];
    for (let r = 0; r < rounds; r++) {
      // As after a new snapshot: fresh items and status, so that nothing
      // drawn before is reused.
      setSnapshot({ ...state.S, status: { ...state.S.status }, items: state.S.items.map((i) => ({ ...i })) });
      const t0 = performance.now();
      render();
      void document.getElementById('area').offsetHeight;
      ours.push(performance.now() - t0);
      const markup = document.getElementById('area').innerHTML;
      const area = document.getElementById('area');
      const t1 = performance.now();
      area.innerHTML = markup;
      void area.offsetHeight;
      base.push(performance.now() - t1);
      render();
      await new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
    }
    return { ours, base };
  }, { view, rounds: ROUNDS });

  const details = await draw('details');
  line('full draw, details view', median(details.ours), median(details.base), 150);

  // Redraws: a sort, a filter, a view change, each back and forth; the
  // baseline is the same markup set by the browser alone.
  const redraw = await page.evaluate(async (rounds) => {
    const { state } = await import('/ui/js/state.js');
    const { renderList, forgetList } = await import('/ui/js/review/list.js');
    const frame = () => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
    const changes = {
      sort: [() => { state.sortBy = 'type'; }, () => { state.sortBy = 'name'; }],
      filter: [() => { state.filter = 'sure'; }, () => { state.filter = 'all'; }],
      view: [() => { state.own.view = 'tiles'; }, () => { state.own.view = 'details'; }],
    };
    const out = {};
    for (const [what, [there, back]] of Object.entries(changes)) {
      const ours = [];
      const base = [];
      for (let r = 0; r < rounds; r++) {
        for (const change of [there, back]) {
          change();
          const t0 = performance.now();
          renderList();
          void document.getElementById('area').offsetHeight;
          ours.push(performance.now() - t0);
          const area = document.getElementById('area');
          const markup = area.innerHTML;
          const t1 = performance.now();
          area.innerHTML = markup;
          void area.offsetHeight;
          base.push(performance.now() - t1);
          forgetList();  // the list was set by hand: drawn whole next time
          renderList();
          await frame();
        }
      }
      out[what] = { ours, base };
    }
    return out;
  }, ROUNDS);
  for (const [what, r] of Object.entries(redraw)) line(`redraw, ${what} change`, median(r.ours), median(r.base), 40);

  // A scroll to the middle of the list and back: the frame that draws the
  // window there, beside a frame with nothing to draw.
  const scroll = await page.evaluate(async (rounds) => {
    const area = document.getElementById('area');
    const twoFrames = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
    const ours = [];
    const base = [];
    for (let r = 0; r < rounds; r++) {
      for (const to of [area.scrollHeight / 2, 0]) {
        const t0 = performance.now();
        area.scrollTop = to;
        await twoFrames();
        void area.offsetHeight;
        ours.push(performance.now() - t0);
        const t1 = performance.now();
        await twoFrames();
        void area.offsetHeight;
        base.push(performance.now() - t1);
      }
    }
    const mid = [...area.querySelectorAll('[data-sel]')].length;
    return { ours, base, mid };
  }, ROUNDS);
  line('scroll to the middle and back', median(scroll.ours), median(scroll.base), 40);

  // One tick, and a redraw of the whole list, in the details view; the
  // /file requests made meanwhile are counted.
  await page.waitForTimeout(500);
  const files = fileRequests(page);
  const tick = await page.evaluate(async (rounds) => {
    const { refreshCounts } = await import('/ui/js/review/screen.js');
    const { forgetList } = await import('/ui/js/review/list.js');
    const ours = [];
    const base = [];
    const boxes = () => [...document.querySelectorAll('#area [data-check]')];
    for (let r = 0; r < rounds; r++) {
      const box = boxes()[2 + r];
      const t0 = performance.now();
      box.click();
      void document.getElementById('area').offsetHeight;
      ours.push(performance.now() - t0);
      await new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
      // The same with every row drawn anew: what the redraw would cost
      // without keeping the rows that did not change.
      const area = document.getElementById('area');
      const t1 = performance.now();
      area.innerHTML = '';
      forgetList();
      refreshCounts();
      void area.offsetHeight;
      base.push(performance.now() - t1);
      await new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
    }
    return { ours, base };
  }, ROUNDS);
  await page.waitForTimeout(500);
  line('one tick (2000 files listed)', median(tick.ours), median(tick.base), 40);
  console.log(`/file requests on ${ROUNDS} ticks:               ${files.length} (goal 0) ${files.length === 0 ? 'met' : 'MISSED'}`);

  // A keystroke in the search field: the list narrowed (and widened again)
  // by one more letter, beside the browser setting that list's markup alone.
  const search = await page.evaluate(async (rounds) => {
    const find = document.getElementById('find');
    const area = document.getElementById('area');
    const frame = () => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
    const ours = [];
    const base = [];
    for (let r = 0; r < rounds; r++) {
      for (const text of ['ank', 'an', '']) {
        find.value = text;
        const t0 = performance.now();
        find.dispatchEvent(new Event('input', { bubbles: true }));
        void area.offsetHeight;
        ours.push(performance.now() - t0);
        const markup = area.innerHTML;
        const t1 = performance.now();
        area.innerHTML = markup;
        void area.offsetHeight;
        base.push(performance.now() - t1);
        find.dispatchEvent(new Event('input', { bubbles: true }));
        await frame();
      }
    }
    return { ours, base };
  }, ROUNDS);
  line('search keystroke (2000 files)', median(search.ours), median(search.base), 50);

  // All 2000 files ticked and given a type at once through the bar, against
  // the simulator, beside the same 2000 corrections sent one after another.
  const bulk = await page.evaluate(async () => {
    const { api } = await import('/ui/js/api.js');
    const { items } = await import('/ui/js/state.js');
    document.querySelector('[data-act=tick-shown]').click();
    const select = document.querySelector('[data-bulk=type]');
    const done = () => new Promise((ok) => {
      const look = () => (document.getElementById('bulk-msg').textContent === '' ? ok() : setTimeout(look, 20));
      setTimeout(look, 20);
    });
    const t0 = performance.now();
    select.value = 'receipt';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    await done();
    const ours = performance.now() - t0;
    const ids = items().map((i) => i.id);
    const t1 = performance.now();
    for (const id of ids) await api('POST', '/api/item', { id, type: 'invoice' });
    const base = performance.now() - t1;
    return { ours, base, n: ids.length };
  });
  line(`bulk change of ${bulk.n} files`, bulk.ours, bulk.base, 5000);

  const large = await draw('large');
  line('full draw, large icons', median(large.ours), median(large.base), 150);

  // Pictures and PDF first pages fetched in the large-icons view, from a
  // fresh page, against the cards in view.
  await h.api('POST', '/api/view', { view: 'large', preview: false });
  files.length = 0;
  await page.reload();
  await page.locator('#area .card').first().waitFor();
  await page.waitForTimeout(1500);
  const inView = await page.locator('#area').evaluate((a) => {
    const box = a.getBoundingClientRect();
    return [...a.querySelectorAll('.card')].filter((c) => {
      const r = c.getBoundingClientRect();
      return r.bottom > box.top && r.top < box.bottom;
    }).length;
  });
  // Every file of the folder is a picture or a PDF, and both kinds show their
  // content in this view: each card in view may fetch its file, no other.
  const fetched = new Set(files).size;
  console.log(`files fetched, large icons:        ${fetched} for ${inView} picture and PDF cards in view (goal: no more) ${fetched <= inView ? 'met' : 'MISSED'}`);
} finally {
  await h.stop();
  await closeBrowser();
}
