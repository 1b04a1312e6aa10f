// The keyboard in a real browser: real key presses on the review, its menus,
// and where the focus goes when a screen changes.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { uiTest, makeFolder, reviewOf, ORIGIN } from './harness.mjs';

const FILES = ['ANK invoice 2024-05-12.pdf', 'GUP gstr3b 2024-10-20.pdf', 'RAO receipt 2024-06-01.pdf', 'scan 0042.pdf'];

const shown = (page) => page.locator('#pane .pvbar .nm').textContent();
// What has the focus: its text, or its tag and id.
const focused = (page) => page.evaluate(() => {
  const e = document.activeElement;
  return e === document.body ? 'body' : (e.textContent.trim() || e.tagName + '#' + e.id);
});
const okOf = async (h, name) => (await h.api('GET', '/api/state')).items.find((i) => i.name === name).ok;

uiTest('keys: the focus goes with ↑/↓, Enter approves the selected file, other buttons keep Enter', {}, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), FILES));
  // Click the first name, step down, Enter: the second file is approved.
  await page.locator('#area button.nm').first().click();
  await page.keyboard.press('ArrowDown');
  assert.equal(await shown(page), 'GUP gstr3b 2024-10-20.pdf');
  assert.equal(await focused(page), 'GUP gstr3b 2024-10-20.pdf', 'the focus went with the selection');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#pane .pvbar .nm').textContent === 'RAO receipt 2024-06-01.pdf');
  await page.waitForFunction(() => document.activeElement.textContent === 'RAO receipt 2024-06-01.pdf');
  assert.equal(await okOf(h, 'GUP gstr3b 2024-10-20.pdf'), true);
  assert.equal(await okOf(h, 'ANK invoice 2024-05-12.pdf'), false);

  // Up twice from the keyboard alone, then Enter on the selected name.
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  assert.equal(await focused(page), 'ANK invoice 2024-05-12.pdf');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#pane .pvbar .nm').textContent === 'GUP gstr3b 2024-10-20.pdf');
  assert.equal(await okOf(h, 'ANK invoice 2024-05-12.pdf'), true);

  // The list is one stop for Tab: Tab leaves it, Shift+Tab comes back to
  // the selected name; Space ticks the selected file.
  assert.equal(await focused(page), 'GUP gstr3b 2024-10-20.pdf');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => !!document.activeElement.closest('#area')), false);
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'GUP gstr3b 2024-10-20.pdf');
  const box = page.locator('[aria-label="Move GUP gstr3b 2024-10-20.pdf"]');
  const was = await box.isChecked();
  await page.keyboard.press('Space');
  assert.equal(await box.isChecked(), !was);
  assert.equal(await focused(page), 'GUP gstr3b 2024-10-20.pdf');
  await page.keyboard.press('ArrowDown');
  assert.equal(await okOf(h, 'RAO receipt 2024-06-01.pdf'), false);

  // Enter on a toolbar button is that button's press, and the focus stays on it.
  await page.locator('[data-filter=sure]').focus();
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('[data-filter=sure]').getAttribute('aria-pressed'), 'true');
  assert.equal(await page.locator('[data-filter=all]').getAttribute('aria-pressed'), 'false');
  assert.equal(await focused(page), '✓ Sure 3');
  assert.equal(await okOf(h, 'RAO receipt 2024-06-01.pdf'), false);
});

uiTest('keys: menus are menus: arrows move inside, Enter picks, Escape and Tab close, nothing acts behind', {}, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), FILES));
  const sortBtn = page.locator('[data-menu=sort]');
  assert.equal(await sortBtn.getAttribute('aria-haspopup'), 'menu');

  // Opened with the mouse: ↓ goes into the menu at its active entry, and the
  // list behind keeps its selection.
  await sortBtn.click();
  const menu = page.locator('.menu');
  assert.equal(await menu.getAttribute('role'), 'menu');
  assert.equal(await sortBtn.getAttribute('aria-controls'), await menu.getAttribute('id'));
  assert.deepEqual(await menu.locator('[role=menuitemradio]').evaluateAll((els) => els.map((e) => [e.textContent, e.getAttribute('aria-checked')])),
    [['Name', 'true'], ['Sure / check / not found', 'false'], ['Client', 'false'], ['Type', 'false'],
      ['Date, newest first', 'false'], ['Size, largest first', 'false']]);
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(page), 'Name');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(page), 'Client');
  await page.keyboard.press('ArrowUp');
  assert.equal(await focused(page), 'Sure / check / not found');
  await page.keyboard.press('End');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(page), 'Name', 'round from the end');
  await page.keyboard.press('ArrowUp');
  assert.equal(await focused(page), 'Size, largest first');
  assert.equal(await shown(page), 'ANK invoice 2024-05-12.pdf', 'the list did not step');
  // Enter picks; the menu closes and its button has the focus.
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  assert.equal(await focused(page), 'Type');
  await page.keyboard.press('Enter');
  assert.equal(await menu.count(), 0);
  assert.equal(await focused(page), 'Sort ▾');
  assert.equal(await sortBtn.getAttribute('aria-expanded'), 'false');
  // By type: GST return, Invoice, Receipt, then the file of no known type.
  assert.deepEqual(await page.locator('#area button.nm').allTextContents(),
    ['GUP gstr3b 2024-10-20.pdf', 'ANK invoice 2024-05-12.pdf', 'RAO receipt 2024-06-01.pdf', 'scan 0042.pdf']);

  // From the keyboard alone: Enter on View opens it at the active view; the
  // switches are checkboxes; Escape closes it and the focus is back.
  const viewBtn = page.locator('[data-menu=view]');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), '☰ View ▾');
  await page.keyboard.press('Enter');
  assert.equal(await focused(page), '▤ Details');
  assert.deepEqual(await menu.locator('[role=menuitemcheckbox]').evaluateAll((els) => els.map((e) => [e.textContent, e.getAttribute('aria-checked')])),
    [['◧ Preview pane', 'true'], ['Group by client', 'false']]);
  await page.keyboard.press('Escape');
  assert.equal(await menu.count(), 0);
  assert.equal(await focused(page), '☰ View ▾');
  // Enter on Tiles: the view changes and the focus is back on View.
  await page.keyboard.press('Enter');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(page), '▥ Tiles');
  await page.keyboard.press('Enter');
  await page.locator('.grid.tiles').waitFor();
  assert.equal(await focused(page), '☰ View ▾');
  // Tab out of an open menu closes it.
  await viewBtn.click();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Tab');
  assert.equal(await menu.count(), 0);
});

uiTest('keys: each screen change puts the focus on the screen, never on the page itself', { width: 1400, height: 880 }, async (h, page) => {
  await page.goto(ORIGIN + '/');
  await page.locator('#pair-form input').waitFor();
  assert.equal(await focused(page), 'INPUT#pair-code');
  await page.keyboard.type('482913');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.activeElement.matches('.center h1'));

  // The chooser and each folder in it: its heading.
  const dir = makeFolder(join(h.dir, 'docs'), FILES.slice(0, 2));
  await page.locator('[data-act=choose]:not(:disabled)').click();
  await page.locator('.choose h1').waitFor();
  await page.waitForFunction(() => document.activeElement.matches('.choose h1'));
  await page.evaluate(async (d) => {
    const { openChooser } = await import('/ui/js/chooser.js');
    await openChooser(d);
  }, dir);
  await page.waitForFunction(() => document.activeElement.matches('.choose h1'));

  // The end of a scan: the first file.
  await page.locator('.opt .pick').first().click();
  await page.locator('[data-act=scan]').click();
  await page.locator('.review').waitFor();
  await page.waitForFunction(() => document.activeElement.matches('#area button.nm'));
  assert.equal(await focused(page), 'ANK invoice 2024-05-12.pdf');

  // A move: the result's heading; History: its heading once it has loaded.
  await page.locator('[data-act=move]').click();
  await page.locator('[data-act=do-move]').click();
  await page.locator('.moved h1').waitFor();
  await page.waitForFunction(() => document.activeElement.matches('.moved h1'));
  await page.locator('[data-nav=history]').click();
  await page.locator('.hist').waitFor();
  await page.waitForFunction(() => document.activeElement.matches('.page h1'));
});
