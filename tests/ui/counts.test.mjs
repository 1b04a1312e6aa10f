// Counts, caps and places the page names, in a real browser against the real
// organizer's folder listing and scan and the service simulator: empty
// folders, folders past the counting and scanning caps, and "Goes to"
// against where the file was filed.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { uiTest, makeFolder, reviewOf, toastText, ORIGIN } from './harness.mjs';

async function chooserAt(h, path) {
  await h.api('POST', '/api/pair', { code: '482913' });
  await h.page.goto(ORIGIN + '/');
  await h.page.locator('[data-act=choose]:not(:disabled)').click();
  await h.page.locator('.choose').waitFor();
  await h.page.evaluate(async (p) => (await import('/ui/js/chooser.js')).openChooser(p), path);
  await h.page.locator('.bc b').waitFor();
}

const row = (page, name) => page.locator('.opt', { hasText: name });
const scanButton = (page) => page.locator('[data-act=scan]');

uiTest('counts: an empty folder cannot be scanned; 999 means 999 or more; a scan past 2000 says what it left', {}, async (h, page) => {
  const root = join(h.dir, 'root');
  makeFolder(join(root, 'Empty'), ['clip.mp4']);
  const many = join(root, 'Many');
  mkdirSync(many, { recursive: true });
  for (let n = 0; n < 2003; n++) writeFileSync(join(many, `ANK invoice ${String(n).padStart(4, '0')}.pdf`), '');
  await chooserAt(h, root);

  await row(page, 'Empty').locator('.pick').click();
  assert.equal(await scanButton(page).textContent(), 'Scan 0 files →');
  assert.equal(await scanButton(page).isDisabled(), true, 'nothing to scan');

  assert.equal(await row(page, 'Many').locator('.pick > .muted').textContent(), '999+ files');
  await row(page, 'Many').locator('.pick').click();
  assert.equal(await scanButton(page).textContent(), 'Scan 999+ files →');
  await scanButton(page).click();
  await page.locator('.review').waitFor({ timeout: 120000 });
  assert.match(await page.locator('.review .note.lo').textContent(), /3 documents past the first 2000/);
});

uiTest('counts: a scan that finds nothing says so', {}, async (h, page) => {
  const dir = makeFolder(join(h.dir, 'docs'), ['ANK invoice 2024-05-12.pdf']);
  await reviewOf(h, dir);
  rmSync(join(dir, 'ANK invoice 2024-05-12.pdf'));
  await page.locator('[data-act=rescan]').click();
  await page.locator('.center h1').waitFor();
  assert.equal(await toastText(page), 'No documents to sort in this folder.');
});

uiTest('counts: a file lands where "Goes to" said', {}, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), ['ANK invoice 2024-05-12.pdf', 'GUP receipt.pdf']));
  const promised = await page.locator('#area .dr[data-sel] .to').allTextContents();
  assert.deepEqual(promised, ['→ ANK_Ankit_Traders › FY 2024-25 › Invoice', '→ GUP_Gupta_&_Sons › Receipt']);
  await page.locator('[data-act=move]').click();
  await page.locator('[data-act=do-move]').click();
  await page.locator('.moved h1').waitFor();
  const filed = (await h.api('GET', '/api/state')).items.map((i) => i.folder_path);
  assert.deepEqual(filed, promised.map((p) => 'Mehta Google Drive/' + p.slice(2).split(' › ').join('/')));
});
