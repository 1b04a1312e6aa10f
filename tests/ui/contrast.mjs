// Contrast of text drawn over gradients, which axe cannot judge: the page is
// photographed with its text made transparent, and every pixel under a
// label's own box is measured against the label's colour.
import { inflateSync } from 'node:zlib';

// The pixels of an 8-bit, non-interlaced RGB or RGBA PNG (what Chromium's
// screenshots are), as { width, height, channels, data }.
export function decodePng(buf) {
  if (buf.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG');
  let width = 0, height = 0, type = 0;
  const idat = [];
  for (let at = 8; at < buf.length;) {
    const len = buf.readUInt32BE(at);
    const kind = buf.toString('latin1', at + 4, at + 8);
    const body = buf.subarray(at + 8, at + 8 + len);
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      type = body[9];
      if (body[8] !== 8 || body[12] !== 0 || (type !== 2 && type !== 6)) throw new Error('PNG kind not handled');
    } else if (kind === 'IDAT') idat.push(body);
    at += 12 + len;
  }
  const channels = type === 6 ? 4 : 3;
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const data = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = y * stride;
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? data[row + x - channels] : 0;
      const b = y > 0 ? data[row - stride + x] : 0;
      const c = x >= channels && y > 0 ? data[row - stride + x - channels] : 0;
      let v = src[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
      }
      data[row + x] = v & 255;
    }
  }
  return { width, height, channels, data };
}

function luminance([r, g, b]) {
  const lin = (v) => { const s = v / 255; return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function ratio(c1, c2) {
  const [a, b] = [luminance(c1), luminance(c2)].sort((x, y) => y - x);
  return (a + 0.05) / (b + 0.05);
}

// Every piece of visible text that stands on a gradient: its colour, the
// opacity it is drawn with, whether its control is disabled, and its boxes.
// Pictographs (emoji) are left out of the boxes: they keep their own colours.
function labelsOnGradients() {
  const clear = (c) => /rgba\(.*,\s*0\)$/.test(c) || c === 'transparent';
  const out = [];
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node; (node = walk.nextNode());) {
    const el = node.parentElement;
    if (!node.textContent.trim() || !el.checkVisibility({ visibilityProperty: true })) continue;
    let under = null;
    for (let a = el; a; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.backgroundImage.includes('linear-gradient')) { under = a; break; }
      if (!clear(s.backgroundColor)) break;
    }
    if (!under) continue;
    let opacity = 1;
    for (let a = el; a; a = a.parentElement) opacity *= Number(getComputedStyle(a).opacity);
    const clips = [];
    for (let a = el.parentElement; a; a = a.parentElement) if (getComputedStyle(a).overflow !== 'visible') clips.push(a);
    const boxes = [];
    const text = node.textContent;
    for (const m of text.matchAll(/[^\p{Extended_Pictographic}\uFE0F\s]+(\s+[^\p{Extended_Pictographic}\uFE0F\s]+)*/gu)) {
      const range = document.createRange();
      range.setStart(node, m.index);
      range.setEnd(node, m.index + m[0].length);
      for (const r of range.getClientRects()) {
        // Only what is on top where it is drawn: a label under the dialog's
        // overlay, or scrolled out of its box, is not what anyone reads.
        let [x0, y0, x1, y1] = [Math.max(r.left, 0), Math.max(r.top, 0), Math.min(r.right, innerWidth), Math.min(r.bottom, innerHeight)];
        for (const a of clips) {
          const c = a.getBoundingClientRect();
          [x0, y0, x1, y1] = [Math.max(x0, c.left), Math.max(y0, c.top), Math.min(x1, c.right), Math.min(y1, c.bottom)];
        }
        const x = x0, y = y0, w = x1 - x0, h = y1 - y0;
        if (w < 1 || h < 1) continue;
        const top = document.elementFromPoint(x + w / 2, y + h / 2);
        if (!top || !(top === el || el.contains(top) || top.contains(el))) continue;
        boxes.push({ x, y, w, h });
      }
    }
    if (!boxes.length) continue;
    out.push({
      text: text.trim(), color: getComputedStyle(el).color, opacity,
      disabled: !!el.closest(':disabled'), where: el.tagName.toLowerCase() + (el.className ? '.' + String(el.className).split(' ').join('.') : ''),
      boxes,
    });
  }
  return out;
}

const rgb = (css) => css.match(/[\d.]+/g).slice(0, 3).map(Number);

// The lowest contrast of each label on a gradient of the page as it stands:
// [{ text, where, disabled, lowest }].
export async function gradientLabels(page) {
  const labels = await page.evaluate(labelsOnGradients);
  if (!labels.length) return [];
  const hide = await page.addStyleTag({ content: '* { color: transparent !important; text-shadow: none !important; caret-color: transparent !important; }' });
  let shot;
  try {
    shot = decodePng(await page.screenshot({ scale: 'css', animations: 'disabled' }));
  } finally {
    await hide.evaluate((e) => e.remove());
  }
  return labels.map((l) => {
    const text = rgb(l.color);
    let lowest = Infinity;
    for (const b of l.boxes) {
      for (let y = Math.floor(b.y); y < Math.min(Math.ceil(b.y + b.h), shot.height); y++) {
        for (let x = Math.floor(b.x); x < Math.min(Math.ceil(b.x + b.w), shot.width); x++) {
          const at = (y * shot.width + x) * shot.channels;
          const bg = [shot.data[at], shot.data[at + 1], shot.data[at + 2]];
          // Text drawn at part opacity is taken as blended with what is under it.
          const fg = text.map((v, n) => l.opacity * v + (1 - l.opacity) * bg[n]);
          lowest = Math.min(lowest, ratio(fg, bg));
        }
      }
    }
    return { text: l.text, where: l.where, disabled: l.disabled, lowest };
  });
}
