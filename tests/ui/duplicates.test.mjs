// Duplicates on the review screen and the filing report, in a real browser
// against the real organizer (its digests, run records and report) and the
// service simulator. Without a dialog program the report goes into the
// test's own Documents folder; a fake zenity in the test's bin plays the
// save dialog where one is wanted.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { uiTest, reviewOf, toastText, ORIGIN, press } from './harness.mjs';

function folderOf(h, files) {
  const dir = join(h.dir, 'docs');
  mkdirSync(dir, { recursive: true });
  for (const [name, bytes] of Object.entries(files)) writeFileSync(join(dir, name), bytes);
  return dir;
}

async function scanAgain(h, page, dir) {
  await h.api('POST', '/api/scan', { folder: dir, received: false });
  for (let n = 0; n < 200 && (await h.api('GET', '/api/state')).busy; n++) await new Promise((r) => setTimeout(r, 50));
  await page.goto(ORIGIN + '/');
  await page.locator('.review').waitFor();
}

const rowOf = (page, name) => page.locator('#area .dr', { has: page.locator('button.nm', { hasText: name }) });
const movePressed = (page) => page.locator('[data-act=move]').textContent();

// Moves what is ticked through the confirmation; the result screen.
async function moveTicked(page) {
  await page.locator('[data-act=move]').click();
  await page.locator('[data-act=do-move]').click();
  await page.locator('.moved h1').waitFor();
}

// A fake zenity: `tail` is what it does after recording its arguments.
function fakeDialog(h, tail) {
  const file = join(h.dir, 'bin', 'zenity');
  writeFileSync(file, `#!/bin/sh\nprintf '%s\\n' "$@" > '${join(h.dir, 'zenity.args')}'\n${tail}\n`);
  chmodSync(file, 0o755);
}

uiTest('duplicates: same bytes in one scan, filed before, the filter, the count and the way to the earlier run', { width: 1400, height: 880 }, async (h, page) => {
  const dir = folderOf(h, {
    'ANK invoice 2024-05-12.pdf': 'invoice of May',
    'ANK invoice copy.pdf': 'invoice of May',
    'SHT bank statement 2025-01.pdf': 'statement of January',
  });
  await reviewOf(h, dir);

  // Of the two with the same bytes only the first ticks itself.
  assert.equal(await movePressed(page), 'Move 2 files →');
  assert.equal(await rowOf(page, 'ANK invoice copy').locator('input[type=checkbox]').isChecked(), false);
  assert.equal(await rowOf(page, 'ANK invoice 2024').locator('input[type=checkbox]').isChecked(), true);
  assert.equal(await rowOf(page, 'ANK invoice copy').locator('.dup').textContent(), '⧉ Same as ANK invoice 2024-05-12.pdf');
  assert.equal(await rowOf(page, 'ANK invoice 2024').locator('.dup').count(), 0);
  assert.match(await page.locator('#st-l').textContent(), / · 1 duplicate$/);

  const filter = page.locator('[data-filter=dup]');
  assert.equal(await filter.textContent(), '⧉ Duplicates 1');
  await filter.click();
  assert.deepEqual(await page.locator('#area button.nm').allTextContents(), ['ANK invoice copy.pdf']);
  // The pane names the other file and shows it at a click.
  await page.locator('#area button.nm', { hasText: 'ANK invoice copy' }).click();
  await page.locator('#pane .dupn button', { hasText: 'Show ANK invoice 2024-05-12.pdf' }).click();
  assert.equal(await page.locator('#pane .pvbar .nm').textContent(), 'ANK invoice 2024-05-12.pdf');
  await press(page, '[data-filter=all]');

  await moveTicked(page);
  const run = (await h.api('GET', '/api/state')).last.run_id;

  // The client sends it once more under another name.
  writeFileSync(join(dir, 'ANK invoice again.pdf'), 'invoice of May');
  await scanAgain(h, page, dir);
  const again = rowOf(page, 'ANK invoice again');
  assert.match(await again.locator('.dup').textContent(), /^⧉ Filed before on \d{1,2} [A-Z][a-z]{2} \d{4} to Ankit Traders · ANK$/);
  assert.equal(await again.locator('input[type=checkbox]').isChecked(), false, 'a file filed before is not ticked');
  assert.match(await rowOf(page, 'ANK invoice copy').locator('.dup').textContent(), /^⧉ Filed before/);
  assert.equal(await page.locator('[data-filter=dup]').textContent(), '⧉ Duplicates 2');
  // "Select all sure" ticks each document once too.
  await press(page, '[data-act=select-sure]');
  assert.equal(await again.locator('input[type=checkbox]').isChecked(), false);
  // Nothing is refused: ticked by hand, it can be moved.
  await again.locator('input[type=checkbox]').check();
  assert.equal(await movePressed(page), 'Move 1 file →');

  await again.locator('button.nm').click();
  await page.locator('#pane .dupn button', { hasText: 'See that move in History' }).click();
  const marked = page.locator('.hist tr.hl');
  await marked.waitFor();
  assert.equal(await marked.getAttribute('data-run'), run);
  assert.equal(await page.locator('.hist tr.hl').count(), 1);
});

uiTest('the filing report: from the result screen without a dialog, cancelled, chosen, and another computer\'s run', { width: 1400, height: 880 }, async (h, page) => {
  const dir = folderOf(h, {
    'ANK invoice 2024-05-12.pdf': 'invoice of May',
    'SHT bank statement 2025-01.pdf': 'statement of January',
    '=cmd, "quoted".pdf': 'odd name',
  });
  await reviewOf(h, dir);
  await page.locator('#area button.nm', { hasText: '=cmd' }).click();
  await page.locator('#f-client').selectOption('c1');
  await page.waitForFunction(() => document.querySelector('[data-act=move]').textContent === 'Move 3 files →');
  await moveTicked(page);

  // No dialog program: into Documents, the path in a toast.
  await page.locator('.moved [data-report]').click();
  const docs = join(h.dir, 'Documents');
  const toast = await toastText(page);
  assert.match(toast, /^Report saved: .*\/Documents\/Filing report \d{4}-\d{2}-\d{2} run-1\.csv$/);
  const csv = readFileSync(toast.slice('Report saved: '.length), 'utf8');
  assert.ok(csv.startsWith('\uFEFFFile name,Folder,Client,Client code,Type,Fiscal year,Filed in,Result,Error\r\n'), csv);
  const rows = csv.slice(1).split('\r\n').filter(Boolean);
  assert.equal(rows.length, 4);
  // A name with a comma and quotes stays one cell, and cannot run as a formula.
  const odd = rows.find((r) => r.startsWith('"\'=cmd'));
  assert.ok(odd.startsWith(`"'=cmd, ""quoted"".pdf",${dir},Ankit Traders,ANK,`), odd);
  assert.match(odd, /,moved,$/);
  assert.match(rows.find((r) => r.startsWith('ANK invoice')), /^ANK invoice 2024-05-12\.pdf,.*,Ankit Traders,ANK,Invoice,.*,moved,$/);

  // From History: a cancelled dialog saves nothing and says nothing.
  fakeDialog(h, 'exit 1');
  await page.locator('[data-nav=history]').first().click();
  const save = page.locator('.hist [data-report="run-1"]');
  await save.waitFor();
  await page.locator('#toast').evaluate((e) => { e.hidden = true; });  // the last report's
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/report'));
  await save.click();
  assert.deepEqual(await (await answered).json(), { cancelled: true });
  assert.equal(await page.locator('#toast:not([hidden])').count(), 0);
  assert.equal(readdirSync(docs).length, 1);
  assert.match(readFileSync(join(h.dir, 'zenity.args'), 'utf8'), /^--file-selection\n--save\n--title=Save filing report\n--filename=.*\/Documents\/Filing report .* run-1\.csv\n$/);

  // A chosen place.
  const chosen = join(h.dir, 'my report.csv');
  fakeDialog(h, `printf '%s\\n' '${chosen}'`);
  await save.click();
  assert.equal(await toastText(page), 'Report saved: ' + chosen);
  assert.equal(readFileSync(chosen, 'utf8'), csv);

  // Another computer's run: its report is there.
  const token = 'e'.repeat(32);
  await h.sim('/_sim/token', { token, device: 'FRONT-DESK', paired_by: 'Priya' });
  const r = await fetch(h.simUrl + '/api/organizer/runs', {
    method: 'POST', headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
    body: JSON.stringify({ folder: 'D:\\Scans' }),
  });
  assert.equal(r.status, 200);
  await page.locator('[data-nav=files]').first().click();
  await page.locator('[data-nav=history]').first().click();
  const other = page.locator('.hist tbody tr', { hasText: 'FRONT-DESK' });
  await other.waitFor();
  assert.equal(await other.locator('[data-report]').count(), 0);
  assert.match(await other.innerText(), /Report on that computer/);
});
