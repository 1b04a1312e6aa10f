// What each file is marked with after the user's corrections, a skip and a
// move in which some files failed, in a real browser against the real
// organizer and the service simulator.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { uiTest, makeFolder, reviewOf, fileRequests, press } from './harness.mjs';

const FILES = ['ANK invoice 2024-05-12.pdf', 'SHT bank statement 2024-06-01.pdf', 'GUP photo.png', 'scan 0042.pdf', 'RAO notes.pdf'];

// The mark of each file in the details view, by name.
const marks = (page) => page.locator('#area .dr[data-sel]').evaluateAll((rows) =>
  Object.fromEntries(rows.map((r) => [r.querySelector('.nm').textContent, r.querySelector('.pill').textContent])));
const filters = (page) => page.locator('[data-filter]').allTextContents();
const pick = (page, name) => page.locator('#area button.nm', { hasText: name }).click();
const isTicked = (page, name) => page.locator(`[aria-label="Move ${name}"]`).isChecked();

uiTest('marks: what the user set wins over the guess; a skip undone by a correction or Un-skip', {}, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), FILES));
  assert.deepEqual(await filters(page), ['All 5', '✓ Sure 2', '! Check 2', '? Not found 1', '⧉ Duplicates 0'], 'no Failed before a move');

  // A file not found, with its client, type and year set: set by you, its
  // note gone, no longer counted as not found.
  await pick(page, 'scan 0042.pdf');
  assert.equal(await page.locator('#pane .note').count(), 1);
  await page.locator('#f-client').selectOption('c4');
  await page.locator('#f-type').selectOption('receipt');
  await page.locator('#f-fy').selectOption('2024-25');
  await page.waitForFunction(() => document.querySelector('#pane .aih .pill').textContent === '✎ Set by you');
  assert.equal((await marks(page))['scan 0042.pdf'], '✎ Set by you');
  assert.equal(await page.locator('#pane .note').count(), 0, 'the guess\'s note goes');
  assert.deepEqual(await filters(page), ['All 5', '✓ Sure 2', '! Check 2', '? Not found 0', '⧉ Duplicates 0']);
  assert.equal(await isTicked(page, 'scan 0042.pdf'), true);

  // A skipped file whose type is changed is open again, ticked, as its mark says.
  await pick(page, 'RAO notes.pdf');
  await page.locator('#pane [data-act=skip]').click();
  await page.waitForFunction(() => document.querySelector('[aria-label="Move RAO notes.pdf"]').closest('.dr').textContent.includes('Skipped'));
  await pick(page, 'RAO notes.pdf');
  assert.equal(await page.locator('#pane [data-act=unskip]').textContent(), 'Un-skip');
  await page.locator('#f-type').selectOption('itr');
  await page.waitForFunction(() => document.querySelector('#pane [data-act=skip]'));
  assert.equal((await marks(page))['RAO notes.pdf'], '✎ Set by you');
  assert.equal(await isTicked(page, 'RAO notes.pdf'), true);
  assert.equal((await h.api('GET', '/api/state')).items.find((i) => i.name === 'RAO notes.pdf').status, '');

  // Un-skip: back to the mark it had; a tick box of a skipped file un-skips too.
  await pick(page, 'SHT bank statement 2024-06-01.pdf');
  await page.locator('#pane [data-act=skip]').click();
  await pick(page, 'SHT bank statement 2024-06-01.pdf');
  await page.locator('#pane [data-act=unskip]').click();
  await page.waitForFunction(() => document.querySelector('#pane .aih .pill').textContent === '✓ Sure');
  assert.equal((await marks(page))['SHT bank statement 2024-06-01.pdf'], '✓ Sure');
  assert.equal(await isTicked(page, 'SHT bank statement 2024-06-01.pdf'), true);
  await pick(page, 'GUP photo.png');
  await page.locator('#pane [data-act=skip]').click();
  await page.waitForFunction(() => document.querySelector('[aria-label="Move GUP photo.png"]').closest('.dr').textContent.includes('Skipped'));
  await page.locator('[aria-label="Move GUP photo.png"]').click();
  await page.waitForFunction(() => !document.querySelector('[aria-label="Move GUP photo.png"]').closest('.dr').textContent.includes('Skipped'));
  assert.equal((await h.api('GET', '/api/state')).items.find((i) => i.name === 'GUP photo.png').status, '');
});

uiTest('marks: failed files have their mark and filter; a moved file\'s pane says where it went; counts after a move', {}, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), FILES));
  // Tick the two to check too, once they have a client and type.
  await pick(page, 'RAO notes.pdf');
  await page.locator('#f-type').selectOption('itr');
  await pick(page, 'GUP photo.png');
  await page.locator('#f-type').selectOption('receipt');
  await page.waitForFunction(() => document.querySelector('[data-act=move]').textContent === 'Move 4 files →');

  // The first file of the run fails; the other three are filed.
  await h.sim('/_sim/fault', { path: '/api/organizer/runs/run-1/file', times: 1, status: 400, error: 'The place is full.' });
  await page.locator('[data-act=move]').click();
  await page.locator('[data-act=do-move]').click();
  await page.locator('.moved h1').waitFor();
  await page.locator('[data-nav=files]', { hasText: 'Back to the files left' }).click();
  await page.locator('.review').waitFor();

  // The counts are of the files still to sort: the failed one and the one not found.
  const left = (await h.api('GET', '/api/state')).items.filter((i) => i.status !== 'moved');
  assert.equal(left.length, 2);
  assert.deepEqual(await filters(page), ['All 2', '✓ Sure 0', '! Check 0', '? Not found 1', '⧉ Duplicates 0', '✗ Failed 1']);
  assert.equal(await page.locator('#st-l').textContent(), '0 sure · 0 to check · 1 not found · 1 failed');
  const failed = left.find((i) => i.status === 'failed');
  assert.equal((await marks(page))[failed.name], '✗ Failed');
  await press(page, '[data-filter=failed]');
  assert.deepEqual(await page.locator('#area button.nm').allTextContents(), [failed.name]);
  await pick(page, failed.name);
  assert.equal(await page.locator('#pane .err').textContent(), failed.error);

  // A moved file: no preview fetched, the pane names where it went.
  await press(page, '[data-filter=all]');
  const files = fileRequests(page);
  const moved = (await h.api('GET', '/api/state')).items.find((i) => i.status === 'moved' && i.ext === 'png');
  await pick(page, moved.name);
  assert.equal(await page.locator('#pane .nopv').innerText(), 'PNG\nThis file was moved.\n' + moved.folder_path);
  assert.equal(await page.locator('#pane .pvimg, #pane iframe, #pane [data-zoom]').count(), 0);
  assert.equal(await page.locator('#pane .thumbs img').count(), 0, 'no pictures of files that are gone');
  assert.equal(files.includes(moved.id), false);
});
