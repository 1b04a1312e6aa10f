// First pages of PDFs in the icon views: drawn by the page's built-in pdf.js
// for the cards in view only; a PDF that cannot be drawn keeps its icon.
import { join } from 'node:path';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import assert from 'node:assert/strict';
import { uiTest, reviewOf, fileRequests, DEMO, ORIGIN } from './harness.mjs';

const PDF = readFileSync(join(DEMO, 'ANK invoice 2024-05-12.pdf'));

function pdfFolder(dir, good, broken) {
  mkdirSync(dir, { recursive: true });
  // Each its name after the end, so that no two are the same bytes.
  for (let n = 0; n < good; n++) {
    const name = `ANK invoice ${String(n).padStart(2, '0')}.pdf`;
    writeFileSync(join(dir, name), Buffer.concat([PDF, Buffer.from('\n% ' + name + '\n')]));
  }
  for (const name of broken) writeFileSync(join(dir, name), '%PDF-1.4\nnot a document at all\n');
  return dir;
}

const cardsInView = (page, sel) => page.locator('#area').evaluate((a, s) => {
  const box = a.getBoundingClientRect();
  return [...a.querySelectorAll('.card')].filter((c) => {
    const r = c.querySelector(s).getBoundingClientRect();
    return r.bottom > box.top && r.top < box.bottom;
  }).map((c) => c.dataset.sel);
}, sel);

uiTest('pdf first pages: drawn for the cards in view only, in large icons and tiles; a broken PDF keeps its icon', { width: 1400, height: 880 }, async (h, page) => {
  await reviewOf(h, pdfFolder(join(h.dir, 'pdfs'), 60, ['ANK broken 00.pdf']));
  const files = fileRequests(page);
  const pane = new Set(await page.locator('#pane [data-sel]').evaluateAll((els) => els.map((e) => e.dataset.sel)));
  await page.locator('[data-menu=view]').click();
  await page.locator('[data-view=large]').click();
  await page.locator('#area .thumb img.pdfp').first().waitFor();
  // Each picture is a page really drawn, at twice the card width, and not blank.
  const drawn = await page.locator('#area .thumb img.pdfp').first().evaluate(async (img) => {
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const px = g.getImageData(0, 0, c.width, c.height).data;
    let dark = 0;
    for (let n = 0; n < px.length; n += 4) if (px[n + 3] > 0 && px[n] < 128) dark++;
    return { w: img.naturalWidth, h: img.naturalHeight, dark, src: img.src };
  });
  assert.ok(drawn.w === 480 && drawn.h > 100, JSON.stringify(drawn));
  assert.ok(drawn.dark > 20, `a page with text on it: ${drawn.dark} dark pixels`);
  assert.match(drawn.src, /^blob:/);

  const inView = new Set(await cardsInView(page, '.thumb'));
  await page.waitForFunction((n) => document.querySelectorAll('#area .fpage.drawn, #area .fpage.nopage').length >= n, inView.size);
  const fetched = new Set(files.filter((id) => !pane.has(id)));
  assert.ok(fetched.size > 0, 'first pages fetched');
  for (const id of fetched) assert.ok(inView.has(id), `${id} fetched while not in view`);
  assert.ok(fetched.size < 40, `${fetched.size} of 61 PDFs fetched`);

  // The broken one, whichever line it stands on, is fetched once seen and keeps its icon.
  const broken = page.locator('#area .card', { hasText: 'ANK broken 00.pdf' });
  await broken.scrollIntoViewIfNeeded();
  await broken.locator('.fpage.nopage').waitFor();
  assert.equal(await broken.locator('img').count(), 0);
  assert.equal(await broken.locator('.fi').textContent(), 'pdf');

  // Tiles: the small picture beside the name, the pages drawn once not fetched again.
  const before = files.length;
  await page.locator('[data-menu=view]').click();
  await page.locator('[data-view=tiles]').click();
  await page.locator('#area').evaluate((a) => { a.scrollTop = 0; });
  await page.locator('#area .tile .tpic img.pdfp').first().waitFor();
  const again = files.slice(before).filter((id) => fetched.has(id));
  assert.deepEqual(again, [], 'a page drawn once is not fetched again');
});

uiTest('pdf first pages: the built-in scripts come gzip-compressed, under the page policy', {}, async (h, page) => {
  await reviewOf(h, pdfFolder(join(h.dir, 'pdfs'), 1, []));
  const gz = await fetch(ORIGIN + '/ui/pdfjs/pdf.worker.min.mjs', { headers: { 'Accept-Encoding': 'gzip' } });
  assert.equal(gz.status, 200);
  assert.equal(gz.headers.get('content-type'), 'text/javascript; charset=utf-8');
  assert.ok((await gz.text()).length > 100000, 'the worker arrives whole, unpacked');
  const plain = await fetch(ORIGIN + '/ui/pdfjs/pdf.min.mjs', { headers: { 'Accept-Encoding': 'identity' } });
  assert.equal(plain.status, 406);
  const policy = [];
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) policy.push(m.text()); });
  await page.locator('[data-menu=view]').click();
  await page.locator('[data-view=large]').click();
  await page.locator('#area .thumb img.pdfp').waitFor();
  assert.deepEqual(policy, []);
});
