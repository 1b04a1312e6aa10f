// The review screen in a real browser, against the real organizer, its scan
// and corrections, and the service simulator.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { start, uiTest, makeFolder, reviewOf, fileRequests, toastText, press } from './harness.mjs';

const FILES = [
  'ANK invoice 2024-05-12.pdf', 'ANK bank statement 2024-06.pdf', 'SHT photo.png',
  'GUP gstr3b 2024-10-20.png', 'Rao Pharma notes.txt', 'scan 0042.png',
];

// Names of the rows or cards of the list, in order, and the group headers.
const listNames = (page) => page.locator('#area').evaluate((a) =>
  [...a.querySelectorAll('[data-sel] .nm, .dr.grp, .grp-h')].map((e) => e.textContent));
const moveLabel = (page) => page.locator('[data-act=move]').textContent();
const ticked = (page) => page.locator('#area [data-check]').evaluateAll((els) => els.filter((e) => e.checked).map((e) => e.getAttribute('aria-label')));

uiTest('review: sure files ticked once, filters and counts, a correction ticks its file, sorting and grouping', {}, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), FILES));
  // Three are sure (client and type from the name), two to check, one not found.
  assert.equal(await moveLabel(page), 'Move 3 files →');
  assert.deepEqual(await ticked(page), ['Move ANK bank statement 2024-06.pdf', 'Move ANK invoice 2024-05-12.pdf', 'Move GUP gstr3b 2024-10-20.png']);
  assert.deepEqual(await page.locator('[data-filter]').allTextContents(), ['All 6', '✓ Sure 3', '! Check 2', '? Not found 1', '⧉ Duplicates 0']);
  assert.equal(await page.locator('#st-l').textContent(), '3 sure · 2 to check · 1 not found');
  assert.match(await page.locator('.crumb').textContent(), /docs\s*· 6 files · 3 read by AI$/);
  assert.equal(await page.locator('.st span').last().textContent(), 'Nothing moves until you press Move. Undo for 7 days.');

  // An untick survives redraws by filter and sort.
  await page.locator('[aria-label="Move ANK invoice 2024-05-12.pdf"]').click();
  assert.equal(await moveLabel(page), 'Move 2 files →');
  await press(page, '[data-filter=check]');
  assert.deepEqual(await listNames(page), ['Rao Pharma notes.txt', 'SHT photo.png']);
  await press(page, '[data-filter=all]');
  assert.equal(await page.locator('[aria-label="Move ANK invoice 2024-05-12.pdf"]').isChecked(), false);

  // Choosing a client ticks the file; "— choose —" unticks it again.
  await page.locator('#area button.nm', { hasText: 'scan 0042.png' }).click();
  assert.equal(await page.locator('#pane [data-act=ok]').isDisabled(), true);
  assert.equal(await page.locator('#goes').textContent(), 'Choose the client first');
  await page.locator('#f-client').selectOption('c4');
  await page.waitForFunction(() => document.querySelector('#goes').textContent === 'RAO_Rao_Pharma');
  assert.equal(await page.locator('[aria-label="Move scan 0042.png"]').isChecked(), true);
  assert.equal(await page.locator('#pane [data-act=ok]').isEnabled(), true);
  assert.equal(await moveLabel(page), 'Move 3 files →');
  await page.locator('#f-client').selectOption('');
  await page.waitForFunction(() => document.querySelector('#goes').textContent === 'Choose the client first');
  assert.equal(await page.locator('[aria-label="Move scan 0042.png"]').isChecked(), false);

  // Skip: "Skipped", counts only in All, unticked; the selection goes one down.
  await page.locator('#area button.nm', { hasText: 'GUP gstr3b' }).click();
  await page.locator('#pane [data-act=skip]').click();
  await page.waitForFunction(() => document.querySelector('[aria-label="Move GUP gstr3b 2024-10-20.png"]').closest('.dr').textContent.includes('Skipped'));
  assert.deepEqual(await page.locator('[data-filter]').allTextContents(), ['All 6', '✓ Sure 2', '! Check 2', '? Not found 1', '⧉ Duplicates 0']);
  assert.equal(await page.locator('#pane .pvbar .nm').textContent(), 'Rao Pharma notes.txt');

  // Sort by status: not found, check, sure, skipped.
  await page.locator('[data-menu=sort]').click();
  await page.locator('.menu [data-sort=status]').click();
  assert.deepEqual(await listNames(page), ['scan 0042.png', 'Rao Pharma notes.txt', 'SHT photo.png',
    'ANK bank statement 2024-06.pdf', 'ANK invoice 2024-05-12.pdf', 'GUP gstr3b 2024-10-20.png']);

  // Grouped by client and sorted by type: one header per client, types in
  // order inside it, files without a client last.
  await page.locator('[data-menu=sort]').click();
  await page.locator('.menu [data-sort=type]').click();
  await page.locator('[data-menu=view]').click();
  await page.locator('[data-toggle=group]').click();
  assert.deepEqual(await listNames(page), [
    'Ankit Traders · ANK', 'ANK bank statement 2024-06.pdf', 'ANK invoice 2024-05-12.pdf',
    'Gupta & Sons · GUP', 'GUP gstr3b 2024-10-20.png',
    'Rao Pharma · RAO', 'Rao Pharma notes.txt',
    'Sharma Textiles · SHT', 'SHT photo.png',
    'No client yet', 'scan 0042.png',
  ]);
  assert.equal((await h.api('GET', '/api/state')).group, true, 'grouping is stored');

  // The same order in a grid view, with the headers across it.
  await page.locator('[data-menu=view]').click();
  await page.locator('[data-view=tiles]').click();
  assert.equal(await page.locator('#area .grid.tiles .grp-h').count(), 5);
  assert.equal((await listNames(page)).join('|').includes('No client yet|scan 0042.png'), true);

  // The menu button closes its own menu; a click elsewhere closes it too.
  await page.locator('[data-menu=sort]').click();
  await page.locator('[data-menu=sort]').click();
  assert.equal(await page.locator('.menu').count(), 0);
  await page.locator('[data-menu=view]').click();
  await page.locator('.crumb').click();
  assert.equal(await page.locator('.menu').count(), 0);
});

uiTest('review: ticks and corrections do not fetch the file on show; pictures load when seen; scroll stays', { width: 1400, height: 880 }, async (h, page) => {
  const names = Array.from({ length: 60 }, (_, n) => `ANK invoice ${String(n).padStart(2, '0')}.png`);
  await reviewOf(h, makeFolder(join(h.dir, 'many'), names));
  const files = fileRequests(page);
  await page.locator('#area button.nm').nth(3).click();
  await page.waitForFunction(() => document.querySelector('#pane .pvimg')?.complete);
  const shown = await page.locator('#pane .pvimg').getAttribute('src');
  const before = files.length;
  await page.locator('#area [data-check]').nth(5).click();
  await page.locator('#area [data-check]').nth(5).click();
  await page.locator('#f-type').selectOption('bank');
  await page.waitForFunction(() => document.querySelector('#goes').textContent.endsWith('Bank statement'));
  await press(page, '[data-act=select-sure]');
  await page.waitForTimeout(300);
  assert.deepEqual(files.slice(before), [], 'no /file request on a tick or a correction');
  assert.equal(await page.locator('#pane .pvimg').getAttribute('src'), shown);

  // Large icons: only the cards in view have their pictures fetched.
  files.length = 0;
  await page.locator('[data-menu=view]').click();
  await page.locator('[data-view=large]').click();
  await page.waitForFunction(() => [...document.querySelectorAll('#area .thumb img[src]')].some((i) => i.complete));
  await page.waitForTimeout(400);
  const inView = await page.locator('#area').evaluate((a) => {
    const box = a.getBoundingClientRect();
    return [...a.querySelectorAll('.card')].filter((c) => {
      const r = c.querySelector('.thumb').getBoundingClientRect();
      return r.bottom > box.top && r.top < box.bottom;
    }).length;
  });
  const pane = new Set(await page.locator('#pane [data-sel]').evaluateAll((els) => els.map((e) => e.dataset.sel)));
  const fetched = new Set(files.filter((id) => !pane.has(id))).size;
  assert.ok(fetched > 0 && fetched <= inView + 5, `${fetched} pictures fetched, ${inView} cards in view`);
  assert.ok(fetched < 40, `${fetched} of 60 pictures fetched`);

  // A tick redraws the list without moving it.
  // Two frames: the scroll is drawn, and the list window moved with it.
  await page.locator('#area').evaluate((a) => new Promise((ok) => {
    a.scrollTop = 700;
    requestAnimationFrame(() => requestAnimationFrame(ok));
  }));
  const label = await page.locator('#area').evaluate((a) => {
    const r = a.getBoundingClientRect();
    const card = [...a.querySelectorAll('.card')].find((c) => c.getBoundingClientRect().top > r.top);
    const box = card.querySelector('[data-check]');
    box.click();
    return box.getAttribute('aria-label');
  });
  assert.equal(await page.locator('#area').evaluate((a) => a.scrollTop), 700);
  assert.equal(await page.locator(`[aria-label="${label}"]`).isChecked(), false);
  assert.match(await page.locator('[data-act=move]').textContent(), /^Move 59 files/);
});

uiTest('review: preview pane, zoom bounds, rotation, steps, neighbours and keys', {}, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), FILES));
  await page.locator('#area button.nm', { hasText: 'GUP gstr3b' }).click();
  const img = page.locator('#pane .pvimg');
  const pct = page.locator('#pct');
  for (const [press, want] of [['-1', '75%'], ['-1', '50%'], ['-1', '25%'], ['-1', '25%'], ['0', '100%']]) {
    await page.locator(`[data-zoom="${press}"]`).click();
    assert.equal(await pct.textContent(), want);
  }
  for (let n = 0; n < 14; n++) await page.locator('[data-zoom="1"]').click();
  assert.equal(await pct.textContent(), '400%');
  await page.locator('[data-act=rotate]').click();
  assert.equal(await img.evaluate((e) => e.style.transform), 'rotate(90deg) scale(4)');

  // The neighbour strip: two before, the current one, two after.
  assert.deepEqual(await page.locator('#pane .tm').evaluateAll((els) => els.map((e) => e.title + (e.classList.contains('on') ? '*' : ''))),
    ['ANK bank statement 2024-06.pdf', 'ANK invoice 2024-05-12.pdf', 'GUP gstr3b 2024-10-20.png*', 'Rao Pharma notes.txt', 'scan 0042.png']);

  // A step resets zoom and turn. The PDF frame carries its zoom; other files have no preview.
  await page.locator('[data-step="1"]').click();
  assert.equal(await page.locator('#pane .pvbar .nm').textContent(), 'Rao Pharma notes.txt');
  assert.equal(await page.locator('#pane .nopv').innerText(), 'TXT\nNo preview for this file type.\nIt is sorted by its name.');
  await page.locator('#area button.nm').first().click();
  assert.equal(await page.locator('[data-step="-1"]').count(), 0, 'no step back from the first');
  await page.locator('[data-zoom="1"]').click();
  assert.match(await page.locator('#pane iframe').getAttribute('src'), /#toolbar=0&navpanes=0&zoom=125$/);
  assert.equal(await page.locator('#pane iframe').getAttribute('title'), 'Preview');

  // From the keyboard: the selected file's name is the list's one Tab stop,
  // with a visible focus ring.
  await page.locator('#find').focus();
  await page.keyboard.press('F6');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'ANK bank statement 2024-06.pdf');
  assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'solid');
  await page.locator('#area button.nm').first().click();

  // Keys: down and up step; Enter approves a file with a client; not one without.
  await page.locator('.crumb').click();
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.locator('#pane .pvbar .nm').textContent(), 'ANK invoice 2024-05-12.pdf');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.locator('#pane .pvbar .nm').textContent(), 'ANK bank statement 2024-06.pdf');
  await page.locator('#area button.nm', { hasText: 'Rao Pharma' }).click();
  await page.locator('.crumb').click();
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#pane .pvbar .nm').textContent === 'scan 0042.png');
  await page.waitForFunction(() => document.querySelector('[aria-label="Move Rao Pharma notes.txt"]').checked);
  const state = await h.api('GET', '/api/state');
  assert.equal(state.items.find((i) => i.name === 'Rao Pharma notes.txt').ok, true);
  await page.keyboard.press('Enter');
  await page.waitForTimeout(200);
  assert.equal(await page.locator('#pane .pvbar .nm').textContent(), 'scan 0042.png', 'Enter does nothing without a client');
  assert.equal((await h.api('GET', '/api/state')).items.find((i) => i.name === 'scan 0042.png').ok, false);
  // Keys in a field are the field's own.
  await page.locator('#f-type').focus();
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.locator('#pane .pvbar .nm').textContent(), 'scan 0042.png');
});

test('review: years offered in March against April, and a year outside them', async () => {
  for (const [when, first, last] of [['2026-03-31T12:00:00', '2026-27', '2017-18'], ['2026-04-01T12:00:00', '2027-28', '2018-19']]) {
    const h = await start();
    const { page } = h;
    try {
      await page.clock.setFixedTime(new Date(when));
      await reviewOf(h, makeFolder(join(h.dir, 'docs'), ['ANK invoice 2010-05-01.pdf', 'ANK invoice 2024-05-01.pdf']));
      const years = await page.locator('#f-fy option').evaluateAll((els) => els.map((e) => [e.value, e.textContent, e.selected]));
      assert.equal(years.length, 12, when);
      assert.deepEqual(years[0], ['', '— not needed', false]);
      assert.deepEqual([years[1][0], years[10][0]], [first, last], when);
      assert.equal(years[1][1], 'FY ' + first);
      // The selected file's year lies before them: offered last, and selected.
      assert.deepEqual(years[11], ['2010-11', 'FY 2010-11', true]);
    } finally {
      await h.stop();
    }
  }
});

uiTest('review: texts from names and the service are escaped; a client with / : ? in its name', {}, async (h, page) => {
  const evil = '<img src=x onerror=alert(1)>.pdf';
  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), [evil, 'ODD invoice 2024-05-01.pdf']), {
    clients: [{ id: 'c1', code: 'ANK', name: '<b onmouseover=alert(2)>Ankit</b>' }, { id: 'c9', code: 'ODD', name: 'A/B: Traders? Ltd' }],
    place: { kind: 'drive', name: '<i>Drive</i>' },
  });
  await page.locator('#area button.nm', { hasText: 'ODD invoice' }).click();
  assert.equal(await page.locator('#goes').textContent(), 'ODD_A_B_Traders_Ltd › FY 2024-25 › Invoice');
  assert.equal(await page.locator('#area .dr', { hasText: 'ODD invoice' }).locator('.to').textContent(),
    '→ ODD_A_B_Traders_Ltd › FY 2024-25 › Invoice');

  await page.locator('#area button.nm', { hasText: 'onerror' }).click();
  await page.locator('#f-client').selectOption('c1');
  await page.waitForFunction(() => document.querySelector('#goes').textContent !== 'Choose the client first');
  assert.equal(await page.locator('#pane .pvbar .nm').textContent(), evil);
  assert.equal(await page.locator('#area .dr', { hasText: 'onerror' }).locator('.nm').textContent(), evil);
  await page.locator('[data-act=move]').click();
  await page.locator('.dlg').waitFor();
  assert.match(await page.locator('.dlg').textContent(), /<b onmouseover=alert\(2\)>Ankit<\/b> ANK/);
  assert.match(await page.locator('.dlg').textContent(), /folders in <i>Drive<\/i>\./);
  assert.equal(await page.locator('.nav .place span').textContent(), '<i>Drive</i>');
  assert.equal(await page.locator('img[src=x], b[onmouseover], i:not(.x)').count(), 0);
  await page.waitForTimeout(200);
  assert.deepEqual(dialogs, []);
});

uiTest('review: columns at 1000 and 800 px wide', { width: 1000, height: 800 }, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), FILES));
  const boxes = () => page.evaluate(() => ['.review .nav', '.lst', '#pane'].map((s) => {
    const e = document.querySelector(s);
    const r = e.getBoundingClientRect();
    return { w: Math.round(r.width), x: Math.round(r.x), y: Math.round(r.y), shown: getComputedStyle(e).display !== 'none' };
  }));
  let [nav, list, pane] = await boxes();
  assert.equal(nav.w, 150);
  assert.ok(pane.w >= 320 && pane.w <= 361, `pane ${pane.w}`);
  assert.equal(list.x, 150);
  assert.equal(pane.x, list.x + list.w);
  await page.setViewportSize({ width: 800, height: 800 });
  [nav, list, pane] = await boxes();
  assert.equal(nav.shown, false);
  assert.equal(list.w, 800);
  assert.equal(pane.w, 800);
  assert.ok(pane.y > list.y, 'the pane stands under the list');
  assert.equal(await page.locator('#pane').evaluate((e) => getComputedStyle(e).borderTopWidth), '1px');
});

uiTest('review: the bar for all ticked files: shown from two ticked files, one request, the pane follows; a failure is said and changes nothing', {}, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), ['a.pdf', 'b.pdf', 'c.pdf', 'd.pdf']));
  assert.equal(await page.locator('#bulk').isHidden(), true, 'nothing ticked');
  const boxes = page.locator('#area [data-check]');
  await boxes.nth(0).click();
  assert.equal(await page.locator('#bulk').isHidden(), true, 'one ticked');
  for (const n of [1, 2]) await boxes.nth(n).click();
  assert.equal(await page.locator('#bulk-n').textContent(), '3 files ticked');
  const sent = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/items')) sent.push(r.postDataJSON()); });
  await page.locator('[data-bulk=client_id]').selectOption('c2');
  await page.locator('#bulk [data-act=bulk-apply]').click();
  await page.locator('#bulk-msg', { hasText: 'Client set to Sharma Textiles for 3 files.' }).waitFor();
  assert.deepEqual(sent.map((b) => [b.ids.length, b.client_id]), [[3, 'c2']]);
  assert.deepEqual(await page.locator('#area .dr[data-sel] > :nth-child(4)').evaluateAll((els) => els.map((e) => e.innerText.split('\n')[0])),
    ['Sharma Textiles SHT', 'Sharma Textiles SHT', 'Sharma Textiles SHT', '—']);
  assert.equal(await page.locator('#goes').textContent(), 'SHT_Sharma_Textiles', 'the pane shows the new client');

  // The request fails: its message is said; nothing changes on the page.
  await page.route('**/api/items', (r) => r.fulfill({ status: 400, json: { error: 'Wait for the current work to finish.' } }));
  await page.locator('[data-bulk=type]').selectOption('invoice');
  await page.locator('#bulk [data-act=bulk-apply]').click();
  await page.locator('#bulk-msg', { hasText: 'Wait for the current work to finish.' }).waitFor();
  assert.deepEqual(await page.locator('#area .dr[data-sel] > :nth-child(3)').allTextContents(), ['—', '—', '—', '—']);
});

// A link is never scanned; the page says so rather than letting a file that
// looks like a document vanish: on the start screen when nothing else was
// found, under the folder line of the review otherwise.
uiTest('review: what the scan left out is said, on the start screen and in the review', {}, async (h, page) => {
  const outside = join(h.dir, 'outside');
  mkdirSync(outside, { recursive: true });
  writeFileSync(join(outside, 'secret.pdf'), 'private');
  const onlyLinks = join(h.dir, 'only links');
  mkdirSync(onlyLinks, { recursive: true });
  symlinkSync(join(outside, 'secret.pdf'), join(onlyLinks, 'ANK invoice.pdf'));
  const scan = async (folder) => {
    await h.api('POST', '/api/scan', { folder, received: false });
    for (let n = 0; n < 200 && (await h.api('GET', '/api/state')).busy; n++) await new Promise((r) => setTimeout(r, 50));
  };
  await h.api('POST', '/api/pair', { code: '482913' });
  await scan(onlyLinks);
  await page.goto('http://127.0.0.1:47322/');
  await page.locator('.center .note').waitFor();
  assert.equal(await page.locator('.center .note').textContent(),
    'No documents to sort in ' + onlyLinks + '. Left out: 1 link, which is never read or moved.');

  const docs = makeFolder(join(h.dir, 'docs'), FILES.slice(0, 2));
  symlinkSync(join(outside, 'secret.pdf'), join(docs, 'ANK link.pdf'));
  symlinkSync(join(outside, 'secret.pdf'), join(docs, 'SHT link.png'));
  await scan(docs);
  await page.reload();
  await page.locator('.review').waitFor();
  assert.equal(await page.locator('.review .note.lo').textContent(), 'Left out: 2 links, which are never read or moved.');
  assert.match(await page.locator('.crumb').textContent(), /· 2 files/);
});

// A long list is drawn only around what is in view, inside spacers of the
// height of the rest: whatever part of it is drawn must be a piece of the
// whole list in its order, with its headers, its ticks and its selection.
const LONG = Array.from({ length: 600 }, (_, n) =>
  `${['ANK', 'SHT', 'GUP', 'RAO'][n % 4]} ${['invoice', 'receipt', 'notes'][n % 3]} ${String(n).padStart(4, '0')}.pdf`);

// The whole list as it would be drawn, and whether the drawn rows are one
// unbroken piece of it.
const drawnIsAPiece = (page) => page.evaluate(async () => {
  const { visible } = await import('/ui/js/review/order.js');
  const { groupName } = await import('/ui/js/review/item.js');
  const { viewSetting } = await import('/ui/js/state.js');
  const whole = [];
  let last = null;
  for (const i of visible()) {
    if (viewSetting('group') && groupName(i) !== last) whole.push((last = groupName(i)));
    whole.push(i.name);
  }
  // The selected row is drawn wherever it is (it may hold the focus): it
  // stands outside the piece unless it is in it.
  const sel = document.querySelector('#area [role=row].on');
  const drawn = [...document.querySelectorAll('#area [role=row]')].filter((r) => !r.matches('.dh'))
    .map((r) => [r, r.matches('.dr.grp, .grp-h') ? r.textContent : r.querySelector('.nm').textContent]);
  const inside = (list) => { const at = whole.indexOf(list[0][1]); return at >= 0 && list.every(([, t], n) => whole[at + n] === t); };
  if (sel && !inside(drawn)) drawn.splice(drawn.findIndex(([r]) => r === sel), 1);
  return { whole: whole.length, drawn: drawn.length, piece: inside(drawn) };
});

// The names of the list's first and last files, in the list's own order.
const ends = (page) => page.evaluate(async () => {
  const { visible } = await import('/ui/js/review/order.js');
  const v = visible();
  return [v[0].name, v.at(-1).name];
});
const drawnName = (page, name) => page.waitForFunction((name) =>
  [...document.querySelectorAll('#area [data-sel] .nm')].some((e) => e.textContent === name), name);

const inView = (page, name) => page.locator('#area').evaluate((a, name) => {
  const row = [...a.querySelectorAll('[data-sel] .nm')].find((e) => e.textContent === name);
  if (!row) return false;
  const box = a.getBoundingClientRect();
  const r = row.getBoundingClientRect();
  return r.top >= box.top && r.bottom <= box.bottom;
}, name);

uiTest('review: a long list draws what is in view; scrolling, stepping, ticks and groups as in a short one', { width: 1280, height: 800 }, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'long'), LONG));
  const area = page.locator('#area');
  const [top, end] = await ends(page);
  // Once the page's font is in and the list drawn with it.
  const settled = () => page.evaluate(() => document.fonts.ready.then(() =>
    new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)))));
  for (const view of ['details', 'large', 'list']) {
    await page.locator('[data-menu=view]').click();
    await page.locator(`[data-view=${view}]`).click();
    await settled();
    const first = await drawnIsAPiece(page);
    assert.ok(first.piece && first.drawn > 5 && first.drawn < 300, `${view}: ${first.drawn} of ${first.whole} drawn`);
    // The spacers hold the list's full height: the bottom is reached in one
    // scroll and the last file is drawn there, at the bottom of the view.
    const bottom = await area.evaluate((a) => { a.scrollTop = a.scrollHeight; return a.scrollTop; });
    assert.ok(bottom > 2000, `${view}: only ${bottom} px to scroll`);
    await drawnName(page, end);
    assert.equal(await area.evaluate((a) => a.scrollTop), bottom);
    assert.ok((await drawnIsAPiece(page)).piece, `${view}: the bottom's rows`);
    await area.evaluate((a) => { a.scrollTop = 0; });
    await drawnName(page, top);
  }

  // A tick far down outlives its row being drawn over and drawn again.
  await area.evaluate((a) => { a.scrollTop = a.scrollHeight; });
  const far = page.locator(`[aria-label="Move ${end}"]`);
  await far.waitFor();
  const before = await moveLabel(page);
  const was = await far.isChecked();
  await far.click();
  assert.notEqual(await moveLabel(page), before);
  await area.evaluate((a) => { a.scrollTop = 0; });
  // The far row goes once the top's window is drawn (the top row, selected,
  // is drawn all along).
  await far.waitFor({ state: 'detached' });
  await page.locator(`[aria-label="Move ${top}"]`).waitFor();
  await area.evaluate((a) => { a.scrollTop = a.scrollHeight; });
  assert.equal(await far.isChecked(), !was);

  // Stepping with the keys past the window: the selected file is drawn,
  // marked and in view, and shown in the pane.
  await area.evaluate((a) => { a.scrollTop = 0; });
  await page.locator('#area button.nm', { hasText: top }).click();
  await page.locator('.crumb').click();
  for (let n = 0; n < 60; n++) await page.keyboard.press('ArrowDown');
  const sel = await page.locator('#pane .pvbar .nm').textContent();
  assert.notEqual(sel, top);
  assert.equal(await inView(page, sel), true, `${sel} in view`);
  assert.equal(await page.locator('#area [data-sel].on .nm').first().textContent(), sel);
  for (let n = 0; n < 60; n++) await page.keyboard.press('ArrowUp');
  assert.equal(await page.locator('#pane .pvbar .nm').textContent(), top);
  assert.equal(await inView(page, top), true);

  // Grouped, anywhere in the list: the headers stand where the whole list
  // has them.
  await page.locator('[data-menu=view]').click();
  await page.locator('[data-toggle=group]').click();
  for (const part of [0, 0.5, 1]) {
    await area.evaluate((a, part) => { a.scrollTop = (a.scrollHeight - a.clientHeight) * part; }, part);
    await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    const g = await drawnIsAPiece(page);
    assert.ok(g.piece && g.drawn < g.whole, `grouped, at ${part}: ${g.drawn} of ${g.whole}`);
  }
});
