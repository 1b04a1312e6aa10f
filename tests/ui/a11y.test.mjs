// Accessibility of every screen and dialog: axe (WCAG 2.0/2.1 A and AA and
// best practice) at every stop of the tour, where any finding fails (the
// moderate ones are the landmarks and headings that screen-reader users find
// their way by); and white text on the brand gradients, which axe cannot
// measure, read off the pixels under each label.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { start, uiTest } from './harness.mjs';
import { tour } from './tour.mjs';
import { gradientLabels } from './contrast.mjs';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'];

// axe's findings on the page as it stands, each as
// "rule (impact): element (what is wrong)".
async function axeFindings(page) {
  // Evaluated through the browser's debugging channel, which the page's
  // content policy does not govern (a script tag would be refused).
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE);
  const res = await page.evaluate((tags) => window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] }), TAGS);
  const out = [];
  for (const v of res.violations) {
    for (const n of v.nodes) out.push(`${v.id} (${v.impact}): ${n.target.join(' ')} (${n.failureSummary.replace(/\s+/g, ' ').trim()})`);
  }
  return out;
}

// Labels on a gradient below 4.5:1 (3:1 for a disabled control, which only
// has to read as there and off).
function gradientFindings(labels) {
  return labels
    .filter((l) => l.lowest < (l.disabled ? 3 : 4.5))
    .map((l) => `white on gradient: ${l.where} "${l.text}" at ${l.lowest.toFixed(2)}:1`);
}

// States written without a value ("", "undefined") that axe lets pass but a
// screen reader cannot tell: a pressed state is "true" or "false".
const STATES = { 'aria-pressed': ['true', 'false', 'mixed'], 'aria-checked': ['true', 'false', 'mixed'],
  'aria-expanded': ['true', 'false'], 'aria-selected': ['true', 'false'] };
async function stateFindings(page) {
  return page.evaluate((states) => {
    const out = [];
    for (const [name, good] of Object.entries(states)) {
      for (const el of document.querySelectorAll(`[${name}]`)) {
        const v = el.getAttribute(name);
        if (!good.includes(v)) out.push(`${name}="${v}": ${el.outerHTML.slice(0, 120)}`);
      }
    }
    return out;
  }, STATES);
}

// One heading of the first level names each screen (axe asks for at least one).
async function headingFindings(page) {
  const n = await page.locator('h1').count();
  return n === 1 ? [] : [`${n} h1 headings instead of one`];
}

// Waits for transitions (a bar gliding, a picture zooming) to end, so that
// what is measured is what stays on screen.
const settle = (page) => page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));

uiTest('every screen and dialog: no axe finding, one h1, states true or false, white text on gradients at 4.5:1', {}, async (h, page) => {
  const found = [];
  let labels = 0;
  await tour(h, async (name) => {
    await settle(page);
    const onGradients = await gradientLabels(page);
    labels += onGradients.length;
    const findings = [...await axeFindings(page), ...await stateFindings(page), ...await headingFindings(page), ...gradientFindings(onGradients)];
    for (const f of findings) found.push(name + ': ' + f);
  });
  assert.deepEqual(found, []);
  assert.ok(labels > 20, 'the tour passed the labels on gradients');
});

// The two checks themselves, on small pages of their own: a check that found
// nothing anywhere would pass the tour as well.
test('the checks find what they are for', async () => {
  const h = await start();
  try {
    const btn = (style, text) => `<button style="border:0;padding:8px;font:700 14px sans-serif;${style}">${text}</button>`;
    const cases = [
      { body: btn('color:#fff;background:linear-gradient(120deg,#25d366,#128c7e)', 'Move 3 files'), below: 4.5 },
      { body: btn('color:#fff;background:linear-gradient(90deg,#075e54,#075e54 50%,#9fe3c0 50%)', 'Half pale'), below: 4.5 },
      { body: btn('color:#fff;background:linear-gradient(#075e54,#075e54)', 'Dark enough'), atLeast: 4.5 },
      { body: btn('color:#fff;opacity:0.5;background:linear-gradient(#075e54,#075e54)', 'Faded'), below: 4.5 },
      // The picture keeps its own colours and is not measured as text.
      { body: btn('color:#fff;background:linear-gradient(#075e54,#075e54)', '📁 Choose'), atLeast: 4.5 },
      // Under an opaque cover the label is not on screen at all.
      { body: btn('color:#fff;background:linear-gradient(#25d366,#25d366)', 'Covered') +
          '<div style="position:fixed;inset:0;background:#fff"></div>', none: true },
    ];
    for (const c of cases) {
      await h.page.setContent(`<!doctype html><html lang="en"><body>${c.body}</body></html>`);
      const got = await gradientLabels(h.page);
      if (c.none) {
        assert.deepEqual(got, [], c.body);
        continue;
      }
      assert.equal(got.length, 1, c.body);
      if (c.below) assert.ok(got[0].lowest < c.below, `${c.body}: ${got[0].lowest}`);
      if (c.atLeast) assert.ok(got[0].lowest >= c.atLeast, `${c.body}: ${got[0].lowest}`);
    }
    await h.page.setContent('<!doctype html><html lang="en"><title>t</title><main><h1>t</h1><p style="color:#aaa">pale</p><img src="x.png"></main></html>');
    const rules = (await axeFindings(h.page)).map((f) => f.split(':')[0]);
    assert.deepEqual([...new Set(rules)].sort(), ['color-contrast (serious)', 'image-alt (critical)']);
    await h.page.setContent('<button aria-pressed="">a</button><button aria-pressed="false">b</button><button aria-expanded="undefined">c</button>');
    assert.deepEqual((await stateFindings(h.page)).map((f) => f.split(':')[0]), ['aria-pressed=""', 'aria-expanded="undefined"']);
  } finally {
    await h.stop();
  }
});
