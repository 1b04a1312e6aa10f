// A walk through every screen and dialog of the organizer, against the real
// organizer and the service simulator, stopping at each one: the screenshots
// take a picture at every stop and the accessibility test checks it, so both
// always cover the same screens.
import { cpSync } from 'node:fs';
import { join } from 'node:path';
import { ORIGIN, DEMO, press } from './harness.mjs';

// `stop(name)` is awaited at every stop with the page standing still on it.
export async function tour(h, stop) {
  const { page } = h;
  const size = (width) => page.setViewportSize({ width, height: 880 });

  await size(1400);
  const demo = join(h.dir, 'Client documents');
  cpSync(DEMO, demo, { recursive: true });
  await page.goto(ORIGIN + '/');
  await page.locator('#pair-form').waitFor();
  await stop('01-pairing');

  await page.locator('#pair-form input').fill('482913');
  await page.locator('#pair-form button').click();
  await page.locator('[data-act=choose]').waitFor();
  await page.locator('#toast').evaluate((e) => { e.hidden = true; });
  await stop('02-start');

  await page.route('**/api/pick', (r) => r.fulfill({ json: { path: h.dir } }));
  await page.locator('[data-act=choose]').click();
  await page.locator('.choose').waitFor();
  // Nothing picked yet: the Scan button is off.
  await page.locator('[data-act=scan]:disabled').waitFor();
  await stop('03-chooser-nothing-picked');
  await page.locator('[data-act=browse]').click();
  await page.locator('.opt', { hasText: 'Client documents' }).locator('.pick').click();
  await stop('03-chooser');

  // The last three files take seconds each, so that the progress stands still
  // long enough to be looked at.
  await h.sim('/_sim/fault', { path: '/api/organizer/suggest', times: 5, delay_ms: 1 });
  await h.sim('/_sim/fault', { path: '/api/organizer/suggest', delay_ms: 3000 });
  await page.locator('[data-act=scan]').click();
  await page.locator('#scan p', { hasText: '5 of 8' }).waitFor();
  await stop('04-scan-progress');
  await page.locator('.review').waitFor({ timeout: 15000 });

  const review = async (view, preview, name) => {
    await h.api('POST', '/api/view', { view, preview, group: false });
    await page.reload();
    await page.locator('.review').waitFor();
    if (preview) {
      await page.locator('#area button.nm', { hasText: 'GUP gstr3b' }).first().click();
      await page.waitForFunction(() => { const i = document.querySelector('#pane .pvimg'); return i && i.complete; });
    }
    // The icon views show the PDFs' first pages once drawn.
    await page.waitForFunction(() => [...document.querySelectorAll('#area [data-pdf]')].every((b) => b.matches('.drawn, .nopage')));
    await stop(name);
  };
  let n = 5;
  for (const view of ['details', 'large', 'medium', 'list', 'tiles']) {
    for (const preview of [true, false]) {
      await review(view, preview, String(n++).padStart(2, '0') + '-review-' + view + (preview ? '-pane' : ''));
    }
  }
  await h.api('POST', '/api/view', { view: 'details', preview: true, group: true });
  await page.reload();
  await page.locator('.review').waitFor();
  await page.locator('[data-menu=view]').click();
  await stop('15-review-grouped-view-menu');
  await page.keyboard.press('Escape');
  await page.locator('[data-menu=sort]').click();
  await stop('15-review-sort-menu');
  await page.mouse.click(700, 860);
  for (const w of [1000, 800]) {
    await size(w);
    await stop('16-review-' + w);
  }
  // The narrow window's way to the side column's places.
  await page.locator('#tb-nav').click();
  await page.locator('.tb .menu').waitFor();
  await stop('16a-review-800-go-to-menu');
  await page.keyboard.press('Escape');
  // The app window on a 768 px screen: the pane's decision stays in view.
  await page.setViewportSize({ width: 1366, height: 690 });
  await page.locator('#area button.nm', { hasText: 'scan 0042' }).first().click();
  await stop('16b-review-1366x690-pane');
  // A search over the list.
  await page.locator('#find').fill('gupta');
  await stop('16c-review-search');
  await page.locator('#find').fill('');
  await size(1400);

  await page.locator('[data-act=move]').click();
  await page.locator('.dlg').waitFor();
  await stop('17-move-confirmation');

  // Each file of the move takes more than a second, for the same reason.
  await h.sim('/_sim/fault', { path: '/api/organizer/runs/run-1/file', times: 6, delay_ms: 1200 });
  await page.locator('[data-act=do-move]').click();
  await page.locator('.dlg p', { hasText: '2 of' }).waitFor({ timeout: 15000 });
  await stop('18-move-progress');
  await page.locator('.moved').waitFor({ timeout: 30000 });
  await page.locator('#toast').evaluate((e) => { e.hidden = true; });
  await stop('19-result');
  // The files that stayed, beside the moved ones.
  await page.locator('[data-nav=files]').last().click();
  await page.locator('.review').waitFor();
  await stop('19-review-after-move');

  // A run from another computer of the business, for the history.
  await h.sim('/_sim/token', { token: 'f'.repeat(32), device: 'FRONT-DESK', paired_by: 'Priya' });
  const other = await fetch(h.simUrl + '/api/organizer/runs', {
    method: 'POST', headers: { Authorization: 'Bearer ' + 'f'.repeat(32), 'Content-Type': 'application/json' },
    body: JSON.stringify({ folder: 'D:\\Scans\\December' }),
  });
  if (!other.ok) throw new Error('simulator refused the other run');
  await page.locator('[data-nav=history]').click();
  await page.locator('.hist').waitFor();
  await stop('20-history');
  await page.locator('.hist [data-undo]').first().click();
  await page.locator('.dlg').waitFor();
  await stop('21-undo-dialog');
  await page.locator('[data-act=do-undo]').click();
  await page.locator('#toast:not([hidden])').waitFor();
  await page.locator('.hist').waitFor();
  await stop('22-history-after-undo');

  // Duplicates: one invoice filed, then sent again under another name, and
  // a receipt saved twice in the folder.
  await h.api('POST', '/api/scan', { folder: demo, received: false });
  const idle = async () => { while ((await h.api('GET', '/api/state')).busy) await page.waitForTimeout(50); };
  await idle();
  const invoice = (await h.api('GET', '/api/state')).items.find((i) => i.name === 'ANK invoice 2024-05-12.pdf');
  await h.api('POST', '/api/move', { ids: [invoice.id] });
  await idle();
  cpSync(join(DEMO, 'ANK invoice 2024-05-12.pdf'), join(demo, 'ANK invoice May (sent again).pdf'));
  cpSync(join(DEMO, 'Rao Pharma receipt.pdf'), join(demo, 'Rao Pharma receipt (2).pdf'));
  await h.api('POST', '/api/scan', { folder: demo, received: false });
  await idle();
  await h.api('POST', '/api/view', { view: 'details', preview: true, group: false });
  await page.goto(ORIGIN + '/');
  await page.locator('.review').waitFor();
  await page.locator('#area button.nm', { hasText: 'sent again' }).click();
  await stop('23-review-duplicates');
  await press(page, '[data-filter=dup]');
  await page.locator('#area button.nm', { hasText: 'Rao Pharma receipt (2)' }).click();
  await stop('24-review-duplicates-filter');
  await press(page, '[data-filter=all]');
  await page.locator('#area button.nm', { hasText: 'sent again' }).click();
  await page.locator('#pane .dupn button', { hasText: 'History' }).click();
  await page.locator('.hist tr.hl').waitFor();
  await stop('25-history-run-filed-before');
  await page.locator('[data-nav=files]').click();
  await page.locator('.review').waitFor();
  await page.locator('[data-act=move]').click();
  await page.locator('[data-act=do-move]').click();
  await page.locator('.moved').waitFor({ timeout: 15000 });
  await page.locator('.moved [data-report]').click();
  await page.locator('#toast:not([hidden])', { hasText: 'Report saved' }).waitFor();
  await stop('26-result-report-saved');
}
