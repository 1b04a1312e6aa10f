// The review in the windows people have: a half screen of a laptop, and
// the app window on a 768 px screen. Real browser, real organizer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { start, uiTest, makeFolder, reviewOf, scriptErrors } from './harness.mjs';

const FILES = ['ANK invoice 2024-05-12.pdf', 'GUP gstr3b 2024-10-20.png', 'scan 0042.pdf'];

// The element is on screen and nothing covers its middle.
const inView = (loc) => loc.evaluate((e) => {
  const r = e.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return r.bottom <= innerHeight && r.right <= innerWidth && r.top >= 0 && !!hit && (hit === e || e.contains(hit));
});

test('layout: "Looks right ✓" and "Skip" stay in view at 1366×690, 1366×768 and 800×700', async () => {
  for (const [width, height] of [[1366, 690], [1366, 768], [800, 700]]) {
    const h = await start({ width, height });
    try {
      await reviewOf(h, makeFolder(join(h.dir, 'docs'), FILES));
      const { page } = h;
      // The file with a note, the longest pane there is.
      await page.locator('#area button.nm', { hasText: 'scan 0042.pdf' }).click();
      await page.locator('#pane .note').waitFor();
      for (const act of ['ok', 'skip']) {
        assert.equal(await inView(page.locator(`#pane [data-act=${act}]`)), true, `${act} at ${width}×${height}`);
      }
      // Scrolled to its top, the pane still shows them.
      await page.locator('#pane').evaluate((p) => { p.scrollTop = 0; });
      assert.equal(await inView(page.locator('#pane [data-act=ok]')), true);
      assert.deepEqual(scriptErrors(h), []);
    } finally {
      await h.stop();
    }
  }
});

uiTest('layout: at 800 px the side column gives way to a Go to menu in the title bar', { width: 800, height: 700 }, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), FILES));
  assert.equal(await page.locator('.nav').isVisible(), false);
  const go = page.locator('#tb-nav');
  assert.equal(await go.isVisible(), true);
  await go.click();
  const menu = page.locator('.tb .menu');
  assert.equal(await menu.getAttribute('role'), 'menu');
  assert.deepEqual(await menu.locator('[role=menuitemradio]').evaluateAll((els) => els.map((e) => [e.textContent, e.getAttribute('aria-checked')])),
    [['Files to sort', 'true'], ['Moved (Undo)', 'false'], ['History', 'false']]);
  assert.equal(await inView(menu.locator('[data-nav=history]')), true, 'the menu is inside the window');
  // From the keyboard: down to History, Enter.
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.locator('.page h1', { hasText: 'History' }).waitFor();
  assert.equal(await menu.count(), 0);
  await go.click();
  await page.locator('.tb .menu [data-nav=moved]').click();
  await page.locator('.page h1', { hasText: 'Moved (Undo)' }).waitFor();
  await go.click();
  await page.locator('.tb .menu [data-nav=files]').click();
  await page.locator('.review').waitFor();
});

uiTest('layout: a wide window keeps the side column and no Go to', { width: 1280, height: 800 }, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), FILES));
  assert.equal(await page.locator('.nav').isVisible(), true);
  assert.equal(await page.locator('#tb-nav').isVisible(), false);
});

// Window sizes and zooms people have: a laptop, its browser at 200 % and
// 400 % (the same layout as a window of half and a quarter the size), a
// window snapped to half a screen, a phone-wide window.
const SIZES = [
  ['1366×768', 1366, 768], ['1366×690', 1366, 690], ['800×768', 800, 768], ['320×800', 320, 800],
  ['1366×768 at 200 %', 683, 384], ['1280×800 at 400 %', 320, 200],
];
const MANY = Array.from({ length: 60 }, (_, n) => `${['ANK', 'GUP'][n % 2]} invoice 2024-05-${String(n).padStart(2, '0')}.pdf`);

// How the review stands: the list's room, the toolbar's rows, what is cut.
const measure = (page) => page.evaluate(() => {
  const area = document.getElementById('area');
  const root = document.getElementById('root');
  const bar = document.querySelector('.review .bar');
  const shown = [...bar.querySelectorAll('.b')].filter((e) => e.offsetParent !== null && getComputedStyle(e).visibility === 'visible');
  const move = bar.querySelector('[data-act=move]').getBoundingClientRect();
  const row = area.querySelector('[role=row][data-sel]').getBoundingClientRect().height;
  const big = document.querySelector('#pane .big');
  return {
    listRows: (area.clientHeight - (area.querySelector('.dh')?.offsetHeight || 0)) / row,
    pageScrolls: root.scrollHeight > root.clientHeight,
    barRows: new Set(shown.map((e) => Math.round(e.getBoundingClientRect().top))).size,
    barCut: bar.scrollWidth > bar.clientWidth + 1,
    pageCut: root.scrollWidth > root.clientWidth + 1 || document.documentElement.scrollWidth > innerWidth + 1,
    moveShown: move.width > 0 && move.right <= innerWidth + 1 && move.left >= 0,
    moveAtEnd: shown.at(-1) === bar.querySelector('[data-act=move]'),
    preview: big ? big.getBoundingClientRect().height : null,
  };
});

uiTest('layout: at every size and zoom the list keeps five rows or the page scrolls; one toolbar row with Move at its end; nothing cut', { width: 1366, height: 768 }, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), MANY));
  for (const [name, width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    const m = await measure(page);
    assert.ok(m.listRows >= 5, `${name}: ${m.listRows.toFixed(1)} rows of list`);
    assert.equal(m.barRows, 1, `${name}: the toolbar in one row`);
    assert.ok(!m.barCut && !m.pageCut, `${name}: nothing cut (${JSON.stringify(m)})`);
    assert.ok(m.moveShown && m.moveAtEnd, `${name}: Move shown at the toolbar's end`);
    if (width >= 1366) assert.ok(m.preview >= 230, `${name}: the preview ${m.preview} px high`);
    // Stepping down the list keeps the selected row in the window, also
    // where the page scrolls.
    await page.locator('#area button.nm').first().click();
    for (let n = 0; n < 8; n++) await page.keyboard.press('ArrowDown');
    assert.equal(await inView(page.locator('#area [role=row].on button.nm')), true, `${name}: the selected row in the window`);
    await page.keyboard.press('Home');
  }
  // What folded is in More, and works from there.
  await page.setViewportSize({ width: 320, height: 800 });
  await page.locator('[data-menu=more]').click();
  const entries = await page.locator('#menu-more [role^=menuitem]').allTextContents();
  assert.ok(entries.includes('Untick all') && entries.some((e) => e.startsWith('✓ Sure')), entries.join(', '));
  await page.locator('#menu-more [role^=menuitem]', { hasText: 'Untick all' }).click();
  assert.equal(await page.locator('[data-act=move]').textContent(), 'Move 0 files →');
  await page.locator('[data-menu=more]').click();
  await page.locator('#menu-more [role^=menuitem]', { hasText: 'Sort' }).click();
  assert.equal(await page.locator('#menu-sort').isVisible(), true, 'Sort opens from More');
  assert.equal(await inView(page.locator('#menu-sort [data-sort=size]')), true);
});

uiTest('layout: History at 320 px keeps every run\'s Save report and Undo in the window', { width: 320, height: 700 }, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), FILES));
  const now = new Date();
  const run = (n) => ({ id: 'run' + n, created_at: now.toISOString(), paired_by: 'Meera', device: 'OFFICE-PC', folder: 'C:\\Users\\Meera\\Documents\\Clients 2024\\Scans',
    moved: 12, mine: true, undo_until: new Date(now.getTime() + 86400000).toISOString() });
  await page.route('**/api/history', (r) => r.fulfill({ json: { now: now.toISOString(), runs: [run(1), run(2)] } }));
  await page.locator('#tb-nav').click();
  await page.locator('.tb .menu [data-nav=history]').click();
  await page.locator('.hist').waitFor();
  for (const b of await page.locator('.hist [data-report], .hist [data-undo]').all()) assert.equal(await inView(b), true, await b.textContent());
  assert.equal(await page.locator('#root').evaluate((r) => r.scrollWidth <= r.clientWidth), true, 'nothing cut at the side');
});
