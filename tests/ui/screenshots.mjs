// Writes a picture of every screen and dialog into the folder given (default
// build/screenshots), against the real organizer and the service simulator:
// run by `make screenshots`. Not a test: it checks nothing.
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { start, closeBrowser } from './harness.mjs';
import { tour } from './tour.mjs';

const out = resolve(process.argv[2] || resolve(import.meta.dirname, '../../build/screenshots'));
mkdirSync(out, { recursive: true });

const h = await start();
try {
  await tour(h, async (name) => {
    await h.page.waitForTimeout(350);
    await h.page.screenshot({ path: join(out, name + '.png') });
    console.log('screenshots: ' + name + '.png');
  });
  if (h.errors.length) console.log('screenshots: page errors: ' + h.errors.join('; '));
} finally {
  await h.stop();
  await closeBrowser();
}
