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

async function measure(h, n, rate, grown) {
  const { page } = h;
  const at = `${n} files, CPU ${rate}x`;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate });

  // Reload to the first screen: the first row in the page, beside the
  // snapshot's answer having arrived. A scan lists at most 2000 files, so
  // 10,000 are laid into the page's snapshot instead: the first screen from
  // the snapshot's text (decoded, stored, drawn, laid out), beside decoding it.
  const reloads = [];
  const arrived = [];
  for (let r = 0; r < ROUNDS; r++) {
    if (grown) {
      const t = await page.evaluate(grown);
      reloads.push(t.ours);
      arrived.push(t.base);
      continue;
    }
    await page.reload();
    await page.locator('#area [role=row][data-sel]').first().waitFor();
    reloads.push(await page.evaluate(() => window.firstRowAt));
    arrived.push(await page.evaluate(() => performance.getEntriesByType('resource').find((e) => e.name.endsWith('/api/state')).responseEnd));
  }
  line(grown ? `first screen from the snapshot (${at})` : `reload to the first screen (${at})`, median(reloads), median(arrived), 300);

  // Frames of scrolling as a wheel gives them, 100 px at a time from the
  // list's third, each from the frame's start to its layout done: the
  // median, and the slowest (the frame that draws the window anew); beside
  // a scroll of one pixel, which draws nothing.
  const scroll = await page.evaluate(async (rounds) => {
    const area = document.getElementById('area');
    const twoFrames = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
    // Listened to after the list's own listener, so its frame callback runs
    // after the list's.
    const frameOf = (by) => new Promise((ok) => {
      area.addEventListener('scroll', () => requestAnimationFrame((start) => {
        void area.offsetHeight;
        ok(performance.now() - start);
      }), { once: true });
      area.scrollTop += by;
    });
    area.scrollTop = area.scrollHeight / 3;
    await twoFrames();
    const ours = [];
    const base = [];
    for (let r = 0; r < rounds * 10; r++) {
      ours.push(await frameOf(100));
      await twoFrames();
    }
    for (let r = 0; r < rounds; r++) {
      base.push(await frameOf(1));
      await twoFrames();
    }
    return { ours, base };
  }, ROUNDS);
  line(`scroll frame, wheel step, median (${at})`, median(scroll.ours), median(scroll.base), 16);
  line(`scroll frame, wheel step, slowest (${at})`, Math.max(...scroll.ours), median(scroll.base), 16);

  // One tick in the scrolled list, beside a redraw of the whole list.
  const tick = await page.evaluate(async (rounds) => {
    const { refreshCounts } = await import('/ui/js/review/screen.js');
    const { forgetList } = await import('/ui/js/review/list.js');
    const next = () => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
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
  }, ROUNDS);
  line(`one tick (${at})`, median(tick.ours), median(tick.base), 30);

  // A keystroke in the search field: the list narrowed and widened by one
  // letter, beside the browser setting that list's markup alone.
  const search = await page.evaluate(async (rounds) => {
    const find = document.getElementById('find');
    const area = document.getElementById('area');
    const next = () => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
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
  }, ROUNDS);
  line(`search keystroke (${at})`, median(search.ours), median(search.base), 50);

  if (grown) {
    console.log(`bulk change (${at}): not measured; the server's list holds at most 2000 files`);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
    await cdp.detach();
    return;
  }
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

// Grows the page's snapshot to 10,000 files (copies of the scanned ones
// under ids of their own) and draws it, timing it from the snapshot's text.
const grow = async () => {
  const { state, setSnapshot } = await import('/ui/js/state.js');
  const { render } = await import('/ui/js/render.js');
  const { forgetList } = await import('/ui/js/review/list.js');
  if (!window.scanned) window.scanned = state.S.items;
  const base = window.scanned;
  const items = Array.from({ length: 10000 }, (_, k) => ({ ...base[k % base.length], id: 'x' + String(k).padStart(6, '0'),
    name: base[k % base.length].name.replace(/\d+\./, String(k).padStart(5, '0') + '.') }));
  const text = JSON.stringify({ ...state.S, items });
  forgetList();
  document.getElementById('root').innerHTML = '';
  const t0 = performance.now();
  const S = JSON.parse(text);
  const t1 = performance.now();
  setSnapshot(S);
  render();
  void document.getElementById('area').offsetHeight;
  return { ours: performance.now() - t0, base: t1 - t0 };
};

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
    await reviewOf(h, makeFolder(join(h.dir, 'bench'), namesOf(2000)));
    if (n > 2000) await page.evaluate(grow);
    const listed = await page.evaluate(async () => (await import('/ui/js/state.js')).items().length);
    console.log(`-- ${listed} files in the review (2000 scanned in ${((Date.now() - t0) / 1000).toFixed(1)} s)`);
    if (listed !== n) throw new Error(`${listed} files in the review, not ${n}`);
    const count = await page.locator('#area [role=row][data-sel]').count();
    if (count < 10 || count >= n) throw new Error(`${count} rows drawn of ${n}: the list is not windowed`);
    for (const rate of [1, 4]) await measure(h, n, rate, n > 2000 ? grow : null);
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
