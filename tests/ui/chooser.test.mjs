// The folder chooser and the scan progress in a real browser, against the
// real organizer, its real folder listing and the service simulator.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { start, ORIGIN } from './harness.mjs';

const DEMO = resolve(import.meta.dirname, '../../tools/pellaro-sim/fixtures/demo-documents');

const scriptErrors = (h) => h.errors.filter((e) => !e.startsWith('Failed to load resource'));

function makeTree(root) {
  const files = {
    'a.pdf': '', 'b.PDF': '', 'readme.md': '',
    'Inbox/x.pdf': '', 'Inbox/y.jpg': '', 'Inbox/z.txt': '', 'Inbox/clip.mp4': '',
    'gone/only.pdf': '', '.hidden/h.pdf': '',
  };
  for (const d of ['Inbox/Old', 'Empty', 'gone', '.hidden']) mkdirSync(join(root, d), { recursive: true });
  for (const [f, text] of Object.entries(files)) writeFileSync(join(root, f), text);
}

async function pairAndOpen(h) {
  await h.api('POST', '/api/pair', { code: '482913' });
  await h.page.goto(ORIGIN + '/');
  await h.page.locator('[data-act=choose]').waitFor();
}

// Text of every row of the chooser: [name, count, chosen].
const rows = (page) => page.locator('.panel .opt').evaluateAll((els) => els.map((e) => [
  e.querySelector('b').textContent, e.querySelector('.pick > .muted, .grow .muted')?.textContent ?? '',
  e.classList.contains('on') && e.querySelector('.pick').getAttribute('aria-pressed') === 'true',
]));
const scanButton = (page) => page.locator('[data-act=scan]');
const toastText = (page) => page.locator('#toast:not([hidden])').textContent();

test('chooser: drives, breadcrumb, picks and counts, received files, a vanished folder', async () => {
  const h = await start();
  const { page } = h;
  try {
    const docs = join(h.dir, 'docs');
    makeTree(docs);
    await pairAndOpen(h);

    // The count of received files comes late: the row and the button show it once it is in.
    await h.sim('/_sim/fault', { path: '/api/organizer/received', delay_ms: 1500 });
    await page.locator('[data-act=choose]').click();
    await page.locator('.choose').waitFor();
    assert.equal(await page.locator('.bc').count(), 0, 'no breadcrumb at the drives');
    assert.equal(await scanButton(page).textContent(), 'Scan 0 files →');
    assert.equal(await scanButton(page).isDisabled(), true);
    await page.locator('[data-received]').click();
    assert.equal(await scanButton(page).textContent(), 'Scan →');
    assert.equal(await scanButton(page).isEnabled(), true);
    assert.equal(await page.locator('[data-received] .muted').textContent(), 'Not yet filed');
    await page.waitForFunction(() => document.querySelector('[data-act=scan]').textContent === 'Scan 4 files →');
    assert.equal(await page.locator('[data-received] .muted').textContent(), 'Not yet filed · 4 files');

    // Browse…: the folder of the system dialog is picked and opened.
    await page.route('**/api/pick', (r) => r.fulfill({ json: { path: docs } }));
    await page.locator('[data-act=browse]').click();
    await page.locator('.bc b').waitFor();
    const pieces = docs.split('/').filter(Boolean);
    assert.deepEqual(await page.locator('.bc > *').allTextContents(),
      ['This PC', ...pieces.flatMap((p) => ['›', p])]);
    assert.deepEqual(await page.locator('.bc button').evaluateAll((els) => els.map((e) => e.dataset.dir)),
      ['', ...pieces.slice(0, -1).map((_, n) => '/' + pieces.slice(0, n + 1).join('/'))]);
    assert.equal(await page.locator('.bc b').textContent(), 'docs');
    assert.deepEqual(await rows(page), [
      ['This folder', '2 files', true], ['Empty', '0 files', false], ['gone', '1 file', false],
      ['Inbox', '3 files', false], ['Files sent on WhatsApp / Telegram', 'Not yet filed · 4 files', false],
    ]);
    assert.equal(await page.locator('.opt .path').textContent(), docs);
    assert.equal(await page.locator('.opt', { hasText: 'Inbox' }).getAttribute('title'), 'Double-click to open');
    // The radio marks are pictures: no control stands inside a row's button.
    assert.equal(await page.locator('.opt .pick :is(input, button, [tabindex])').count(), 0);
    assert.equal(await scanButton(page).textContent(), 'Scan 2 files →');

    // A click on a row picks it; "Open ›" opens a folder without picking it.
    await page.locator('.opt', { hasText: 'Inbox' }).click();
    assert.equal(await scanButton(page).textContent(), 'Scan 3 files →');
    await page.locator('.opt', { hasText: 'Empty' }).locator('[data-open-btn]').click();
    await page.locator('.bc b', { hasText: 'Empty' }).waitFor();
    assert.equal(await page.locator('.panel .none').textContent(), 'No folders inside.');
    assert.deepEqual((await rows(page)).map((r) => r[2]), [false, false], 'Inbox stays picked, out of sight');
    assert.equal(await scanButton(page).textContent(), 'Scan →');
    assert.equal(await scanButton(page).isEnabled(), true);

    // Back through the breadcrumb; a double-click opens a folder.
    await page.locator('.bc button', { hasText: 'docs' }).click();
    await page.locator('.bc b', { hasText: 'docs' }).waitFor();
    assert.equal(await scanButton(page).textContent(), 'Scan 3 files →');
    await page.locator('.opt', { hasText: 'Inbox' }).dblclick();
    await page.locator('.bc b', { hasText: 'Inbox' }).waitFor();
    assert.deepEqual(await rows(page), [
      ['This folder', '3 files', true], ['Old', '0 files', false],
      ['Files sent on WhatsApp / Telegram', 'Not yet filed · 4 files', false],
    ]);

    // From the keyboard: Enter on a row picks it, Tab goes on to its own
    // "Open ›", and Enter there goes down into the folder.
    await page.locator('.bc button', { hasText: 'docs' }).click();
    await page.locator('.bc b', { hasText: 'docs' }).waitFor();
    await page.locator('.opt', { hasText: 'Empty' }).locator('.pick').focus();
    await page.keyboard.press('Enter');
    assert.equal(await scanButton(page).textContent(), 'Scan 0 files →');
    assert.equal(await page.locator('.opt', { hasText: 'Empty' }).locator('.pick').getAttribute('aria-pressed'), 'true');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Open Empty');
    await page.keyboard.press('Enter');
    await page.locator('.bc b', { hasText: 'Empty' }).waitFor();
    assert.equal(await page.locator('button button').count(), 0, 'no button inside a button');

    // A folder that vanished since it was listed: the message, and the chooser stays.
    await page.locator('.bc button', { hasText: 'docs' }).click();
    await page.locator('.bc b', { hasText: 'docs' }).waitFor();
    rmSync(join(docs, 'gone'), { recursive: true });
    await page.locator('.opt', { hasText: 'gone' }).locator('[data-open-btn]').click();
    assert.equal(await toastText(page), 'This folder cannot be opened.');
    assert.equal(await page.locator('.bc b').textContent(), 'docs');
    assert.equal(await page.locator('.opt', { hasText: 'gone' }).count(), 1);

    await page.locator('[data-act=cancel-choose]').click();
    await page.locator('.center h1', { hasText: 'Vintor Folder Organizer' }).waitFor();
    assert.deepEqual(scriptErrors(h), []);
  } finally {
    await h.stop();
  }
});

test('scan: progress of the demo documents, cancel, the list, a last folder that is gone', async () => {
  const h = await start();
  const { page } = h;
  try {
    const demo = join(h.dir, 'demo');
    cpSync(DEMO, demo, { recursive: true });
    await pairAndOpen(h);
    const scans = [];
    page.on('request', (r) => { if (r.url().endsWith('/api/scan')) scans.push(r.postDataJSON()); });

    await page.route('**/api/pick', (r) => r.fulfill({ json: { path: h.dir } }));
    await page.locator('[data-act=choose]').click();
    await page.locator('.choose').waitFor();
    await page.locator('[data-act=browse]').click();
    await page.locator('.opt', { hasText: 'demo' }).click();
    assert.equal(await scanButton(page).textContent(), 'Scan 8 files →');

    // The third suggestion hangs, so the screen holds still at 2 of 8.
    await h.sim('/_sim/fault', { path: '/api/organizer/suggest', times: 2, delay_ms: 1 });
    await h.sim('/_sim/fault', { path: '/api/organizer/suggest', delay_ms: 5000 });
    const stateTags = [];  // the tag of each snapshot the page was sent
    page.on('response', (r) => {
      if (r.url().endsWith('/api/state') && r.status() === 200) stateTags.push(r.headers().etag);
    });
    await scanButton(page).click();
    await page.locator('#scan').waitFor();
    assert.deepEqual(scans, [{ folder: demo, received: false }]);
    await page.locator('#scan p', { hasText: '2 of 8' }).waitFor();
    // Nothing changes while the third file is read: the poll sends the tag of
    // the snapshot it holds, gets no body back, and the screen stays.
    const unchanged = await page.waitForResponse((r) => r.url().endsWith('/api/state') && r.status() === 304);
    assert.equal(unchanged.request().headers()['if-none-match'], stateTags.at(-1));
    await page.waitForResponse((r) => r.url().endsWith('/api/state'));
    assert.equal(await page.locator('#scan h1').textContent(), '✨ AI is reading your files…');
    assert.equal(await page.locator('#scan p').textContent(),
      "2 of 8 files read by AI. We'll show you everything before moving.");
    assert.equal(await page.locator('#scan .prog .i').evaluate((e) => e.style.width), '25%');
    assert.deepEqual(await page.locator('#scan .r').evaluateAll((els) => els.map((e) => e.innerText.split('\n'))), [
      ['ANK invoice 2024-05-12.pdf', 'Invoice · Ankit Traders'],
      ['Banerjee Exports ledger 2024-25.csv', 'Banerjee Exports'],
      ['GUP gstr3b 2024-10-20.png', 'reading…'],
    ]);
    assert.equal(await page.locator('.nav button.on').textContent(), 'Files to sort');
    // One poll at a time, however often it is asked for: about one state
    // request per 700 ms.
    const polls = [];
    const onState = (r) => { if (r.url().endsWith('/api/state')) polls.push(Date.now()); };
    page.on('request', onState);
    await page.evaluate(async () => {
      const { startPoll } = await import('/ui/js/render.js');
      startPoll(); startPoll(); startPoll();
    });
    await page.waitForTimeout(1500);
    page.off('request', onState);
    assert.ok(polls.length >= 1 && polls.length <= 3, `${polls.length} state requests in 1.5 s`);

    // Cancel: the file in flight is finished, the rest are left unread.
    await page.locator('[data-act=cancel-scan]').click();
    await page.locator('.review .crumb', { hasText: '8 files' }).waitFor();
    let state = await h.api('GET', '/api/state');
    assert.deepEqual([state.busy, state.done, state.total], ['', 3, 8]);
    const suggests = async () => (await h.sim('/_sim/requests')).requests
      .filter((r) => r.path === '/api/organizer/suggest').length;
    assert.equal(await suggests(), 3);

    // Scan again: the last four read and the one being read.
    await h.sim('/_sim/fault', { path: '/api/organizer/suggest', times: 7, delay_ms: 1 });
    await h.sim('/_sim/fault', { path: '/api/organizer/suggest', delay_ms: 2000 });
    await page.locator('[data-act=rescan]').click();
    await page.locator('#scan p', { hasText: '7 of 8' }).waitFor();
    assert.equal(await page.locator('#scan .prog .i').evaluate((e) => e.style.width), '88%');
    assert.deepEqual(await page.locator('#scan .r').evaluateAll((els) => els.map((e) => e.innerText.split('\n'))), [
      ['Iyer Consultants form 16 2024.txt', 'Income tax return · Iyer Consultants'],
      ['Kapoor Motors payslip 2025-02-28.docx', 'Salary slip · Kapoor Motors'],
      ['Rao Pharma receipt.pdf', 'Receipt · Rao Pharma'],
      ['scan 0042.png', 'not found'],
      ['Sharma Textiles bank statement 2025-01.pdf', 'reading…'],
    ]);
    await page.locator('.review .crumb', { hasText: '8 files' }).waitFor();
    state = await h.api('GET', '/api/state');
    assert.deepEqual([state.busy, state.done, state.last_folder], ['', 8, demo]);
    assert.deepEqual(scans, [{ folder: demo, received: false }, { folder: demo, received: false }]);

    // The last folder is gone: the message, and the chooser opens at the drives.
    rmSync(demo, { recursive: true });
    await page.locator('[data-act=choose]').click();
    assert.equal(await toastText(page), 'This folder cannot be opened.');
    await page.locator('.choose').waitFor();
    assert.equal(await page.locator('.bc').count(), 0);
    // The pick is kept; scanning it now fails with the reason and the chooser stays.
    await scanButton(page).click();
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('This folder cannot be opened: '));
    assert.equal(await page.locator('.choose').count(), 1);
    assert.deepEqual(scriptErrors(h), []);
  } finally {
    await h.stop();
  }
});

test('chooser: a network share is the top piece of the breadcrumb, whole', async () => {
  const h = await start();
  const { page } = h;
  try {
    await pairAndOpen(h);
    // The answers of the Windows build for a folder on a share: the share is
    // a root, so nothing is above it but the drives.
    const share = '\\\\fileserver\\docs', clients = share + '\\Clients';
    await page.route('**/api/pick', (r) => r.fulfill({ json: { path: clients + '\\Ann' } }));
    await page.route('**/api/dirs?*', (r) => {
      const path = new URL(r.request().url()).searchParams.get('path');
      r.fulfill({ json: { path, parent: path === share ? '' : share, dirs: [], files: 0 } });
    });
    await page.locator('[data-act=choose]').click();
    await page.locator('[data-act=browse]').click();
    await page.locator('.bc b', { hasText: 'Ann' }).waitFor();
    assert.deepEqual(await page.locator('.bc > *').allTextContents(),
      ['This PC', '›', share, '›', 'Clients', '›', 'Ann']);
    assert.deepEqual(await page.locator('.bc button').evaluateAll((els) => els.map((e) => e.dataset.dir)),
      ['', share, clients]);
    await page.locator('.bc button', { hasText: 'fileserver' }).click();
    await page.locator('.bc b', { hasText: share }).waitFor();
    assert.deepEqual(await page.locator('.bc > *').allTextContents(), ['This PC', '›', share]);
    assert.deepEqual(scriptErrors(h), []);
  } finally {
    await h.stop();
  }
});
