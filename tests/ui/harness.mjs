// Starts the real organizer and the service simulator for a browser test, and
// a headless Chromium driven by Playwright.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { createServer } from 'node:net';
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

export async function start() {
  const dir = mkdtempSync(join(tmpdir(), 'vintor-ui-'));
  const { sim, url } = await startSim(dir);
  await waitPortBindable();
  const app = spawn(join(build, 'vintor-organizer'), [], {
    stdio: 'ignore',
    env: {
      ...process.env,
      VINTOR_ORGANIZER_HOME: join(dir, 'home'),
      VINTOR_ORGANIZER_KEYFILE: join(dir, 'token.key'),
      VINTOR_ORGANIZER_NO_WINDOW: '1',
      PELLARO_SERVER: url,
    },
  });
  await waitForServer();
  const browser = await chromium.launch({
    executablePath: findChromium(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage();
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
    async stop() {
      await browser.close();
      app.kill('SIGKILL');
      sim.kill('SIGKILL');
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
