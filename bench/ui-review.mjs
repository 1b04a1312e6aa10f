// The review with 2000 and 10,000 files, at full speed and with the CPU
// slowed four times (as a low-end office laptop), measured inside the page
// with performance.now(): a reload to the first screen, a frame of
// scrolling, one tick, a search keystroke and a change of 2000 ticked files
// through the bar. Each figure stands beside a baseline from the same run:
// for the reload, the moment the snapshot had arrived; for a scroll frame,
// a frame with nothing to draw; for a tick, a redraw of the whole list; for
// a keystroke, the browser setting that list's markup alone; for the bulk
// change, the same request sent without the page. Layout is forced inside
// each measure. Then, at 2000 files and full speed: full draws of the
// details and large-icons views and what the large icons fetch.
import { join } from 'node:path';
import { start, closeBrowser, makeFolder, reviewOf, fileRequests } from '../tests/ui/harness.mjs';

const ROUNDS = 7;
const CLIENTS = ['ANK', 'SHT', 'GUP', 'RAO', 'KPM', 'IYR', 'DSZ', 'BNJ'];
const KINDS = ['invoice', 'bank statement', 'gstr3b', 'receipt', 'payslip', 'notes'];
const namesOf = (n) => Array.from({ length: n }, (_, k) =>
  `${CLIENTS[k % 8]} ${KINDS[k % 6]} ${String(k).padStart(5, '0')}.${(k >> 3) % 2 ? 'png' : 'pdf'}`);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const line = (what, ms, base, goal) =>
  console.log(`${what.padEnd(46)} ${ms.toFixed(1).padStart(8)} ms   baseline ${base.toFixed(1).padStart(8)} ms   goal < ${goal} ms ${ms < goal ? 'met' : 'MISSED'}`);
const frame = 'new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)))';

async function measure(h, n, rate) {
  const { page } = h;
  const at = `${n} files, CPU ${rate}x`;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate });

  // Reload to the first screen: the first row in the page, beside the
  // snapshot's answer having arrived.
  const reloads = [];
  const arrived = [];
  for (let r = 0; r < ROUNDS; r++) {
    await page.reload();
    await page.locator('#area [role=row][data-sel]').first().waitFor();
    reloads.push(await page.evaluate(() => window.firstRowAt));
    arrived.push(await page.evaluate(() => performance.getEntriesByType('resource').find((e) => e.name.endsWith('/api/state')).responseEnd));
  }
  line(`reload to the first screen (${at})`, median(reloads), median(arrived), 300);

  // A frame of scrolling: one screen further down, from the list's middle,
  // the window drawn anew where it has to be; beside a frame with nothing to do.
  const scroll = await page.evaluate(async (rounds) => {
    const area = document.getElementById('area');
    const twoFrames = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
    area.scrollTop = area.scrollHeight / 2;
    await twoFrames();
    const ours = [];
    const base = [];
    for (let r = 0; r < rounds * 3; r++) {
      const t0 = performance.now();
      area.scrollTop += area.clientHeight;
      await twoFrames();
      void area.offsetHeight;
      ours.push(performance.now() - t0);
      const t1 = performance.now();
      await twoFrames();
      void area.offsetHeight;
      base.push(performance.now() - t1);
    }
    return { ours, base };
  }, ROUNDS);
  // Two frames each: the difference is the work of the scroll's own frame.
  line(`scroll frame, one screen down (${at})`, median(scroll.ours) - median(scroll.base) / 2, median(scroll.base) / 2, 16);

  // One tick in the scrolled list, beside a redraw of the whole list.
  const tick = await page.evaluate(async ({ rounds, frame }) => {
    const { refreshCounts } = await import('/ui/js/review/screen.js');
    const { forgetList } = await import('/ui/js/review/list.js');
    const next = () => eval(frame);
    const ours = [];
    const base = [];
    for (let r = 0; r < rounds; r++) {
      const box = document.querySelectorAll('#area [data-check]')[2 + r];
      const t0 = performance.now();
      box.click();
      void document.getElementById('area').offsetHeight;
      ours.push(performance.now() - t0);
      await next();
      const t1 = performance.now();
      forgetList();
      refreshCounts();
      void document.getElementById('area').offsetHeight;
      base.push(performance.now() - t1);
      await next();
    }
    return { ours, base };
  }, { rounds: ROUNDS, frame });
  line(`one tick (${at})`, median(tick.ours), median(tick.base), 30);

  // A keystroke in the search field: the list narrowed and widened by one
  // letter, beside the browser setting that list's markup alone.
  const search = await page.evaluate(async ({ rounds, frame }) => {
    const find = document.getElementById('find');
    const area = document.getElementById('area');
    const next = () => eval(frame);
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
        await next();
      }
    }
    return { ours, base };
  }, { rounds: ROUNDS, frame });
  line(`search keystroke (${at})`, median(search.ours), median(search.base), 50);

  // 2000 files ticked and given a type through the bar, to the answer
  // merged and the list drawn; beside the same request sent alone.
  const bulk = await page.evaluate(async (type) => {
    const { api } = await import('/ui/js/api.js');
    const { visible } = await import('/ui/js/review/order.js');
    const { untickEvery, userTicked } = await import('/ui/js/review/ticks.js');
    const { refreshCounts } = await import('/ui/js/review/screen.js');
    untickEvery();
    const some = visible().slice(0, 2000);
    userTicked(some, true);
    refreshCounts();
    const select = document.querySelector('[data-bulk=type]');
    select.value = type;
    select.dispatchEvent(new Event('change', { bubbles: true }));
    const done = () => new Promise((ok) => {
      const look = () => (document.getElementById('bulk-msg').textContent.startsWith('Type set') ? ok() : setTimeout(look, 5));
      look();
    });
    const t0 = performance.now();
    document.querySelector('#bulk [data-act=bulk-apply]').click();
    await done();
    void document.getElementById('area').offsetHeight;
    const ours = performance.now() - t0;
    const t1 = performance.now();
    await api('POST', '/api/items', { ids: some.map((i) => i.id), type: 'invoice' });
    const base = performance.now() - t1;
    return { ours, base, n: some.length };
  }, n % 4000 === 0 ? 'receipt' : 'bank');
  line(`bulk change of ${bulk.n} files (${at})`, bulk.ours, bulk.base, 3000);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
  await cdp.detach();
}

// A view drawn whole ROUNDS times, each from a fresh copy of the snapshot;
// the baseline sets the same markup into the list by the browser alone.
const draw = (page, view) => page.evaluate(async ({ view, rounds }) => {
  const { state, setView, setSnapshot } = await import('/ui/js/state.js');
  const { render } = await import('/ui/js/render.js');
  setView('view', view);
  const ours = [];
  const base = [];
  for (let r = 0; r < rounds; r++) {
    setSnapshot({ ...state.S, status: { ...state.S.status }, items: state.S.items.map((i) => ({ ...i })) });
    const t0 = performance.now();
    render();
    void document.getElementById('area').offsetHeight;
    ours.push(performance.now() - t0);
    const area = document.getElementById('area');
    const markup = area.innerHTML;
    const t1 = performance.now();
    area.innerHTML = markup;
    void area.offsetHeight;
    base.push(performance.now() - t1);
    render();
    await new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
  }
  return { ours, base };
}, { view, rounds: ROUNDS });

for (const n of [2000, 10000]) {
  const h = await start({ width: 1366, height: 768 });
  const { page } = h;
  await page.addInitScript(() => {
    new MutationObserver((_, obs) => {
      if (!document.querySelector('#area [data-sel]')) return;
      window.firstRowAt = performance.now();
      obs.disconnect();
    }).observe(document, { childList: true, subtree: true });
  });
  try {
    await h.api('POST', '/api/view', { view: 'details', preview: true, group: false });
    const t0 = Date.now();
    await reviewOf(h, makeFolder(join(h.dir, 'bench'), namesOf(n)), undefined, 1200);
    console.log(`-- ${n} files scanned in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
    const count = await page.locator('#area [role=row][data-sel]').count();
    if (count < 10 || count >= n) throw new Error(`${count} rows drawn of ${n}: the list is not windowed`);
    for (const rate of [1, 4]) await measure(h, n, rate);
    if (n !== 2000) continue;
    const details = await draw(page, 'details');
    line('full draw, details view (2000 files)', median(details.ours), median(details.base), 150);
    const large = await draw(page, 'large');
    line('full draw, large icons (2000 files)', median(large.ours), median(large.base), 150);
    // Pictures and PDF first pages fetched in the large-icons view, from a
    // fresh page, against the cards in view.
    await h.api('POST', '/api/view', { view: 'large', preview: false });
    const files = fileRequests(page);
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
    const fetched = new Set(files).size;
    console.log(`files fetched, large icons:        ${fetched} for ${inView} picture and PDF cards in view (goal: no more) ${fetched <= inView ? 'met' : 'MISSED'}`);
  } finally {
    await h.stop();
  }
}
await closeBrowser();
