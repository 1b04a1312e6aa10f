// Writes a picture of every screen and dialog into the folder given (default
// build/screenshots), against the real organizer and the service simulator:
// run by `make screenshots`. Not a test: it checks nothing.
import { cpSync, mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { start, closeBrowser, ORIGIN } from './harness.mjs';

const DEMO = resolve(import.meta.dirname, '../../tools/pellaro-sim/fixtures/demo-documents');
const out = resolve(process.argv[2] || resolve(import.meta.dirname, '../../build/screenshots'));
mkdirSync(out, { recursive: true });

const h = await start();
const { page } = h;
const shot = async (name) => {
  await page.waitForTimeout(350);
  await page.screenshot({ path: join(out, name + '.png') });
  console.log('screenshots: ' + name + '.png');
};
const size = (width) => page.setViewportSize({ width, height: 880 });

try {
  await size(1400);
  const demo = join(h.dir, 'Client documents');
  cpSync(DEMO, demo, { recursive: true });
  await page.goto(ORIGIN + '/');
  await page.locator('#pair-form').waitFor();
  await shot('01-pairing');

  await page.locator('#pair-form input').fill('482913');
  await page.locator('#pair-form button').click();
  await page.locator('[data-act=choose]').waitFor();
  await page.locator('#toast').evaluate((e) => { e.hidden = true; });
  await shot('02-start');

  await page.route('**/api/pick', (r) => r.fulfill({ json: { path: h.dir } }));
  await page.locator('[data-act=choose]').click();
  await page.locator('.choose').waitFor();
  await page.locator('[data-act=browse]').click();
  await page.locator('.opt', { hasText: 'Client documents' }).locator('.pick').click();
  await shot('03-chooser');

  await h.sim('/_sim/fault', { path: '/api/organizer/suggest', times: 5, delay_ms: 1 });
  await h.sim('/_sim/fault', { path: '/api/organizer/suggest', delay_ms: 3000 });
  await page.locator('[data-act=scan]').click();
  await page.locator('#scan p', { hasText: '5 of 8' }).waitFor();
  await shot('04-scan-progress');
  await page.locator('.review').waitFor({ timeout: 15000 });

  const review = async (view, preview, name) => {
    await h.api('POST', '/api/view', { view, preview, group: false });
    await page.reload();
    await page.locator('.review').waitFor();
    if (preview) {
      await page.locator('#area button.nm', { hasText: 'GUP gstr3b' }).first().click();
      await page.waitForFunction(() => { const i = document.querySelector('#pane .pvimg'); return i && i.complete; });
    }
    await shot(name);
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
  await shot('15-review-grouped-view-menu');
  await page.mouse.click(700, 860);
  for (const w of [1000, 800]) {
    await size(w);
    await shot('16-review-' + w);
  }
  // The narrow window's way to the side column's places.
  await page.locator('#tb-nav').click();
  await page.locator('.tb .menu').waitFor();
  await shot('16a-review-800-go-to-menu');
  await page.keyboard.press('Escape');
  // The app window on a 768 px screen: the pane's decision stays in view.
  await page.setViewportSize({ width: 1366, height: 690 });
  await page.locator('#area button.nm', { hasText: 'scan 0042' }).first().click();
  await shot('16b-review-1366x690-pane');
  // A search over the list.
  await page.locator('#find').fill('gupta');
  await shot('16c-review-search');
  await page.locator('#find').fill('');
  await size(1400);

  await page.locator('[data-act=move]').click();
  await page.locator('.dlg').waitFor();
  await shot('17-move-confirmation');

  await h.sim('/_sim/fault', { path: '/api/organizer/runs/run-1/file', times: 6, delay_ms: 700 });
  await page.locator('[data-act=do-move]').click();
  await page.locator('.dlg p', { hasText: '2 of' }).waitFor({ timeout: 15000 });
  await shot('18-move-progress');
  await page.locator('.moved').waitFor({ timeout: 15000 });
  await page.locator('#toast').evaluate((e) => { e.hidden = true; });
  await shot('19-result');

  // A run from another computer of the business, for the history.
  await h.sim('/_sim/token', { token: 'f'.repeat(32), device: 'FRONT-DESK', paired_by: 'Priya' });
  const other = await fetch(h.simUrl + '/api/organizer/runs', {
    method: 'POST', headers: { Authorization: 'Bearer ' + 'f'.repeat(32), 'Content-Type': 'application/json' },
    body: JSON.stringify({ folder: 'D:\\Scans\\December' }),
  });
  if (!other.ok) throw new Error('simulator refused the other run');
  await page.locator('[data-nav=history]').click();
  await page.locator('.hist').waitFor();
  await shot('20-history');
  await page.locator('.hist [data-undo]').first().click();
  await page.locator('.dlg').waitFor();
  await shot('21-undo-dialog');
  await page.locator('[data-act=do-undo]').click();
  await page.locator('#toast:not([hidden])').waitFor();
  await page.locator('.hist').waitFor();
  await shot('22-history-after-undo');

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
  await shot('23-review-duplicates');
  await page.locator('[data-filter=dup]').click();
  await page.locator('#area button.nm', { hasText: 'Rao Pharma receipt (2)' }).click();
  await shot('24-review-duplicates-filter');
  await page.locator('[data-filter=all]').click();
  await page.locator('#area button.nm', { hasText: 'sent again' }).click();
  await page.locator('#pane .dupn button', { hasText: 'History' }).click();
  await page.locator('.hist tr.hl').waitFor();
  await shot('25-history-run-filed-before');
  await page.locator('[data-nav=files]').click();
  await page.locator('.review').waitFor();
  await page.locator('[data-act=move]').click();
  await page.locator('[data-act=do-move]').click();
  await page.locator('.moved').waitFor({ timeout: 15000 });
  await page.locator('.moved [data-report]').click();
  await page.locator('#toast:not([hidden])', { hasText: 'Report saved' }).waitFor();
  await shot('26-result-report-saved');
  if (h.errors.length) console.log('screenshots: page errors: ' + h.errors.join('; '));
} finally {
  await h.stop();
  await closeBrowser();
}
