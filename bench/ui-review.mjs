// The review with 2000 files, measured inside the page with performance.now():
// a full draw of the details and the large-icons views, and one tick. Each
// figure stands beside a baseline from the same run: for a draw, the
// browser's own parse and layout of the same markup set in one go; for a
// tick, a redraw of the whole list. Layout is forced inside each measure;
// each full draw starts from a fresh copy of the snapshot, as after a poll.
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
try {
  await h.api('POST', '/api/view', { view: 'details', preview: true, group: false });
  await reviewOf(h, makeFolder(join(h.dir, 'bench'), names));
  const count = await page.locator('#area .dr[data-sel]').count();
  if (count !== N) throw new Error(`${count} rows drawn, not ${N}`);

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

  // One tick, and a redraw of the whole list, in the details view; the
  // /file requests made meanwhile are counted.
  await page.waitForTimeout(500);
  const files = fileRequests(page);
  const tick = await page.evaluate(async (rounds) => {
    const { refreshCounts } = await import('/ui/js/review/screen.js');
    const ours = [];
    const base = [];
    const boxes = () => [...document.querySelectorAll('#area [data-check]')];
    for (let r = 0; r < rounds; r++) {
      const box = boxes()[100 + r * 50];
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
      refreshCounts();
      void area.offsetHeight;
      base.push(performance.now() - t1);
      await new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
    }
    return { ours, base };
  }, ROUNDS);
  await page.waitForTimeout(500);
  line('one tick (2000 files listed)', median(tick.ours), median(tick.base), 30);
  console.log(`/file requests on ${ROUNDS} ticks:               ${files.length} (goal 0) ${files.length === 0 ? 'met' : 'MISSED'}`);

  const large = await draw('large');
  line('full draw, large icons', median(large.ours), median(large.base), 150);

  // Pictures fetched in the large-icons view, from a fresh page, against
  // the cards in view.
  await h.api('POST', '/api/view', { view: 'large', preview: false });
  files.length = 0;
  await page.reload();
  await page.locator('#area .card').first().waitFor();
  await page.waitForTimeout(1500);
  const inView = await page.locator('#area').evaluate((a) => {
    const box = a.getBoundingClientRect();
    return [...a.querySelectorAll('.card')].filter((c) => {
      const r = c.getBoundingClientRect();
      return r.bottom > box.top && r.top < box.bottom && c.querySelector('.thumb img');
    }).length;
  });
  const fetched = new Set(files).size;
  console.log(`pictures fetched, large icons:     ${fetched} for ${inView} picture cards in view (goal: no more) ${fetched <= inView ? 'met' : 'MISSED'}`);
} finally {
  await h.stop();
  await closeBrowser();
}
