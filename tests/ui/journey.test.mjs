// What a keyboard and a screen reader get along the way: the focus never on
// the page itself, the progress of a scan and a move said in the page's live
// region (at most every tenth of the way or five seconds, the end once), the
// move's dialog brought up to date in place, what a stopped scan left unread,
// and the look under forced colours.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { uiTest, makeFolder, reviewOf, ORIGIN } from './harness.mjs';

const names = (n) => Array.from({ length: n }, (_, k) => `ANK invoice 2024-05-${String(k).padStart(3, '0')}.pdf`);
const onBody = (page) => page.evaluate(() => document.activeElement === document.body || document.activeElement === null);

// Everything the live region says from now on, in order.
const listen = (page) => page.evaluate(() => {
  window.said = [];
  if (window.sayWatch) window.sayWatch.disconnect();
  window.sayWatch = new MutationObserver(() => window.said.push(document.getElementById('live').textContent.replace(/\u00a0$/, '')));
  window.sayWatch.observe(document.getElementById('live'), { childList: true, characterData: true, subtree: true });
});
const said = (page) => page.evaluate(() => window.said);

uiTest('journey: the focus stays on a control after Looks right, a cleared search, the start of a move and Save report', { width: 1400, height: 880 }, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), [...names(30), 'scan 0042.pdf']));
  // "Looks right" pressed in the pane: the next file's pane has the focus on its button.
  await page.locator('#area button.nm').nth(2).click();
  await page.locator('#pane [data-act=ok]').focus();
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#pane .pvbar .nm').getAttribute('title'), 'ANK invoice 2024-05-003.pdf');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-act')), 'ok');

  // A search cleared with Escape: the focus stays in the field, the list
  // shows the selected file, and ↓ goes on from it.
  await page.locator('#area button.nm', { hasText: '012' }).click();
  await page.locator('#find').fill('012');
  await page.locator('#find').press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'find');
  await page.locator('#area button.nm').first().focus();
  await page.keyboard.press('F6');
  await page.keyboard.press('Shift+F6');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'ANK invoice 2024-05-012.pdf', 'F6 and back: the list has the selected file');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'ANK invoice 2024-05-013.pdf');

  // F6 goes round the regions: pane, toolbar, search, list.
  const regions = [];
  for (let n = 0; n < 4; n++) {
    await page.keyboard.press('F6');
    regions.push(await page.evaluate(() => ['#pane', '.bar', '#find', '#area'].find((r) => document.querySelector(r).contains(document.activeElement))));
  }
  assert.deepEqual(regions, ['#pane', '.bar', '#find', '#area']);

  // The start of a move: the focus is in the dialog all along.
  await h.sim('/_sim/fault', { path: '/api/organizer/runs/run-1/file', times: 3, delay_ms: 300 });
  await page.locator('[data-act=move]').click();
  await page.locator('[data-act=do-move]').focus();
  await page.keyboard.press('Enter');
  await page.locator('.dlg .hd', { hasText: 'Moving files…' }).waitFor();
  assert.equal(await onBody(page), false, 'the moving dialog has the focus');
  await page.locator('.moved h1').waitFor();

  // Save report: the button keeps the focus while the save runs and after.
  await page.locator('[data-report]').focus();
  await page.keyboard.press('Enter');
  await page.locator('#toast:not([hidden])').waitFor();
  assert.equal(await onBody(page), false);
  assert.equal(await page.evaluate(() => document.activeElement.hasAttribute('data-report')), true);
});


uiTest('journey: the scan\'s and the move\'s progress are said at most every tenth and their ends once; the move dialog stays the same element', { width: 1400, height: 880 }, async (h, page) => {
  await h.api('POST', '/api/pair', { code: '482913' });
  const dir = makeFolder(join(h.dir, 'docs'), names(40));
  await page.goto(ORIGIN + '/');
  await page.locator('[data-act=choose]').waitFor();
  await listen(page);
  // Slowed so that the screen polls many times on the way.
  await h.sim('/_sim/fault', { path: '/api/organizer/suggest', delay_ms: 60, times: 0 });
  await page.evaluate(async (folder) => {
    const { api } = await import('/ui/js/api.js');
    const { setSnapshot, state } = await import('/ui/js/state.js');
    const { render, startPoll } = await import('/ui/js/render.js');
    setSnapshot(await api('POST', '/api/scan', { folder, received: false }));
    state.scanSeen = '';
    render();
    startPoll();
  }, dir);
  await page.locator('.review').waitFor();
  const scan = await said(page);
  const progress = scan.filter((t) => t.startsWith('Reading: '));
  assert.ok(progress.length >= 2 && progress.length <= 11, scan.join(' | '));
  assert.deepEqual(scan.filter((t) => t.startsWith('Reading finished')), ['Reading finished: 40 of 40 files read.']);

  await h.sim('/_sim/faults/clear', {});
  await h.sim('/_sim/fault', { path: '/api/organizer/runs/run-1/file', delay_ms: 60, times: 0 });
  await listen(page);
  await page.locator('[data-act=move]').click();
  await page.locator('[data-act=do-move]').click();
  await page.locator('#moving').waitFor();
  const dialog = await page.locator('#moving').evaluateHandle((e) => e);
  await page.waitForFunction(() => /^([1-9]\d*) of 40/.test(document.querySelector('#moving p')?.textContent || ''));
  assert.equal(await dialog.evaluate((e) => e.isConnected), true, 'the dialog is brought up to date in place');
  await page.locator('.moved h1').waitFor();
  const move = await said(page);
  const moving = move.filter((t) => t.startsWith('Moving: '));
  assert.ok(moving.length >= 1 && moving.length <= 11, move.join(' | '));
  assert.deepEqual(move.filter((t) => t.startsWith('Move finished')), ['Move finished: 40 files moved, 0 failed.']);
});

uiTest('journey: a stopped scan says what it left unread and reads the rest', { width: 1400, height: 880 }, async (h, page) => {
  await h.api('POST', '/api/pair', { code: '482913' });
  const dir = makeFolder(join(h.dir, 'docs'), names(12));
  await h.sim('/_sim/fault', { path: '/api/organizer/suggest', times: 3, delay_ms: 1 });
  await h.sim('/_sim/fault', { path: '/api/organizer/suggest', delay_ms: 3000 });
  await h.api('POST', '/api/scan', { folder: dir, received: false });
  for (let n = 0; n < 100 && (await h.api('GET', '/api/state')).done < 3; n++) await new Promise((r) => setTimeout(r, 50));
  await h.api('POST', '/api/cancel');
  for (let n = 0; n < 200 && (await h.api('GET', '/api/state')).busy; n++) await new Promise((r) => setTimeout(r, 50));
  await page.goto(ORIGIN + '/');
  const note = page.locator('.review .note.unread');
  await note.waitFor();
  const left = (await h.api('GET', '/api/state')).items.filter((i) => !i.read).length;
  assert.ok(left >= 8);
  assert.equal(await note.locator('span').textContent(), `${left} files not read yet`);
  await h.sim('/_sim/faults/clear', {});
  await h.sim('/_sim/fault', { path: '/api/organizer/suggest', delay_ms: 1, times: 0 });
  await note.locator('[data-act=read-rest]').click();
  await page.locator('.review').waitFor();
  await page.waitForFunction(() => !document.querySelector('.review .note.unread') && document.querySelector('.review'));
  assert.equal((await h.api('GET', '/api/state')).items.filter((i) => !i.read).length, 0);
});

uiTest('journey: forced colours keep focus outlines, button edges and the selected row and filter in the system\'s highlight; the normal field ring is 3:1', { width: 1400, height: 880 }, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), names(6)));
  // The normal ring of a field against the white around it.
  await page.locator('#f-type').focus();
  const ring = await page.locator('#f-type').evaluate((e) => getComputedStyle(e).outlineColor);
  const lum = (rgb) => {
    const [r, g, b] = rgb.match(/\d+/g).slice(0, 3).map((v) => { const c = Number(v) / 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  assert.ok(1.05 / (lum(ring) + 0.05) >= 3, `the field's ring ${ring}`);

  await page.emulateMedia({ forcedColors: 'active' });
  const look = await page.evaluate(() => {
    const field = document.getElementById('f-type');
    field.focus();
    const fs = getComputedStyle(field);
    const row = document.querySelector('#area [role=row].on');
    const other = document.querySelector('#area [role=row]:not(.on)');
    const filter = document.querySelector('.bar [data-filter].on');
    const move = document.querySelector('[data-act=move]');
    return {
      fieldOutline: fs.outlineStyle, fieldShadow: fs.boxShadow,
      moveBorder: getComputedStyle(move).borderTopStyle,
      rowAdjust: getComputedStyle(row).forcedColorAdjust, rowBg: getComputedStyle(row).backgroundColor, otherBg: getComputedStyle(other).backgroundColor,
      filterAdjust: getComputedStyle(filter).forcedColorAdjust,
    };
  });
  assert.equal(look.fieldOutline, 'solid');
  assert.equal(look.fieldShadow, 'none');
  assert.equal(look.moveBorder, 'solid', 'Move has its edge');
  assert.equal(look.rowAdjust, 'none');
  assert.equal(look.filterAdjust, 'none');
  assert.notEqual(look.rowBg, look.otherBg, 'the selected row stands out');
});

// The whole pass by keyboard, the focus looked at after every step: it is
// always on a control or a heading of the screen, never on the page itself.
uiTest('journey: by keyboard from pairing to quitting, the focus never on the page itself', { width: 1366, height: 768 }, async (h, page) => {
  const where = [];
  const check = async (step) => {
    const at = await page.evaluate(() => {
      const e = document.activeElement;
      return !e || e === document.body ? 'body' : e.tagName + (e.id ? '#' + e.id : '') + ' ' + (e.textContent || '').trim().slice(0, 30);
    });
    where.push(step + ': ' + at);
    assert.notEqual(at, 'body', where.join('\n'));
  };
  const keyTo = async (selector) => {
    // As a keyboard user gets there: Tab until the control has the focus.
    for (let n = 0; n < 60; n++) {
      if (await page.evaluate((s) => document.activeElement && document.activeElement.matches(s), selector)) return;
      await page.keyboard.press('Tab');
    }
    throw new Error('Tab never reached ' + selector + '\n' + where.join('\n'));
  };
  const dir = makeFolder(join(h.dir, 'docs'), [...names(6), 'scan 0042.pdf']);
  await page.goto(ORIGIN + '/');
  await page.locator('#pair-code').waitFor();
  await check('pairing');
  await page.keyboard.type('482913');
  await page.keyboard.press('Enter');
  await page.locator('[data-act=choose]').waitFor();
  await check('start');
  // The scan of the folder (the chooser's own keys are tested with it).
  await page.evaluate(async (folder) => {
    const { api } = await import('/ui/js/api.js');
    const { setSnapshot } = await import('/ui/js/state.js');
    const { render, startPoll } = await import('/ui/js/render.js');
    setSnapshot(await api('POST', '/api/scan', { folder, received: false }));
    render();
    startPoll();
  }, dir);
  await page.locator('.review').waitFor();
  await check('review');
  // Down the list, then F6 to the pane and a type chosen there.
  await page.keyboard.press('End');
  await check('end of the list');
  await page.keyboard.press('F6');
  await check('pane');
  await keyTo('#f-client');
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => document.querySelector('#goes').textContent !== 'Choose the client first');
  await check('corrected in the pane');
  // The bar for all ticked files: a type chosen and applied.
  await page.keyboard.press('F6');
  await page.keyboard.press('F6');
  await check('search');
  await keyTo('[data-bulk=type]');
  await page.keyboard.press('ArrowDown');
  await keyTo('[data-act=bulk-apply]');
  await page.keyboard.press('Enter');
  await page.locator('#bulk-msg', { hasText: 'Type set to' }).waitFor();
  await check('bulk change');
  // Move, from the toolbar.
  await page.keyboard.press('Shift+F6');
  await check('toolbar');
  // Each step: the control Tab reaches, Enter on it, what shows then.
  const steps = [
    ['[data-act=move]', 'move confirmation', '.dlg'],
    ['[data-act=do-move]', 'result', '.moved h1'],
    ['[data-report]', 'report', '#toast:not([hidden])'],
    ['[data-undo]', 'undo dialog', '[data-act=do-undo]'],
    ['[data-act=do-undo]', 'undone', '.moved h1 >> text=Undone'],
    ['[data-nav=history]', 'history', '.hist'],
  ];
  for (const [control, name, then] of steps) {
    await keyTo(control);
    await page.keyboard.press('Enter');
    await page.locator(then).first().waitFor();
    await check(name);
  }
  await keyTo('.nav [data-act=quit]');
  await page.keyboard.press('Enter');
  if (await page.locator('[data-act=quit-now]').count()) {
    await check('quit asks');
    await keyTo('[data-act=quit-now]');
    await page.keyboard.press('Enter');
  }
  await page.locator('.ended h1').waitFor();
  await check('ended');
});

uiTest('journey: a refused correction is said beside its field, which is marked invalid until a correction is taken', { width: 1400, height: 880 }, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), names(3)));
  await page.route('**/api/item', (r) => r.fulfill({ status: 400, json: { error: 'This file was already moved.' } }));
  const field = page.locator('#f-type');
  const was = await field.inputValue();
  await field.selectOption('bank');
  await page.locator('#f-type-err', { hasText: 'This file was already moved.' }).waitFor();
  assert.equal(await field.getAttribute('aria-invalid'), 'true');
  assert.equal(await field.getAttribute('aria-describedby'), 'f-type-err');
  assert.equal(await field.inputValue(), was, 'the field shows what the file still has');
  assert.equal(await page.locator('#live').textContent(), 'This file was already moved.');
  await page.unroute('**/api/item');
  await field.selectOption('bank');
  await page.waitForFunction(() => !document.querySelector('#f-type').hasAttribute('aria-invalid'));
  assert.equal(await page.locator('#f-type-err').count(), 0);
});
