// The service stops answering in the middle of a scan: the review says so
// once, over the list, and "Try again" reads just those files again. Real
// browser, real organizer, the simulator made to drop its connections.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { uiTest, makeFolder, ORIGIN } from './harness.mjs';

const FILES = ['ANK invoice 2024-05-12.pdf', 'GUP receipt 2024-06-01.pdf', 'RAO receipt 2024-07-01.pdf', 'SHT bank statement 2024-08.pdf'];
const suggests = async (h) => (await h.sim('/_sim/requests')).requests.filter((r) => r.path === '/api/organizer/suggest').length;

uiTest('unreached: the service gone mid-scan gives one message and Try again reads just those files', {}, async (h, page) => {
  const dir = makeFolder(join(h.dir, 'docs'), FILES);
  await h.api('POST', '/api/pair', { code: '482913' });
  await page.goto(ORIGIN + '/');
  await page.locator('[data-act=choose]:not(:disabled)').click();
  await page.evaluate(async (d) => (await import('/ui/js/chooser.js')).openChooser(d), dir);
  await page.locator('.opt .pick').first().click();
  // Two answers, then no more: every later connection is dropped.
  await h.sim('/_sim/fault', { path: '/api/organizer/suggest', times: 2, delay_ms: 1 });
  await h.sim('/_sim/fault', { path: '/api/organizer/suggest', times: 0, drop: true });
  await page.locator('[data-act=scan]').click();
  const note = page.locator('.review .err.unread');
  await note.waitFor();
  assert.equal(await note.locator('span').textContent(), 'Pellaro could not be reached for 2 files.');
  assert.equal(await page.locator('[data-act=move]').textContent(), 'Move 2 files →');

  // The service is back: Try again asks for those two alone.
  await h.sim('/_sim/faults/clear', {});
  const before = await suggests(h);
  await note.locator('[data-act=read-again]').click();
  await page.locator('.review').waitFor();
  await page.waitForFunction(() => !document.querySelector('.review .err.unread') && document.querySelector('[data-act=move]')?.textContent === 'Move 4 files →');
  assert.equal(await suggests(h) - before, 2);
  assert.deepEqual(await page.locator('#area .dr[data-sel] .pill').allTextContents(), ['✓ Sure', '✓ Sure', '✓ Sure', '✓ Sure']);
  const state = await h.api('GET', '/api/state');
  assert.equal(state.items.filter((i) => i.ask_failed).length, 0);
});
