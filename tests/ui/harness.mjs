// Starts the real organizer and the service simulator for a browser test, and
// a headless Chromium driven by Playwright.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { createServer } from 'node:net';
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const root = resolve(import.meta.dirname, '..', '..');
const build = resolve(root, process.env.VINTOR_BUILD || 'build');
export const ORIGIN = 'http://127.0.0.1:47322';

function findChromium() {
  if (process.env.CHROMIUM && existsSync(process.env.CHROMIUM)) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('which', [name]).toString().trim();
    } catch { /* next */ }
  }
  throw new Error('no chromium on PATH');
}

async function startSim(dir) {
  const sim = spawn(join(build, 'pellaro-sim'), [
    '--port', '0',
    '--fixture', join(root, 'tools/pellaro-sim/fixtures/sample.json'),
    '--place', join(dir, 'place'), '--bin', join(dir, 'bin'),
  ], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: sim.stdout });
  const url = await new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error('simulator did not start')), 10000);
    lines.on('line', (l) => {
      const m = l.match(/listening on (http:\/\/\S+)/);
      if (m) { clearTimeout(timer); ok(m[1]); }
    });
  });
  return { sim, url };
}

async function waitForServer() {
  for (let i = 0; i < 200; i++) {
    try {
      const r = await fetch(ORIGIN + '/');
      if (r.ok) return;
    } catch { /* not yet */ }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('organizer did not answer');
}

// An outgoing connection elsewhere may have been given 47322 as its local
// port; its TIME_WAIT keeps the port from being bound for up to a minute, and
// the organizer would take that for another instance and end.
async function waitPortBindable(ms = 90000) {
  const until = Date.now() + ms;
  for (;;) {
    const ok = await new Promise((done) => {
      const s = createServer();
      s.once('error', () => done(false));
      s.listen(47322, '127.0.0.1', () => s.close(() => done(true)));
    });
    if (ok) return;
    if (Date.now() > until) throw new Error('port 47322 stayed in use');
    await new Promise((r) => setTimeout(r, 200));
  }
}

// One browser per test file; each test gets a fresh organizer, simulator and
// browser context of its own.
let browserStarted = null;
function sharedBrowser() {
  if (!browserStarted) {
    browserStarted = chromium.launch({
      executablePath: findChromium(),
      args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
  }
  return browserStarted;
}
export async function closeBrowser() {
  if (browserStarted) await (await browserStarted).close();
  browserStarted = null;
}
// Under node's test runner the browser closes after the file's last test;
// other users (the benchmark, the screenshots) close it themselves.
if (process.env.NODE_TEST_CONTEXT) after(closeBrowser);

export async function start({ width = 1280, height = 800 } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'vintor-ui-'));
  mkdirSync(join(dir, 'Documents'));
  mkdirSync(join(dir, 'bin'));
  const { sim, url } = await startSim(dir);
  await waitPortBindable();
  // The organizer on this test's folders: the program users get, or the
  // test build with its kill points and extra settings.
  const organizer = (program = 'vintor-organizer', extra = {}) => spawn(join(build, program), [], {
    stdio: 'ignore',
    env: {
      ...process.env,
      VINTOR_ORGANIZER_HOME: join(dir, 'home'),
      VINTOR_ORGANIZER_KEYFILE: join(dir, 'token.key'),
      VINTOR_ORGANIZER_NO_WINDOW: '1',
      PELLARO_SERVER: url,
      // Reports go into a Documents folder of the test's own, and a test can
      // put a fake save dialog into bin, which is searched first.
      XDG_DOCUMENTS_DIR: join(dir, 'Documents'),
      PATH: join(dir, 'bin') + ':' + (process.env.PATH || ''),
      ...extra,
    },
  });
  let app = organizer();
  await waitForServer();
  const context = await (await sharedBrowser()).newContext({ viewport: { width, height } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  return {
    page, errors, simUrl: url, dir,
    // An admin request to the simulator (POST with a body, else GET).
    async sim(path, body) {
      const r = await fetch(url + path, body === undefined ? {} : {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
      });
      if (!r.ok) throw new Error(`simulator ${path} answered ${r.status}`);
      return r.json();
    },
    // A request to the organizer's own API, with the key of its page.
    async api(method, path, body) {
      const key = (await (await fetch(ORIGIN + '/')).text()).match(/name="k" content="([0-9a-f]{32})"/)[1];
      const opt = { method, headers: { 'X-Key': key } };
      if (body !== undefined) {
        opt.headers['Content-Type'] = 'application/json';
        opt.body = JSON.stringify(body);
      }
      const r = await fetch(ORIGIN + path, opt);
      const data = await r.json();
      if (!r.ok) throw new Error(data.error || `organizer ${path} answered ${r.status}`);
      return data;
    },
    // Ends the organizer as a kill would (or waits for it to end by itself,
    // as the test build does at its kill point) and starts it again, the
    // program given with its settings; the page is not reloaded.
    async restart({ program, env, killed = true } = {}) {
      const ended = new Promise((r) => (app.exitCode !== null || app.signalCode !== null ? r() : app.once('exit', r)));
      if (killed) app.kill('SIGKILL');
      await ended;
      await waitPortBindable();
      app = organizer(program, env);
      await waitForServer();
    },
    async stop() {
      await context.close();
      app.kill('SIGKILL');
      sim.kill('SIGKILL');
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Failed requests log a line of their own in the console; only script errors count.
export const scriptErrors = (h) => h.errors.filter((e) => !e.startsWith('Failed to load resource'));

export const toastText = (page) => page.locator('#toast:not([hidden])').textContent();

export const DEMO = resolve(root, 'tools/pellaro-sim/fixtures/demo-documents');
const PNG = readFileSync(join(DEMO, 'GUP gstr3b 2024-10-20.png'));

// Files in a folder: a name ending in .png gets a real picture (its name
// after the picture's end, so that no two are the same bytes), any other an
// empty body (the simulator judges by the name).
export function makeFolder(dir, names) {
  mkdirSync(dir, { recursive: true });
  for (const n of names) writeFileSync(join(dir, n), n.toLowerCase().endsWith('.png') ? Buffer.concat([PNG, Buffer.from(n)]) : '');
  return dir;
}

// Pairs, scans the folder through the API until the scan is over (looking
// up to `polls` times, 50 ms apart), and opens the page on the review.
export async function reviewOf(h, dir, account, polls = 200) {
  await h.api('POST', '/api/pair', { code: '482913' });
  if (account) {
    await h.sim('/_sim/account', account);
    await h.api('POST', '/api/refresh');
  }
  await h.api('POST', '/api/scan', { folder: dir, received: false });
  for (let n = 0; n < polls && (await h.api('GET', '/api/state')).busy; n++) await new Promise((r) => setTimeout(r, 50));
  await h.page.goto(ORIGIN + '/');
  await h.page.locator('.review').waitFor();
}

// Every /file request the page makes from now on.
export function fileRequests(page) {
  const seen = [];
  page.on('request', (r) => { if (new URL(r.url()).pathname === '/file') seen.push(new URL(r.url()).searchParams.get('id')); });
  return seen;
}

// A test with a fresh organizer, simulator and page of its own, stopped
// whatever the test does; page errors fail it.
export function uiTest(name, options, fn) {
  test(name, async () => {
    const h = await start(options);
    try {
      await fn(h, h.page);
      assert.deepEqual(scriptErrors(h), [], 'script errors in the page');
    } finally {
      await h.stop();
    }
  });
}

// Presses a button of the review's toolbar, through its More menu when the
// window is too narrow for the button to stand in the row.
export async function press(page, selector) {
  const b = page.locator('.review .bar ' + selector).first();
  if (await b.isVisible()) return b.click();
  const text = (await b.textContent()).trim();
  await page.locator('.review .bar [data-menu=more]').click();
  await page.locator('#menu-more [data-more]').filter({ hasText: new RegExp('^' + text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$') }).click();
}
