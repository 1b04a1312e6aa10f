// The review in the windows people have: a half screen of a laptop, and
// the app window on a 768 px screen. Real browser, real organizer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { start, uiTest, makeFolder, reviewOf, scriptErrors } from './harness.mjs';

const FILES = ['ANK invoice 2024-05-12.pdf', 'GUP gstr3b 2024-10-20.png', 'scan 0042.pdf'];

// The element is on screen and nothing covers its middle.
const inView = (loc) => loc.evaluate((e) => {
  const r = e.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return r.bottom <= innerHeight && r.right <= innerWidth && r.top >= 0 && !!hit && (hit === e || e.contains(hit));
});

test('layout: "Looks right ✓" and "Skip" stay in view at 1366×690, 1366×768 and 800×700', async () => {
  for (const [width, height] of [[1366, 690], [1366, 768], [800, 700]]) {
    const h = await start({ width, height });
    try {
      await reviewOf(h, makeFolder(join(h.dir, 'docs'), FILES));
      const { page } = h;
      // The file with a note, the longest pane there is.
      await page.locator('#area button.nm', { hasText: 'scan 0042.pdf' }).click();
      await page.locator('#pane .note').waitFor();
      for (const act of ['ok', 'skip']) {
        assert.equal(await inView(page.locator(`#pane [data-act=${act}]`)), true, `${act} at ${width}×${height}`);
      }
      // Scrolled to its top, the pane still shows them.
      await page.locator('#pane').evaluate((p) => { p.scrollTop = 0; });
      assert.equal(await inView(page.locator('#pane [data-act=ok]')), true);
      assert.deepEqual(scriptErrors(h), []);
    } finally {
      await h.stop();
    }
  }
});

uiTest('layout: at 800 px the side column gives way to a Go to menu in the title bar', { width: 800, height: 700 }, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), FILES));
  assert.equal(await page.locator('.nav').isVisible(), false);
  const go = page.locator('#tb-nav');
  assert.equal(await go.isVisible(), true);
  await go.click();
  const menu = page.locator('.tb .menu');
  assert.equal(await menu.getAttribute('role'), 'menu');
  assert.deepEqual(await menu.locator('[role=menuitemradio]').evaluateAll((els) => els.map((e) => [e.textContent, e.getAttribute('aria-checked')])),
    [['Files to sort', 'true'], ['Moved (Undo)', 'false'], ['History', 'false']]);
  assert.equal(await inView(menu.locator('[data-nav=history]')), true, 'the menu is inside the window');
  // From the keyboard: down to History, Enter.
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.locator('.page h1', { hasText: 'History' }).waitFor();
  assert.equal(await menu.count(), 0);
  await go.click();
  await page.locator('.tb .menu [data-nav=moved]').click();
  await page.locator('.page h1', { hasText: 'Moved (Undo)' }).waitFor();
  await go.click();
  await page.locator('.tb .menu [data-nav=files]').click();
  await page.locator('.review').waitFor();
});

uiTest('layout: a wide window keeps the side column and no Go to', { width: 1280, height: 800 }, async (h, page) => {
  await reviewOf(h, makeFolder(join(h.dir, 'docs'), FILES));
  assert.equal(await page.locator('.nav').isVisible(), true);
  assert.equal(await page.locator('#tb-nav').isVisible(), false);
});
