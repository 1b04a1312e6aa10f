// A change of all ticked files at once, against the real organizer and what
// the service simulator received when those files were moved afterwards.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { uiTest, makeFolder, reviewOf } from './harness.mjs';

const names = (n, prefix) => Array.from({ length: n }, (_, k) => `${prefix} ${String(k).padStart(3, '0')}.pdf`);

uiTest('bulk: while a change of the ticked files runs, Move, rescan, ticks and fields wait; the move files the new values', {}, async (h, page) => {
  // Forty sure files of Ankit Traders, invoices by their names.
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), names(40, 'ANK invoice 2024-05-01')));
  assert.equal(await page.locator('[data-act=move]').textContent(), 'Move 40 files →');

  // The corrections are held at the page until the checks below are done.
  const held = [];
  let hold = true;
  await page.route('**/api/item', (r) => (hold ? held.push(r) : r.continue()));
  await page.locator('[data-bulk=type]').selectOption('bank');
  await page.waitForFunction(() => document.querySelector('#bulk-msg').textContent === 'Setting 0 of 40…');
  for (const sel of ['[data-act=move]', '[data-act=rescan]', '[data-act=choose]', '[data-act=select-sure]', '#area [data-check] >> nth=5',
    '#pane [data-act=ok]', '#pane [data-act=skip]', '#f-type', '[data-bulk=client_id]']) {
    assert.equal(await page.locator(sel).isDisabled(), true, sel + ' waits');
  }
  // Neither a press on the dead Move nor Enter does anything meanwhile.
  await page.locator('[data-act=move]').click({ force: true });
  await page.locator('.crumb').click();
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#modal').isHidden(), true);
  assert.ok(held.length > 1 && held.length <= 6, `a few at a time, not ${held.length}`);

  // Let them go: the rest follows, a few at a time.
  hold = false;
  for (const r of held.splice(0)) await r.continue();
  await page.waitForFunction(() => document.querySelector('#bulk-msg').textContent === '' && !document.querySelector('[data-act=move]').disabled);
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

uiTest('bulk: a failure stops what is not sent yet and keeps what the server did', {}, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), names(30, 'ANK invoice 2024-05-01')));
  const sent = [];
  await page.route('**/api/item', (r) => {
    sent.push(r.request().postDataJSON().id);
    return sent.length === 3 ? r.fulfill({ status: 400, json: { error: 'File not found.' } }) : r.continue();
  });
  await page.locator('[data-bulk=type]').selectOption('receipt');
  await page.locator('#bulk-msg', { hasText: 'File not found.' }).waitFor();
  assert.ok(sent.length < 30, `${sent.length} sent after the failure`);
  // What the page shows of each file is what the server holds.
  const server = await h.api('GET', '/api/state');
  const shown = await page.locator('#area .dr[data-sel]').evaluateAll((rows) =>
    Object.fromEntries(rows.map((r) => [r.getAttribute('data-sel'), r.children[2].textContent])));
  assert.ok(Object.keys(shown).length >= 5);
  for (const i of server.items) if (Object.hasOwn(shown, i.id)) assert.equal(shown[i.id], i.type === 'receipt' ? 'Receipt' : 'Invoice', i.name);
  assert.equal(server.items.filter((i) => i.type === 'receipt').length, sent.length - 1);
});
