// The pairing screen and the start screen in a real browser, against the real
// organizer and the service simulator.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { start, ORIGIN } from './harness.mjs';

const toastText = (page) => page.locator('#toast:not([hidden])').textContent();

// Failed requests log a line of their own in the console; only script errors count.
const scriptErrors = (h) => h.errors.filter((e) => !e.startsWith('Failed to load resource'));

test('pairing: no state, a wrong code as typed, a broken answer, then a good code', async () => {
  const h = await start();
  const { page } = h;
  try {
    // The state route unreachable at start: the pairing screen carries the browser's text.
    await page.route('**/api/state', (r) => r.abort());
    await page.goto(ORIGIN + '/');
    await page.locator('.pair .err').waitFor();
    assert.match(await page.locator('.pair .err').textContent(), /fetch/i);
    await page.unroute('**/api/state');
    await page.reload();
    await page.locator('#pair-form').waitFor();
    assert.equal(await page.locator('.pair .err').count(), 0);

    assert.equal(await page.locator('.pair h1').textContent(), 'Connect this computer');
    assert.equal(await page.locator('.pair p').textContent(),
      'In the Pellaro panel open Settings → Vintor Folder Organizer, press Connect a computer and type the code here.');
    const field = page.locator('#pair-form input');
    assert.deepEqual(await field.evaluate((e) => [e.placeholder, e.maxLength, e.autocomplete,
      document.activeElement === e, getComputedStyle(e).textTransform]),
    ['ABCD-EFGH', 12, 'off', true, 'uppercase']);

    // A wrong code typed in lower case goes out exactly as typed; the service's
    // message shows and the screen stays with the code in the field.
    const sent = [];
    page.on('request', (r) => { if (r.url().endsWith('/api/pair')) sent.push(r.postDataJSON()); });
    await page.keyboard.type('ab12-cd');
    await page.keyboard.press('Enter');
    // Said beside the field, which is marked as what to fix.
    await page.locator('#pair-err:not([hidden])').waitFor();
    assert.equal(await page.locator('#pair-err').textContent(), 'This pairing code is not valid. Make a new one in Pellaro.');
    assert.equal(await field.getAttribute('aria-invalid'), 'true');
    assert.equal(await field.getAttribute('aria-describedby'), 'pair-err');
    assert.equal(await page.locator('#live').textContent(), 'This pairing code is not valid. Make a new one in Pellaro.');
    assert.deepEqual(sent, [{ code: 'ab12-cd' }]);
    assert.equal(await field.inputValue(), 'ab12-cd');
    assert.equal(await field.evaluate((e) => e === document.activeElement), true, 'the focus is back on the code');
    assert.equal(await page.getByLabel('Pairing code').count(), 1);
    assert.equal(await page.locator('.tb #tb-biz').textContent(), '');

    // An answer that is not JSON fails with its status.
    await page.route('**/api/pair', (r) => r.fulfill({ status: 500, contentType: 'text/plain', body: 'oops' }));
    await page.locator('#pair-form button').click();
    await page.waitForFunction(() => document.getElementById('pair-err').textContent === 'Error 500');
    await page.unroute('**/api/pair');
    assert.equal(await page.locator('#pair-form').count(), 1);

    await field.fill('482913');
    await page.locator('#pair-form button').click();
    await page.locator('[data-act=choose]').waitFor();
    assert.equal(await toastText(page), 'Connected to Mehta & Co');
    assert.equal(await page.locator('.tb #tb-biz').textContent(), '· Mehta & Co');
    assert.equal(await page.locator('.center h1').textContent(), 'Vintor Folder Organizer');
    const box = page.locator('.center .box').first();
    assert.equal(await box.locator('b').textContent(), 'Mehta Google Drive');
    assert.equal(await box.locator('.plogo').getAttribute('src'), '/ui/img/brand-gdrive.svg');
    assert.equal(await page.locator('.box.ai .on-pill').textContent(), 'On');
    assert.equal(await page.locator('.box.ai .muted').last().textContent(), '3 of 500 files this month');
    assert.equal(await page.locator('[data-act=choose]').isEnabled(), true);
    assert.equal(await page.locator('.nav button.on').textContent(), 'Files to sort');
    assert.equal(await page.locator('.nav [aria-current=page]').textContent(), 'Files to sort');
    assert.equal(await page.locator('.nav .place span').textContent(), 'Mehta Google Drive');
    assert.deepEqual(scriptErrors(h), []);
  } finally {
    await h.stop();
  }
});

test('start screen: the place and the AI box follow the account status', async () => {
  const h = await start();
  const { page } = h;
  try {
    // Paired, but the status cannot be fetched: the screen says why instead
    // of claiming that no place is set.
    await h.sim('/_sim/fault', { path: '/api/organizer/status', times: 0, status: 503, error: 'Pellaro is resting.' });
    const business = 'Lakshminarayanan Venkataraman Chartered Accountants & Tax Consultants of Greater Chennai';
    await h.sim('/_sim/account', { business });
    await h.api('POST', '/api/pair', { code: '735102' });
    await page.goto(ORIGIN + '/');
    await page.locator('[data-act=choose]').waitFor();
    // A long business name stays on one line of the title bar, cut with an ellipsis.
    await page.setViewportSize({ width: 900, height: 700 });
    const biz = page.locator('#tb-biz');
    assert.equal(await biz.textContent(), '· ' + business);
    assert.deepEqual(await biz.evaluate((e) => [getComputedStyle(e).textOverflow, e.scrollWidth > e.clientWidth,
      e.getBoundingClientRect().height < 30, document.querySelector('.tb').getBoundingClientRect().height]),
    ['ellipsis', true, true, 40]);
    // A narrow window has no navigation column.
    assert.equal(await page.locator('.nav').isVisible(), true);
    await page.setViewportSize({ width: 800, height: 700 });
    assert.equal(await page.locator('.nav').isVisible(), false);
    await page.setViewportSize({ width: 1280, height: 800 });
    assert.equal(await page.locator('.center .err').textContent(), 'Pellaro is resting.');
    assert.equal(await page.locator('[data-act=choose]').isDisabled(), true);
    assert.equal(await page.locator('.nav .muted').textContent(), 'Not connected');
    // "Try again" asks for the status once more.
    await page.locator('.center [data-act=refresh]').click();
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Pellaro is resting.' ||
      document.querySelector('.center .err')?.textContent === 'Pellaro is resting.');
    await h.sim('/_sim/faults/clear', {});
    await page.locator('.center [data-act=refresh]').click();
    await page.locator('.center .box b', { hasText: 'Mehta Google Drive' }).waitFor();
    assert.equal(await page.locator('[data-act=refresh]').count(), 0);

    const big = { available: true, on: true, used: 100000, limit: 1000000 };
    const cases = [
      { name: 'a big allowance with en-IN grouping, a name with markup',
        account: { ai: big, place: { kind: 'onedrive', name: 'Books <b>& Co</b>' } },
        mark: ['on-pill', 'On'], right: '1,00,000 of 10,00,000 files this month',
        place: 'Books <b>& Co</b>', logo: '/ui/img/brand-onedrive.png' },
      { name: 'AI switched off, a server place',
        account: { ai: { on: false }, place: { kind: 'server', name: 'Office server' } },
        mark: ['off-pill', 'Off'], right: 'Turn it on in the panel: Settings → AI document recognition',
        place: 'Office server', logo: /^data:image\/svg\+xml,/ },
      { name: 'AI not offered but on: the usage still shows; an unknown kind',
        account: { ai: { available: false, on: true }, place: { kind: 'constructor', name: 'Archive' } },
        mark: ['off-pill', 'Not available'], right: '1,00,000 of 10,00,000 files this month',
        place: 'Archive', logo: '/ui/img/brand-storage.svg' },
      { name: 'no place', account: { place: null },
        mark: ['off-pill', 'Not available'], right: '1,00,000 of 10,00,000 files this month', place: null },
    ];
    for (const c of cases) {
      await h.sim('/_sim/account', c.account);
      await h.api('POST', '/api/refresh');
      await page.reload();
      await page.locator('[data-act=choose]').waitFor();
      assert.equal(await page.locator(`.box.ai .${c.mark[0]}`).textContent(), c.mark[1], c.name);
      assert.equal(await page.locator('.box.ai .muted').last().textContent(), c.right, c.name);
      const choose = page.locator('[data-act=choose]');
      if (c.place === null) {
        assert.equal(await page.locator('.center .err').textContent(),
          'Connect where your documents are kept first (panel: Settings → Documents are kept in).', c.name);
        assert.equal(await choose.isDisabled(), true, c.name);
        // Disabled, the primary button is pale with a grey label at full
        // opacity: white at half opacity on green could not be read.
        assert.deepEqual(await choose.evaluate((e) => [getComputedStyle(e).opacity, getComputedStyle(e).color]),
          ['1', 'rgb(75, 93, 95)'], c.name);
        assert.equal(await page.locator('.nav .muted').textContent(), 'Not connected', c.name);
        continue;
      }
      assert.equal(await choose.isEnabled(), true, c.name);
      assert.equal(await page.locator('.center .box b').first().textContent(), c.place, c.name);
      assert.equal(await page.locator('.nav .place span').textContent(), c.place, c.name);
      const logo = page.locator('.center .box .plogo');
      await page.waitForFunction(() => document.querySelector('.plogo').complete);
      const [src, width] = await logo.evaluate((e) => [e.getAttribute('src'), e.naturalWidth]);
      if (c.logo instanceof RegExp) assert.match(src, c.logo, c.name);
      else assert.equal(src, c.logo, c.name);
      assert.ok(width > 0, `${c.name}: the place picture loads`);
    }

    // Every place picture is built in, with its own type.
    for (const [file, type] of [['brand-gdrive.svg', 'image/svg+xml'], ['brand-storage.svg', 'image/svg+xml'],
      ['brand-onedrive.png', 'image/png'], ['brand-dropbox.svg', 'image/svg+xml'],
      ['brand-zoho.svg', 'image/svg+xml'], ['logo.svg', 'image/svg+xml']]) {
      const r = await fetch(`${ORIGIN}/ui/img/${file}`);
      assert.equal(r.status, 200, file);
      assert.equal(r.headers.get('content-type'), type, file);
    }
    assert.deepEqual(scriptErrors(h), []);
  } finally {
    await h.stop();
  }
});
