// The organizer learns from the accountant's corrections, in a real browser:
// a statement the service cannot place, set to its client and moved twice,
// comes the third month as before, marked, counted under "As before" and
// not under "Sure", not ticked, with the service's suggestion one click
// away; the remembered choice is listed under History and can be forgotten.
import assert from 'node:assert/strict';
import { writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { uiTest, reviewOf, ORIGIN } from './harness.mjs';

uiTest('a file filed the same way twice comes as before the third time', { width: 1366, height: 768 }, async (h, page) => {
  const dir = join(h.dir, 'docs');
  mkdirSync(dir);
  const month = async (n) => {
    writeFileSync(join(dir, `HDFC bank stmt ${n}-2025.pdf`), `statement ${n}`);
    await h.api('POST', '/api/scan', { folder: dir, received: false });
    let s;
    for (let k = 0; k < 200 && (s = await h.api('GET', '/api/state')).busy; k++) await new Promise((r) => setTimeout(r, 50));
    assert.equal(s.busy, '', 'the scan ended');
    return s.items.find((i) => i.name === `HDFC bank stmt ${n}-2025.pdf`);
  };
  await h.api('POST', '/api/pair', { code: '482913' });
  for (const n of [1, 2]) {
    const it = await month(n);
    assert.equal(it.before_by, undefined);
    await h.api('POST', '/api/item', { id: it.id, client_id: 'c2', type: 'bank' });
    await h.api('POST', '/api/move', { ids: [it.id] });
    for (let k = 0; k < 200 && (await h.api('GET', '/api/state')).busy; k++) await new Promise((r) => setTimeout(r, 50));
  }
  const third = await month(3);
  assert.equal(third.before_by, 'name');
  await page.goto(ORIGIN + '/');
  await page.locator('.review').waitFor();

  const row = page.locator(`[data-sel="${third.id}"]`).first();
  const mark = row.locator('.pill.before');
  assert.equal(await mark.textContent(), '↺ As before', 'short in a details row');
  assert.equal(await mark.getAttribute('title'), '↺ As you filed before: 2 files named like \u201cHDFC bank stmt …\u201d went to Sharma Textiles');
  assert.equal(await page.locator('#pane .aih .pill.before').textContent(), '↺ As you filed before');
  assert.equal(await page.locator(`[data-check="${third.id}"]`).first().isChecked(), false, 'not ticked by itself');
  assert.match(await page.locator('[data-filter=before]').textContent(), /As before 1/);
  assert.match(await page.locator('[data-filter=sure]').textContent(), /Sure 0/);
  await page.screenshot({ path: process.env.VINTOR_SCREENSHOTS ? join(process.env.VINTOR_SCREENSHOTS, 'review-as-before.png') : join(h.dir, 'shot.png') });

  // The pane: why, what the service said, and back to it in one click.
  await row.click();
  const note = page.locator('#pane .note.before');
  assert.match(await note.textContent(), /Pellaro suggested: Bank statement · no client/);
  await note.locator('[data-act=use-service]').click();
  await page.waitForFunction(() => !document.querySelector('#pane .note.before'));
  const back = (await h.api('GET', '/api/state')).items.find((i) => i.id === third.id);
  assert.equal(back.client_id, '');
  assert.equal(back.before_by, undefined);

  // Under History, with Forget.
  await page.locator('.nav [data-nav=history]').click();
  const choices = page.locator('.remembered tbody tr');
  await choices.first().waitFor();
  assert.equal(await choices.count(), 2, 'by the name and by the folder');
  if (process.env.VINTOR_SCREENSHOTS) await page.screenshot({ path: join(process.env.VINTOR_SCREENSHOTS, 'history-choices.png'), fullPage: true });
  await choices.first().locator('[data-forget-by]').click();
  await page.waitForFunction(() => document.querySelectorAll('.remembered tbody tr').length === 1);
  assert.equal((await h.api('GET', '/api/choices')).choices.length, 1);
});
