// The page skeleton in a real browser: the key is written in, the script and
// style sheet load under nosniff and the content policy, the state is fetched.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { start, ORIGIN } from './harness.mjs';

test('the page loads its script, style and state without errors', async () => {
  const h = await start();
  try {
    const stateCalls = [];
    h.page.on('request', (r) => { if (r.url().includes('/api/state')) stateCalls.push(r.headers()['x-key']); });
    const modules = new Set();
    h.page.on('request', (r) => { if (/\/ui\/.*\.js$/.test(r.url())) modules.add(r.url()); });
    await h.page.goto(ORIGIN + '/');
    assert.equal(await h.page.title(), 'Vintor Folder Organizer');
    const key = await h.page.getAttribute('meta[name="k"]', 'content');
    assert.match(key, /^[0-9a-f]{32}$/);
    await h.page.waitForFunction(() => !document.getElementById('root').textContent.includes('Starting'));
    assert.deepEqual(stateCalls, [key], 'one state request, carrying the key');
    // Every module of the page is named in the head, so that the browser asks
    // for all of them at once; a new module left out of the list shows here.
    const preloaded = await h.page.$$eval('link[rel=modulepreload]', (ls) => ls.map((l) => l.href));
    assert.deepEqual([...modules].sort(), [...new Set(preloaded)].sort());
    assert.equal(await h.page.locator('.tb b').textContent(), 'Vintor Folder Organizer');
    // The style sheet applied: app.css gives the title bar a layout of its own.
    const display = await h.page.$eval('.tb', (e) => getComputedStyle(e).display);
    assert.equal(display, 'flex');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.stop();
  }
});
