// Long lists in every view: 2000 files from a real scan, and 10,000 laid
// into the page's snapshot (the list is the page's own work; the server's
// side of so many files is measured in bench/). Every row is reachable by
// the wheel, the scroll bar, End and ↓; the selected row stays drawn, in
// view and focused; a range from the first to the last ticks all of them.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { uiTest, makeFolder, reviewOf, press } from './harness.mjs';

const CLIENTS = ['ANK', 'SHT', 'GUP', 'RAO'];
const names = (n) => Array.from({ length: n }, (_, k) => `${CLIENTS[k % 4]} receipt 2024-12-${String(k).padStart(5, '0')}.pdf`);
const VIEWS = ['details', 'list', 'tiles', 'large', 'medium'];

const frames = (page) => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));

async function setView(page, view) {
  await page.locator('[data-menu=view]').click();
  await page.locator(`[data-view=${view}]`).click();
  await page.locator(view === 'details' ? '#area .det' : `#area .grid.${view}`).waitFor();
  await frames(page);
}

// What the list shows now: the names of the rows drawn (the selected row
// aside when it stands away from the window), whether they are one piece of
// the whole list, and the scroll figures.
const look = (page) => page.evaluate(async () => {
  const { visible } = await import('/ui/js/review/order.js');
  const whole = visible().map((i) => i.name);
  const a = document.getElementById('area');
  const rows = [...a.querySelectorAll('[role=row][data-sel]')];
  const sel = a.querySelector('[role=row].on');
  const names = (list) => list.map((r) => r.querySelector('.nm').textContent);
  const isPiece = (list) => { const at = whole.indexOf(list[0]); return at >= 0 && list.every((t, n) => whole[at + n] === t); };
  let drawn = names(rows);
  if (sel && !isPiece(drawn)) drawn = names(rows.filter((r) => r !== sel));
  const box = a.getBoundingClientRect();
  const inView = (r) => { const b = r.getBoundingClientRect(); return b.top >= box.top - 1 && b.bottom <= box.bottom + 1; };
  return {
    whole: whole.length, drawn: drawn.length, piece: isPiece(drawn), first: drawn[0], last: drawn.at(-1),
    lastName: whole.at(-1), scrollTop: a.scrollTop, scrollHeight: a.scrollHeight, max: a.scrollHeight - a.clientHeight,
    lastInView: rows.some((r) => r.querySelector('.nm').textContent === whole.at(-1) && inView(r)),
    selName: sel && sel.querySelector('.nm').textContent, selInView: !!sel && inView(sel),
    selSelected: !!sel && sel.getAttribute('aria-selected') === 'true',
    focusOnSel: !!sel && sel.contains(document.activeElement) && document.activeElement.matches('button.nm'),
    rowcount: Number(a.querySelector('[role=grid]').getAttribute('aria-rowcount')),
  };
});

async function scrollBy(page, how) {
  const area = page.locator('#area');
  if (how === 'bar') await area.evaluate((a) => { a.scrollTop = a.scrollHeight; });
  else {
    const box = await area.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    // Wheel turns until the list stops moving.
    for (let last = -1; ;) {
      await page.mouse.wheel(0, 200000);
      await frames(page);
      const top = await area.evaluate((a) => a.scrollTop);
      if (top === last) break;
      last = top;
    }
  }
  await frames(page);
}

async function everyRowReachable(page, n) {
  for (const view of VIEWS) {
    await setView(page, view);
    const start = await look(page);
    assert.equal(start.whole, n);
    assert.equal(start.rowcount, n + (view === 'details' ? 1 : 0), `${view}: aria-rowcount`);
    assert.ok(start.piece && start.drawn > 4 && start.drawn < 400, `${view}: ${start.drawn} drawn`);
    for (const how of ['wheel', 'bar']) {
      await page.locator('#area').evaluate((a) => { a.scrollTop = 0; });
      await frames(page);
      await scrollBy(page, how);
      const end = await look(page);
      assert.equal(end.scrollTop, end.max, `${view}, ${how}: at the bottom`);
      assert.equal(end.scrollHeight, start.scrollHeight, `${view}, ${how}: the height did not change`);
      assert.ok(end.piece, `${view}, ${how}: the rows drawn are a piece of the list`);
      assert.equal(end.last, end.lastName, `${view}, ${how}: the last file is drawn`);
      assert.ok(end.lastInView, `${view}, ${how}: the last file is in view`);
    }
    // End from the list: the last file selected, drawn, in view, focused.
    await page.locator('#area').evaluate((a) => { a.scrollTop = 0; });
    await page.locator('#area button.nm').first().click();
    await page.keyboard.press('End');
    const atEnd = await look(page);
    assert.equal(atEnd.selName, atEnd.lastName, `${view}: End selects the last file`);
    assert.ok(atEnd.selInView && atEnd.focusOnSel && atEnd.selSelected, `${view}: the last file in view and focused`);
    assert.equal(await page.locator('#pane .pvbar .nm').getAttribute('title'), atEnd.lastName);
    await page.keyboard.press('Home');
    assert.equal((await look(page)).selName, (await look(page)).first);
  }
}

async function holdDown(page, presses) {
  await setView(page, 'details');
  await page.locator('#area button.nm').first().click();
  const before = await look(page);
  for (let k = 1; k <= presses; k++) {
    await page.keyboard.press('ArrowDown');
    if (k % 25 && k !== presses) continue;
    const now = await look(page);
    assert.ok(now.selInView && now.focusOnSel, `after ${k} presses: ${JSON.stringify(now)}`);
    assert.equal(now.scrollHeight, before.scrollHeight);
  }
  // Enter approves the file the list shows selected.
  const sel = (await look(page)).selName;
  assert.equal(await page.locator('#pane .pvbar .nm').getAttribute('title'), sel);
}

// A range from the first box to the last ticks every file between.
async function rangeFirstToLast(page, n) {
  await press(page, '[data-act=untick-all]');
  await page.locator('#area').evaluate((a) => { a.scrollTop = 0; });
  await frames(page);
  await page.locator('#area [data-check]').first().click();
  await scrollBy(page, 'bar');
  const last = (await look(page)).lastName;
  await page.locator(`[aria-label="Move ${last}"]`).click({ modifiers: ['Shift'] });
  assert.match(await page.locator('[data-act=move]').textContent(), new RegExp(`^Move ${n} files`));
}

// A tick in the middle of a scrolled window redraws nothing but its row:
// what is drawn is still the piece of the list around the view.
async function tickInTheMiddle(page) {
  for (const view of ['large', 'details']) {
    await setView(page, view);
    await page.locator('#area').evaluate((a) => { a.scrollTop = a.scrollHeight / 2; });
    await frames(page);
    const before = await look(page);
    const [label, was] = await page.locator('#area').evaluate((a) => {
      const box = a.getBoundingClientRect();
      const row = [...a.querySelectorAll('[role=row][data-sel]')].find((r) => r.getBoundingClientRect().top > box.top + 100);
      const tick = row.querySelector('[data-check]');
      const was = tick.checked;
      tick.click();
      return [tick.getAttribute('aria-label'), was];
    });
    await frames(page);
    const after = await look(page);
    assert.ok(after.piece, `${view}: a piece after the tick`);
    assert.equal(after.first, before.first, `${view}: the window did not move`);
    assert.equal(after.scrollTop, before.scrollTop);
    assert.equal(await page.locator(`[aria-label="${label}"]`).isChecked(), !was);
  }
}

uiTest('long list: 2000 files from a scan, every row reachable in every view', { width: 1366, height: 768 }, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'many'), names(2000)));
  await everyRowReachable(page, 2000);
  await holdDown(page, 250);
  await rangeFirstToLast(page, 2000);
  await tickInTheMiddle(page);
});

uiTest('long list: 10,000 files, every row reachable in every view', { width: 1366, height: 768 }, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'few'), names(40)));
  // The snapshot the page holds, grown to 10,000 files.
  await page.evaluate(async () => {
    const { state, setSnapshot } = await import('/ui/js/state.js');
    const { render } = await import('/ui/js/render.js');
    const base = state.S.items;
    const items = Array.from({ length: 10000 }, (_, k) => ({ ...base[k % base.length], id: 'x' + String(k).padStart(6, '0'),
      name: `${['ANK', 'SHT', 'GUP', 'RAO'][k % 4]} receipt 2024-12-${String(k).padStart(5, '0')}.pdf` }));
    setSnapshot({ ...state.S, items });
    render();
  });
  await everyRowReachable(page, 10000);
  await holdDown(page, 100);
  await rangeFirstToLast(page, 10000);
  await tickInTheMiddle(page);
});
