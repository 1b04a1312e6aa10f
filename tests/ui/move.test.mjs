// Moving, the result, the history and undo in a real browser, against the
// real organizer's move job and backups and the service simulator.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { uiTest, makeFolder, reviewOf, toastText, ORIGIN } from './harness.mjs';

// A run made with another computer's token, straight at the simulator.
async function runElsewhere(h, folder) {
  const token = 'e'.repeat(32);
  await h.sim('/_sim/token', { token, device: 'FRONT-DESK', paired_by: 'Priya' });
  const r = await fetch(h.simUrl + '/api/organizer/runs', {
    method: 'POST', headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
    body: JSON.stringify({ folder }),
  });
  assert.equal(r.status, 200);
}

const historyRows = (page) => page.locator('.hist tbody tr').evaluateAll((rows) => rows.map((r) =>
  [...r.cells].map((c) => c.innerText.trim())));

uiTest('the whole pass: scan, review, correct, move, result, undo, history', { width: 1400, height: 880 }, async (h, page) => {
  const dir = makeFolder(join(h.dir, 'docs'), ['ANK invoice 2024-05-12.pdf', 'SHT bank statement 2025-01.pdf', 'scan 0042.png', 'notes.txt']);
  await reviewOf(h, dir);
  assert.equal(await page.locator('[data-act=move]').textContent(), 'Move 2 files →');

  // A client for the scan: it ticks itself.
  await page.locator('#area button.nm', { hasText: 'scan 0042' }).click();
  await page.locator('#f-client').selectOption('c3');
  await page.waitForFunction(() => document.querySelector('[data-act=move]').textContent === 'Move 3 files →');

  // The confirmation: clients, the file without a type, the one skipped.
  const opener = page.locator('[data-act=move]');
  await opener.click();
  const dlg = page.locator('.dlg');
  assert.equal(await dlg.getAttribute('role'), 'dialog');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'dlg', 'the dialog takes the focus');
  assert.equal(await dlg.locator('.hd').textContent(), 'Move 3 files?');
  assert.deepEqual(await dlg.locator('.r').evaluateAll((els) => els.map((e) => e.innerText.split('\n'))), [
    ['Ankit Traders ANK', '1 file'], ['Gupta & Sons GUP', '1 file'], ['Sharma Textiles SHT', '1 file'],
  ]);
  assert.equal(await dlg.locator('.note').textContent(), "1 file without a type go straight into the client's folder.");
  assert.equal(await dlg.locator('.bd > .muted').textContent(), '1 file skipped. You can Undo for 7 days.');
  assert.equal(await dlg.locator('.bd p').textContent(), "They go into your clients' folders in Mehta Google Drive.");

  // Escape closes it and gives the focus back.
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#modal').isHidden(), true);
  assert.equal(await opener.evaluate((e) => e === document.activeElement), true);

  // The move, slowed so that its progress shows; Escape does not close that.
  await opener.click();
  await h.sim('/_sim/fault', { path: '/api/organizer/runs/run-1/file', times: 3, delay_ms: 400 });
  const moves = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/move')) moves.push(r.postDataJSON()); });
  await page.locator('[data-act=do-move]').dblclick();
  await page.locator('.dlg .hd', { hasText: 'Moving files…' }).waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.dlg .hd').textContent(), 'Moving files…');
  assert.match(await page.locator('.dlg p').textContent(), /^\d of 3 files filed into Mehta Google Drive\.$/);
  assert.equal(await page.locator('.dlg .ft').count(), 0, 'no buttons');

  // The result.
  await page.locator('.moved h1').waitFor();
  assert.equal(moves.length, 1, 'one move request for a double press');
  assert.equal(moves[0].ids.length, 3);
  assert.equal(await page.locator('#modal').isHidden(), true);
  assert.equal(await page.locator('.moved h1').textContent(), 'Done: your files are in place');
  assert.deepEqual(await page.locator('.st3').evaluateAll((els) => els.map((e) => e.innerText.replace(/\n+/, ' '))),
    ['Moved 3', 'Skipped 1', 'Failed 0']);
  assert.equal(await page.locator('.st3.bad').count(), 0);
  assert.match(await page.locator('.moved .sub').textContent(), / · Mehta Google Drive · .*docs$/);
  assert.equal(await page.locator('.nav [aria-current=page]').textContent(), 'Moved (Undo)');
  const undoAll = page.locator('.moved [data-undo]');
  assert.match(await undoAll.textContent(), /^↶ Undo all \(until \d{1,2} [A-Z][a-z]{2}\)$/);
  assert.equal(await page.locator('[data-nav=files]', { hasText: 'Back to the files left' }).count(), 1);
  assert.deepEqual(readdirSync(dir).filter((n) => !n.startsWith('.')), ['notes.txt']);

  // Undo: the button goes off at the first press, so a double press sends one request.
  const undos = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/undo')) undos.push(r.postDataJSON()); });
  await undoAll.click();
  assert.equal(await page.locator('.dlg .hd').textContent(), 'Undo this move?');
  assert.equal(await page.locator('.dlg .bd').textContent(),
    'The filed copies are taken out of Mehta Google Drive (into its bin where it has one), and the files come back to the folder they were in.');
  await page.locator('[data-act=do-undo]').dblclick();
  await page.locator('.moved h1', { hasText: 'Undone: the files are back' }).waitFor();
  assert.deepEqual(undos, [{ run_id: 'run-1' }]);
  assert.equal(await toastText(page), '3 files back.');
  assert.equal(await page.locator('.moved [data-undo]').count(), 0);
  assert.equal(readdirSync(dir).filter((n) => !n.startsWith('.')).length, 4);

  // History: this computer's undone run and one from another computer.
  await runElsewhere(h, 'D:\\Scans');
  await page.locator('[data-nav=history]').click();
  await page.locator('.hist').waitFor();
  const rows = await historyRows(page);
  assert.equal(rows.length, 2);
  assert.deepEqual(rows[0].slice(1), ['Priya\nFRONT-DESK', 'D:\\Scans', '0', 'Report on that computer', 'Undo on that computer']);
  assert.equal(rows[1][2], dir);
  assert.deepEqual(rows[1].slice(3), ['3', 'Save report', 'Undone']);
  assert.match(rows[0][0], /^\d{1,2} [A-Z][a-z]{2} \d{4}, \d{1,2}:\d{2} (am|pm)$/);
  assert.deepEqual(await page.locator('.hist td span[title]').evaluateAll((els) => els.map((e) => e.title)),
    ['The record of its files is on that computer', 'The original files are on that computer']);
});

uiTest('move confirmation: seven clients give five rows and one for the rest', {}, async (h, page) => {
  const names = ['ANK invoice 1.pdf', 'ANK invoice 2.pdf', 'ANK invoice 3.pdf', 'GUP invoice 1.pdf', 'GUP invoice 2.pdf',
    'SHT invoice.pdf', 'RAO invoice.pdf', 'KPM invoice.pdf', 'IYR invoice.pdf', 'IYR invoice 2.pdf', 'DSZ invoice.pdf', 'DSZ invoice 2.pdf'];
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), names));
  await page.locator('[data-act=move]').click();
  const rows = await page.locator('.dlg .r').evaluateAll((els) => els.map((e) => e.innerText.split('\n')));
  // Largest first; equal ones in the order they first come in the list.
  assert.deepEqual(rows, [
    ['Ankit Traders ANK', '3 files'], ["D'Souza Bakery DSZ", '2 files'], ['Gupta & Sons GUP', '2 files'],
    ['Iyer Consultants IYR', '2 files'], ['Kapoor Motors KPM', '1 file'], ['… 2 more clients', '2 files'],
  ]);
  assert.equal(await page.locator('.dlg .note').count(), 0);
  assert.equal(await page.locator('.dlg .bd > .muted').textContent(), 'You can Undo for 7 days.');
  assert.equal(await page.locator('.dlg .ft .p').textContent(), 'Move 12 files');
  await page.locator('.dlg [data-close]').click();
  assert.equal(await page.locator('#modal').isHidden(), true);
});

uiTest('a move in which every file fails: the result says so, with the reasons and no Undo', {}, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), ['ANK invoice.pdf', 'SHT invoice.pdf']));
  await h.sim('/_sim/fault', { path: '/api/organizer/runs/run-1/file', times: 0, status: 400, error: 'The place is full.' });
  await page.locator('[data-act=move]').click();
  await page.locator('[data-act=do-move]').click();
  await page.locator('.moved h1').waitFor();
  assert.equal(await page.locator('.moved h1').textContent(), 'Nothing was moved');
  assert.equal(await page.locator('.st3.bad b').textContent(), '2');
  assert.equal(await page.locator('.fails h2').textContent(), 'Could not move');
  assert.deepEqual(await page.locator('.fails .r').evaluateAll((els) => els.map((e) => e.innerText.split('\n'))), [
    ['ANK invoice.pdf', 'The place is full.'], ['SHT invoice.pdf', 'The place is full.'],
  ]);
  assert.equal(await page.locator('[data-undo]').count(), 0);
  assert.equal(await page.locator('[data-nav=files]', { hasText: 'Back to the files left' }).count(), 1);
  assert.equal(await page.locator('[data-act=choose]').textContent(), 'Sort another folder');
});

// A file filed whose set-aside then failed (locked against changes between
// its upload and its rename, as a program that opens it would on Windows):
// the result counts it apart, and its row says it is filed but still here.
uiTest('a file filed that could not leave its folder: counted apart on the result and marked in its row', {}, async (h, page) => {
  const dir = makeFolder(join(h.dir, 'docs'), ['ANK invoice 1.pdf', 'ANK invoice 2.pdf']);
  await reviewOf(h, dir);
  const locked = join(dir, 'ANK invoice 1.pdf');
  await h.sim('/_sim/fault', { method: 'POST', path: '/api/organizer/runs/run-1/file', after: 'hold' });
  await page.locator('[data-act=move]').click();
  await page.locator('[data-act=do-move]').click();
  let held = 0;
  for (let n = 0; n < 400 && !held; n++) {
    held = (await h.sim('/_sim/held')).held.length;
    if (!held) await new Promise((r) => setTimeout(r, 25));  // polling the simulator for the upload it holds
  }
  assert.equal(held, 1, 'the first upload reached the simulator');
  try {
    execFileSync('chattr', ['+i', locked]);
  } catch {
    return;  // no lock against changes on this file system: nothing to show
  }
  try {
    await h.sim('/_sim/release', { path: '' });
    await page.locator('.moved h1').waitFor();
    const tiles = await page.locator('.tiles3 .st3').evaluateAll((els) => els.map((e) => e.innerText.replace('\n', ': ')));
    assert.deepEqual(tiles, ['Moved: 1', 'Skipped: 0', 'Failed: 0', 'Filed, still in this folder: 1']);
    assert.match(await page.locator('.moved .note').first().textContent(), /ANK invoice 1\.pdf: filed, but the file could not be moved out of this folder/);
    if (process.env.VINTOR_SCREENSHOTS) await page.screenshot({ path: join(process.env.VINTOR_SCREENSHOTS, 'result-stayed.png') });
    await page.locator('[data-nav=files]').click();
    await page.locator('.review').waitFor();
    assert.equal(await page.locator('.dr .pill.stayed').first().getAttribute('title'), '✓ Filed, still in this folder');
    assert.equal(await page.locator('#pane .aih .pill.stayed').textContent(), '✓ Filed, still in this folder');
    if (process.env.VINTOR_SCREENSHOTS) await page.screenshot({ path: join(process.env.VINTOR_SCREENSHOTS, 'review-stayed.png') });
  } finally {
    execFileSync('chattr', ['-i', locked]);
  }
});

// A file that could not leave its folder is not filed at all: the result
// gives its reason, and back in the review it is no longer ticked, so the
// next Move does not take it unlooked at.
uiTest('a file that could not leave its folder: not filed, its reason shown, and unticked in the review', {}, async (h, page) => {
  const dir = makeFolder(join(h.dir, 'docs'), ['ANK invoice 1.pdf', 'ANK invoice 2.pdf']);
  await reviewOf(h, dir);
  const locked = join(dir, 'ANK invoice 1.pdf');
  try {
    execFileSync('chattr', ['+i', locked]);
  } catch {
    return;  // no lock against changes on this file system: nothing to show
  }
  try {
    await page.locator('[data-act=move]').click();
    await page.locator('[data-act=do-move]').click();
    await page.locator('.moved h1').waitFor();
    assert.deepEqual(await page.locator('.fails .r').evaluateAll((els) => els.map((e) => e.innerText.split('\n'))), [
      ['ANK invoice 1.pdf', 'It cannot be moved out of this folder (it is locked against changes), so it was not filed.'],
    ]);
    assert.equal((await h.sim('/_sim/state')).runs[0].files.length, 1, 'only the other file reached the service');
    await page.locator('.moved [data-nav=files]').click();
    await page.locator('.review').waitFor();
    const id = (await h.api('GET', '/api/state')).items.find((i) => i.name === 'ANK invoice 1.pdf').id;
    assert.equal(await page.locator(`[data-check="${id}"]`).first().isChecked(), false);
    assert.match(await page.locator('[data-act=move]').textContent(), /Move 0 files/);
  } finally {
    execFileSync('chattr', ['-i', locked]);
  }
});

// The organizer ended in the middle of a move (its 3rd upload answered, its
// line not yet written): the next start puts the filed files aside before
// anything else and the page opens on the result, which says what it found.
uiTest('a move cut short: the next start says what it found on the result screen', {}, async (h, page) => {
  const docs = join(h.dir, 'docs');
  mkdirSync(docs);
  // Files with bytes: the start sets a filed file aside only while its path
  // holds the bytes that were filed.
  for (let n = 1; n <= 4; n++) writeFileSync(join(docs, `ANK invoice ${n}.pdf`), `%PDF-1.4 invoice ${n}`);
  await reviewOf(h, docs);
  await h.restart({ program: 'vintor-organizer-hooks', env: { VINTOR_ORGANIZER_TEST_KILL_AT: 'uploaded:3' } });
  await h.api('POST', '/api/scan', { folder: join(h.dir, 'docs'), received: false });
  for (let n = 0; n < 200 && (await h.api('GET', '/api/state')).busy; n++) await new Promise((r) => setTimeout(r, 50));
  const items = (await h.api('GET', '/api/state')).items.map((i) => i.id);
  await h.api('POST', '/api/move', { ids: items }).catch(() => {});  // its answer may not come: the program ends
  await h.restart({ killed: false });
  await page.goto(ORIGIN + '/');
  await page.locator('.moved h1', { hasText: 'The last move was cut short' }).waitFor();
  assert.match(await page.locator('.moved .note').first().textContent(),
    /This move was cut short when the organizer ended\. Pellaro confirmed 1 file whose answer had not come\. 3 files that Pellaro had filed went into the backup folder now\./);
  assert.deepEqual(await page.locator('.st3 b').allTextContents(), ['3', '1', '0'], 'moved, skipped (the one never tried), failed');
  assert.equal(readdirSync(join(h.dir, 'docs')).filter((n) => n.endsWith('.pdf')).length, 1, 'the one never sent stays');
  if (process.env.VINTOR_SCREENSHOTS) await page.screenshot({ path: join(process.env.VINTOR_SCREENSHOTS, 'result-cut-short.png') });
});

uiTest('an undo whose time is over: no Undo on the result, "Undo time over" in History', {}, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), ['ANK invoice.pdf']), { undo_days: 0 });
  await page.locator('[data-act=move]').click();
  assert.equal(await page.locator('.dlg .bd > .muted').textContent(), 'You can Undo for 7 days.', '0 days reads as the default');
  await page.locator('[data-act=do-move]').click();
  await page.locator('.moved h1', { hasText: 'Done: your files are in place' }).waitFor();
  assert.equal(await page.locator('[data-undo]').count(), 0);
  assert.equal(await page.locator('[data-nav=files]').filter({ hasText: 'Back' }).count(), 0, 'no files left');
  await page.locator('[data-nav=history]').click();
  await page.locator('.hist').waitFor();
  assert.equal((await historyRows(page))[0][5], 'Undo time over');
});

uiTest('history: an undo from History that fails; a failed list; nothing moved yet', {}, async (h, page) => {
  const dir = makeFolder(join(h.dir, 'docs'), ['ANK invoice.pdf']);
  await reviewOf(h, dir);
  await page.locator('[data-nav=moved]').click();
  assert.equal(await page.locator('.page .sub').textContent(),
    'Nothing moved yet in this window. Older moves are in History, with Undo for 7 days.');
  await page.locator('[data-nav=history]', { hasText: 'Open History' }).click();
  await page.locator('.page .sub', { hasText: 'Nothing moved yet.' }).waitFor();

  await h.sim('/_sim/fault', { path: '/api/organizer/runs', method: 'GET', status: 500, error: 'Try later.' });
  await page.locator('.nav [data-nav=history]').click();
  assert.equal(await page.locator('.page .err').textContent(), 'Try later.');

  await page.locator('.nav [data-nav=files]').click();
  await page.locator('[data-act=move]').click();
  await page.locator('[data-act=do-move]').click();
  await page.locator('.moved h1').waitFor();
  await page.locator('.nav [data-nav=history]').click();
  await page.locator('.hist [data-undo]').click();
  await h.sim('/_sim/fault', { path: '/api/organizer/runs/run-1/undo', status: 400, error: 'The undo time is over.' });
  await page.locator('[data-act=do-undo]').click();
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'The undo time is over.');
  assert.equal(await page.locator('#modal').isHidden(), true);
  assert.equal(existsSync(join(dir, 'ANK invoice.pdf')), false);
});

uiTest('a move whose run cannot be opened: its message for 6 s, and the earlier result stays on show', {}, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), ['ANK invoice.pdf', 'SHT invoice.pdf']));
  // A first move of one file gives a result.
  await page.locator('[aria-label="Move SHT invoice.pdf"]').click();
  await page.locator('[data-act=move]').click();
  await page.locator('[data-act=do-move]').click();
  await page.locator('.moved h1', { hasText: 'Done: your files are in place' }).waitFor();
  await page.locator('[data-nav=files]', { hasText: 'Back to the files left' }).click();

  // The second cannot open its run: the dialog closes, the message shows,
  // and the screen is the result of the first move again.
  await page.locator('[aria-label="Move SHT invoice.pdf"]').click();
  assert.equal(await page.locator('[data-act=move]').textContent(), 'Move 1 file →');
  await h.sim('/_sim/fault', { path: '/api/organizer/runs', method: 'POST', status: 503, error: 'Pellaro is busy, try again.' });
  await page.locator('[data-act=move]').click();
  await page.locator('[data-act=do-move]').click();
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Pellaro is busy, try again.');
  assert.equal(await page.locator('#modal').isHidden(), true);
  assert.equal(await page.locator('.moved h1').textContent(), 'Done: your files are in place');
  assert.deepEqual(await page.locator('.st3 b').allTextContents(), ['1', '1', '0']);
  await page.waitForTimeout(4500);
  assert.equal(await page.locator('#toast').isVisible(), true, 'still there after 4.5 s');
});
