// A change of all ticked files at once, against the real organizer and what
// the service simulator received when those files were moved afterwards.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { uiTest, makeFolder, reviewOf, press } from './harness.mjs';

const names = (n, prefix) => Array.from({ length: n }, (_, k) => `${prefix} ${String(k).padStart(3, '0')}.pdf`);
const focusOnBody = (page) => page.evaluate(() => document.activeElement === document.body);

uiTest('bulk: a choice changes nothing until "Apply to N files"; one request; meanwhile Move, rescan, ticks and fields wait; the move files the new values', {}, async (h, page) => {
  // Forty sure files of Ankit Traders, invoices by their names.
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), names(40, 'ANK invoice 2024-05-01')));
  assert.equal(await page.locator('[data-act=move]').textContent(), 'Move 40 files →');
  const apply = page.locator('#bulk [data-act=bulk-apply]');
  assert.equal(await apply.textContent(), 'Apply to 40 files');
  assert.equal(await apply.isDisabled(), true, 'nothing chosen yet');

  // Arrow keys on the closed list choose; nothing is sent.
  const sent = [];
  let release;
  const held = new Promise((ok) => { release = ok; });
  await page.route('**/api/item*', async (r) => { sent.push(r.request().url()); await held; await r.continue(); });
  await page.locator('[data-bulk=type]').focus();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(sent, [], 'a choice sends nothing');
  await page.locator('[data-bulk=type]').selectOption('bank');
  assert.equal(await apply.isDisabled(), false);
  await apply.click();
  await page.waitForFunction(() => document.querySelector('#bulk-msg').textContent === 'Setting 40 files…');
  for (const sel of ['[data-act=move]', '[data-act=rescan]', '[data-act=select-sure]', '#area [data-check] >> nth=5',
    '#pane [data-act=ok]', '#pane [data-act=skip]', '#f-type', '[data-bulk=client_id]']) {
    assert.equal(await page.locator(sel).isDisabled(), true, sel + ' waits');
  }
  // Neither a press on the dead Move nor Enter does anything meanwhile.
  await page.locator('[data-act=move]').click({ force: true });
  assert.equal(await page.locator('#modal').isHidden(), true);
  release();
  await page.locator('#bulk-msg', { hasText: 'Type set to Bank statement for 40 files.' }).waitFor();
  assert.equal(sent.length, 1, 'one request for all of them');
  assert.match(sent[0], /\/api\/items$/);
  assert.equal(await page.locator('#live').textContent(), 'Type set to Bank statement for 40 files.');
  assert.equal(await focusOnBody(page), false, 'the focus stays in the bar');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-bulk')), 'client_id');
  assert.equal(await page.locator('#area [data-check]:disabled').count(), 0, 'the ticks are back');
  assert.equal(await page.locator('#f-type').inputValue(), 'bank');

  // The move files every file as a bank statement, as the service received it.
  await page.locator('[data-act=move]').click();
  await page.locator('[data-act=do-move]').click();
  await page.locator('.moved h1').waitFor();
  const runs = (await h.sim('/_sim/state')).runs;
  const types = runs.flatMap((r) => r.files.map((f) => f.type));
  assert.equal(types.length, 40);
  assert.deepEqual([...new Set(types)], ['bank']);
});

uiTest('bulk: files without a client are unticked and the sentence says how many; a refused file is named', {}, async (h, page) => {
  // Ten files of a client and five whose names give none.
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), [...names(10, 'ANK invoice 2024-05-01'), ...names(5, 'scan')]));
  await press(page, '[data-act=tick-shown]');
  await page.locator('[data-bulk=type]').selectOption('invoice');
  // One of the files is moved meanwhile by another window: the server refuses it.
  await page.route('**/api/items', async (r) => {
    const res = await r.fetch();
    const body = await res.json();
    body.refused.push({ id: 'gone', error: 'This file was already moved.' });
    await r.fulfill({ response: res, json: body });
  });
  await page.locator('#bulk [data-act=bulk-apply]').click();
  const said = 'Type set to Invoice for 15 files; 5 without a client were unticked. 1 file not changed: This file was already moved.';
  await page.locator('#bulk-msg', { hasText: said }).waitFor();
  assert.equal(await page.locator('#live').textContent(), said);
  assert.equal(await page.locator('[data-act=move]').textContent(), 'Move 10 files →');
  // What the page shows of each drawn file is what the server holds.
  const server = await h.api('GET', '/api/state');
  const shown = await page.locator('#area .dr[data-sel]').evaluateAll((rows) =>
    Object.fromEntries(rows.map((r) => [r.getAttribute('data-sel'), r.children[2].textContent])));
  assert.ok(Object.keys(shown).length >= 5);
  for (const i of server.items) if (Object.hasOwn(shown, i.id)) assert.equal(shown[i.id], 'Invoice', i.name);
});
