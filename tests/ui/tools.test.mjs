// The tools of people who sort hundreds of documents a day, in a real
// browser against the real organizer and the service simulator: finding a
// file, ticking ranges, sorting by date and size, who sent a received file,
// trying failed files again, quitting, and the window's title.
import assert from 'node:assert/strict';
import { utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { uiTest, makeFolder, reviewOf, ORIGIN, press } from './harness.mjs';

const FILES = ['ANK invoice 2024-05-12.pdf', 'GUP gstr3b 2024-10-20.pdf', 'RAO receipt 2024-06-01.pdf', 'SHT receipt 2024-07-01.pdf', 'scan 0042.pdf', 'scan 0043.pdf'];
const names = (page) => page.locator('#area button.nm').allTextContents();
// The list once it shows the wanted names (typing reaches the page key by
// key, so the list is waited on, not read at once).
async function namesBecome(page, want) {
  await page.waitForFunction((w) => JSON.stringify([...document.querySelectorAll('#area button.nm')].map((e) => e.textContent)) === JSON.stringify(w), want)
    .catch(() => {});
  return names(page);
}
const ticks = (page) => page.locator('#area [data-check]').evaluateAll((els) => els.map((e) => e.checked));

uiTest('tools: find a file by name, client or type, from Ctrl+F or "/"; Escape clears', {}, async (h, page) => {
  // Without the pane: a PDF viewer that takes the focus as it loads (given
  // back, but a key typed in that moment is its own) plays no part here.
  await h.api('POST', '/api/view', { preview: false });
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), FILES));
  await page.locator('.crumb').click();
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'find');
  for (const [typed, want] of [
    ['scan', ['scan 0042.pdf', 'scan 0043.pdf']],
    ['gupta', ['GUP gstr3b 2024-10-20.pdf']],
    ['RECEIPT', ['RAO receipt 2024-06-01.pdf', 'SHT receipt 2024-07-01.pdf']],
    ['receipt sharma', ['SHT receipt 2024-07-01.pdf']],
    ['nothing like it', []],
  ]) {
    await page.locator('#find').fill('');
    await page.keyboard.type(typed);
    assert.deepEqual(await namesBecome(page, want), want, typed);
  }
  assert.equal(await page.locator('#area .empty').textContent(), 'No files here.');
  assert.deepEqual(await page.locator('[data-filter]').allTextContents(), ['All 6', '✓ Sure 4', '! Check 0', '? Not found 2', '⧉ Duplicates 0'], 'the counts are of every file');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#find').inputValue(), '');
  assert.equal((await namesBecome(page, [...FILES].sort((a, b) => a.localeCompare(b)))).length, 6);
  // Ctrl+F from the list, and the search survives a redraw of the review.
  await page.locator('#area button.nm').first().focus();
  await page.keyboard.press('Control+f');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'find');
  await page.keyboard.type('ank');
  await namesBecome(page, ['ANK invoice 2024-05-12.pdf']);
  await press(page, '[data-filter=sure]');
  assert.deepEqual(await names(page), ['ANK invoice 2024-05-12.pdf']);
});

uiTest('tools: Shift-click and Shift+Space tick a range; Tick all shown; Untick all', {}, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), FILES));
  await press(page, '[data-act=untick-all]');
  assert.deepEqual(await ticks(page), [false, false, false, false, false, false]);
  assert.equal(await page.locator('[data-act=move]').isDisabled(), true);
  const boxes = page.locator('#area [data-check]');
  await boxes.nth(1).click();
  await boxes.nth(4).click({ modifiers: ['Shift'] });
  assert.deepEqual(await ticks(page), [false, true, true, true, true, false]);
  // Shift+Space from the keyboard: from the last one (4) up to the first.
  await boxes.nth(0).focus();
  await page.keyboard.press('Shift+Space');
  assert.deepEqual(await ticks(page), [true, true, true, true, true, false]);
  // And unticking a range the same way.
  await boxes.nth(2).click({ modifiers: ['Shift'] });
  assert.deepEqual(await ticks(page), [false, false, false, true, true, false]);
  // Tick all shown takes what the filter shows, no more.
  await press(page, '[data-act=untick-all]');
  await press(page, '[data-filter=none]');
  await press(page, '[data-act=tick-shown]');
  assert.equal(await page.locator('[data-act=move]').textContent(), 'Move 2 files →');
  await press(page, '[data-filter=all]');
  assert.deepEqual(await ticks(page), [false, false, false, true, true, false], 'the two scans, between RAO and SHT');
});

uiTest('tools: sort by date and by size', {}, async (h, page) => {
  const dir = makeFolder(join(h.dir, 'docs'), []);
  const files = [['a.pdf', 300, '2024-01-05'], ['b.pdf', 10, '2024-03-01'], ['c.pdf', 2000, '2023-12-31'], ['d.pdf', 10, '2024-02-01']];
  for (const [n, size, day] of files) {
    writeFileSync(join(dir, n), 'x'.repeat(size));
    utimesSync(join(dir, n), new Date(day), new Date(day));
  }
  await reviewOf(h, dir);
  for (const [sort, want] of [['date', ['b.pdf', 'd.pdf', 'a.pdf', 'c.pdf']], ['size', ['c.pdf', 'a.pdf', 'b.pdf', 'd.pdf']]]) {
    await page.locator('[data-menu=sort]').click();
    await page.locator(`.menu [data-sort=${sort}]`).click();
    assert.deepEqual(await names(page), want, sort);
  }
});

uiTest('tools: received files say who sent them and when, in every view and the pane', {}, async (h, page) => {
  await h.api('POST', '/api/pair', { code: '482913' });
  await h.api('POST', '/api/scan', { folder: '', received: true });
  for (let n = 0; n < 200 && (await h.api('GET', '/api/state')).busy; n++) await new Promise((r) => setTimeout(r, 50));
  await page.goto(ORIGIN + '/');
  await page.locator('.review').waitFor();
  // The time as this computer's clock shows it.
  const sent = await page.evaluate(async () => 'From Ankit · ' + (await import('/ui/js/html.js')).fmtDate('2026-12-01T10:00:00Z'));
  assert.match(sent, /^From Ankit · 1 Dec 2026, \d{1,2}:\d{2} [ap]m$/);
  const bill = page.locator('#area .dr[data-sel]', { hasText: 'bill.pdf' });
  assert.equal(await bill.locator('.sent').textContent(), sent);
  await bill.locator('.nm').click();
  assert.equal(await page.locator('#pane > .sent').textContent(), sent);
  for (const view of ['list', 'tiles', 'large', 'medium']) {
    await page.locator('[data-menu=view]').click();
    await page.locator(`[data-view=${view}]`).click();
    assert.equal(await page.locator('#area [data-sel]', { hasText: 'bill.pdf' }).locator('.sent').textContent(), sent, view);
  }
});

uiTest('tools: Try again for the files that failed moves just those in a new run', {}, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), FILES.slice(0, 4)));
  await h.sim('/_sim/fault', { path: '/api/organizer/runs/run-1/file', times: 1, status: 400, error: 'The place is full.' });
  await page.locator('[data-act=move]').click();
  await page.locator('[data-act=do-move]').click();
  await page.locator('.moved h1').waitFor();
  const again = page.locator('[data-act=retry-move]');
  assert.equal(await again.textContent(), 'Try again for 1 file');
  await again.click();
  await page.locator('.moved h1', { hasText: 'Done: your files are in place' }).waitFor();
  await page.waitForFunction(() => document.querySelectorAll('.st3 b')[2].textContent === '0');
  assert.deepEqual(await page.locator('.st3 b').allTextContents(), ['1', '0', '0']);
  assert.equal(await again.count(), 0);
  const runs = (await h.sim('/_sim/state')).runs;
  assert.deepEqual(runs.map((r) => [r.id, r.files.length]), [['run-1', 3], ['run-2', 1]]);
  assert.equal((await h.api('GET', '/api/state')).items.filter((i) => i.status === 'moved').length, 4);
});

uiTest('tools: the title shows a scan\'s progress; Quit asks while the review holds ticks, then ends the organizer after answering', {}, async (h, page) => {
  const dir = makeFolder(join(h.dir, 'docs'), FILES.slice(0, 3));
  await reviewOf(h, dir);
  assert.equal(await page.title(), 'Vintor Folder Organizer');
  await h.sim('/_sim/fault', { path: '/api/organizer/suggest', times: 1, delay_ms: 1 });
  await h.sim('/_sim/fault', { path: '/api/organizer/suggest', after: 'hold' });
  await page.locator('[data-act=rescan]').click();
  await page.waitForFunction(() => document.title === 'Reading 1 of 3 — Vintor Folder Organizer');
  await h.sim('/_sim/release', {});
  await page.locator('.review').waitFor();
  await page.waitForFunction(() => document.title === 'Vintor Folder Organizer');

  // Ticked files not moved: Quit asks first; Cancel keeps everything.
  await page.locator('.nav [data-act=quit]').click();
  assert.equal(await page.locator('.dlg .hd').textContent(), 'Quit and lose the review of 3 files?');
  await page.locator('.dlg [data-close]').click();
  assert.equal(await page.locator('.review').count(), 1);
  await page.locator('.nav [data-act=quit]').click();
  await page.locator('.dlg [data-act=quit-now]').click();
  await page.locator('.ended h1').waitFor();
  assert.equal(await page.locator('.ended h1').textContent(), 'Vintor Folder Organizer has ended');
  // The process is gone: nothing answers on its port any more.
  for (let n = 0; ; n++) {
    try {
      await fetch(ORIGIN + '/');
    } catch {
      break;
    }
    assert.ok(n < 100, 'the organizer still answers');
    await new Promise((r) => setTimeout(r, 50));
  }
});
