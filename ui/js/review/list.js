// The list of files in its five views, the bar for all ticked files over it,
// and the redraw that replaces only the rows whose markup changed.
import { html, plural } from '../html.js';
import { state, st, clientOf, typeOf, movable, viewSetting, doing } from '../state.js';
import { fileUrl } from '../api.js';
import { $ } from '../shell.js';
import { lazyPictures } from '../pictures.js';
import { conf, pill, hasPicture, hasFirstPage, fileIcon, goesTo, fyOptions, typeClient, groupName, dupLine, dupBadge, sentLine } from './item.js';
import { visible } from './order.js';
import { lockReview } from './lock.js';

const TICK = '<input type="checkbox"';

function tick(i) {
  return html`<input type="checkbox" data-check="${i.id}" aria-label="Move ${i.name}"${i.status === 'moved' ? html` disabled` : ''}>`;
}

// The name is the row's control for the keyboard: Tab reaches it, Enter
// shows the file in the pane; a click anywhere on the row does the same.
function nameButton(i) {
  return html`<button class="nm" data-sel="${i.id}" title="${i.name}">${i.name}</button>`;
}

function destination(i) {
  const to = i.status === 'moved' ? i.folder_path : goesTo(i);
  return to ? '→ ' + to : '→ Choose client and type';
}

function sent(i) {
  const line = sentLine(i);
  return line && html`<div class="sent muted">${line}</div>`;
}

function detailsRow(i) {
  const t = typeOf(i.type);
  const c = clientOf(i.client_id);
  const s = st();
  const year = i.fy ? 'FY ' + i.fy : (s && s.years ? '—' : '');
  return html`<div class="dr${i.status === 'moved' ? ' gone' : ''}" role="row" data-sel="${i.id}"><div role="cell">${tick(i)}</div>
    <div role="cell" class="fn">${fileIcon(i)}<div class="fx">${nameButton(i)}${sent(i)}<div class="to muted">${destination(i)}</div>${dupLine(i)}${
      i.error && html`<div class="ferr">${i.error}</div>`}</div></div>
    <div role="cell">${t ? t.label : '—'}</div>
    <div role="cell">${c ? html`${c.name} <span class="muted">${c.code}</span>` : '—'}${year && html`<div class="muted">${year}</div>`}</div>
    <div role="cell">${pill(conf(i))}</div></div>`;
}

function listRow(i) {
  const line = sentLine(i);
  return html`<div class="lrow" data-sel="${i.id}">${tick(i)}${fileIcon(i)}${nameButton(i)}${line && html`<span class="sent muted" title="${line}">${line}</span>`}${dupBadge(i)}${pill(conf(i))}</div>`;
}

// A PDF's icon stands in for its first page until that is drawn (or for
// good when it cannot be).
function firstPage(i, cls) {
  return hasFirstPage(i) ? html`<span class="${cls}" data-pdf="${fileUrl(i.id)}">${fileIcon(i)}</span>` : fileIcon(i);
}

function tileCard(i) {
  return html`<div class="card tile" data-sel="${i.id}">${tick(i)}${firstPage(i, 'tpic')}<div class="tx">
    ${nameButton(i)}${sent(i)}<div class="ty">${typeClient(i)}</div>${pill(conf(i))}${dupBadge(i)}</div></div>`;
}

// An image's own picture, or a PDF's first page, loads only once its card
// comes into view.
function iconCard(i) {
  const pic = hasPicture(i) ? html`<img alt="" data-src="${fileUrl(i.id)}">` : firstPage(i, 'fpage');
  return html`<div class="card" data-sel="${i.id}">${tick(i)}<div class="thumb">${pic}</div>
    ${nameButton(i)}${sent(i)}<div class="ty">${typeClient(i)}</div>${pill(conf(i))}${dupBadge(i)}</div>`;
}

const VIEWS = {
  details: { row: detailsRow, group: (name) => html`<div class="dr grp" role="row"><div role="cell">${name}</div></div>` },
  list: { row: listRow },
  tiles: { row: tileCard },
  large: { row: iconCard },
  medium: { row: iconCard },
};

export function viewOf() {
  const v = viewSetting('view');
  return Object.hasOwn(VIEWS, v) ? v : 'details';
}

// Each item's markup in a view, kept while the item, the view and the
// account status stay the same; a corrected item is a new object, so its
// markup is made again.
const rowMarkup = new WeakMap();

function rowOf(i, kind, view) {
  const s = state.S.status;
  const hit = rowMarkup.get(i);
  if (hit && hit.kind === kind && hit.status === s) return hit.markup;
  const markup = String(view.row(i));
  rowMarkup.set(i, { kind, status: s, markup });
  return markup;
}

// What the list area shows now, row by row: the key of each row, whether it
// is a group's header, and its markup, made only when the row is drawn. The
// tick and the selection are not in the markup; they are set on the drawn
// elements, so that a tick changes no markup at all.
function listRows(order) {
  const kind = viewOf();
  const view = VIEWS[kind];
  const group = view.group || ((name) => html`<div class="grp-h">${name}</div>`);
  const grouped = viewSetting('group');
  const out = [];
  let last = null;
  let headers = 0;
  for (const i of order) {
    if (grouped) {
      const g = groupName(i);
      if (g !== last) {
        out.push({ key: 'g' + headers++ + ':' + g, head: g, markup: null });
        last = g;
      }
    }
    out.push({ key: i.id, item: i, markup: null });
  }
  const markupOf = (r) => {
    if (r.markup === null) r.markup = r.item ? rowOf(r.item, kind, view) : String(group(r.head));
    return r.markup;
  };
  return { rows: out, markupOf };
}

// A list this long or shorter is drawn whole; a longer one only in the
// window around what is in view: the lines in view and a screen's height
// above and below, inside spacers of the height of the lines not drawn, so
// that the scroll bar and the scroll position are those of the whole list.
const WHOLE_UP_TO = 200;
const FIRST_LINES = 40;  // drawn to measure a view before its window is known

function container(area) {
  return $('.drows', area) || $('.grid', area);
}

// The list is drawn afresh next time (a new review screen).
export function forgetList() {
  state.drawn = { view: '', rows: [], els: [], first: 0, cols: 1, lines: [], from: 0, to: 0, sizes: null };
}

// The rows in lines as the view lays them out: a header on a line of its
// own, files `cols` to a line.
function linesOf(rows, cols) {
  const lines = [];
  let n = 0;
  while (n < rows.length) {
    let e = n + 1;
    if (!rows[n].head) while (e < rows.length && !rows[e].head && e - n < cols) e++;
    lines.push([n, e]);
    n = e;
  }
  return lines;
}

function columns(box) {
  if (box.classList.contains('drows')) return 1;
  return Math.max(1, getComputedStyle(box).gridTemplateColumns.split(' ').filter(Boolean).length);
}

// The height a line takes, the gap after it included: measured on the lines
// drawn, the same for every line of a kind.
function measure(box, drawn) {
  const gap = parseFloat(getComputedStyle(box).rowGap) || 0;
  const sizes = { row: 0, head: 0, gap };
  let rows = 0;
  let heads = 0;
  // Only lines on screen have their own height yet: the others stand at the
  // size the style sheet guesses for a line out of view.
  const area = $('#area').getBoundingClientRect();
  const shown = drawn.els.filter((el) => { const r = el.getBoundingClientRect(); return r.bottom > area.top && r.top < area.bottom; });
  const measured = shown.length ? shown : drawn.els;
  for (const el of measured) {
    const n = drawn.els.indexOf(el);
    const h = el.getBoundingClientRect().height + gap;
    if (drawn.rows[drawn.first + n].head) {
      sizes.head += h;
      heads++;
    } else {
      sizes.row += h;
      rows++;
    }
  }
  sizes.row = rows ? sizes.row / rows : 50;
  sizes.head = heads ? sizes.head / heads : sizes.row;
  return sizes;
}

function lineHeight(drawn, line) {
  return drawn.rows[line[0]].head ? drawn.sizes.head : drawn.sizes.row;
}

function spacer(height, grid) {
  const h = Math.max(0, height);
  return `<div class="pad" aria-hidden="true" style="height:${h}px${grid ? ';grid-column:1/-1' : ''}"></div>`;
}

// Draws lines [from, to) of the list, between the spacers. Ticks go straight
// into the markup, so a fresh window needs no pass over its boxes.
function drawLines(box, from, to) {
  const { drawn, checked } = state;
  const grid = !box.classList.contains('drows');
  const { lines, sizes } = drawn;
  let above = 0;
  let below = 0;
  if (sizes) {
    for (let n = 0; n < from; n++) above += lineHeight(drawn, lines[n]);
    for (let n = to; n < lines.length; n++) below += lineHeight(drawn, lines[n]);
  }
  const first = from < lines.length ? lines[from][0] : drawn.rows.length;
  const end = to > 0 ? lines[to - 1][1] : first;
  let body = '';
  for (let n = first; n < end; n++) {
    const r = drawn.rows[n];
    const m = drawn.markupOf(r);
    body += !r.head && checked.has(r.key) ? m.replace(TICK, TICK + ' checked') : m;
  }
  const focused = document.activeElement && box.contains(document.activeElement)
    ? document.activeElement.closest('[data-sel]') : null;
  const focusKey = focused && focused.getAttribute('data-sel');
  // A spacer of no lines is left out: in a grid even an empty one takes a gap.
  const gap = sizes ? sizes.gap : 0;
  box.innerHTML = (from > 0 ? spacer(above - gap, grid) : '') + body + (to < lines.length ? spacer(below - gap, grid) : '');
  drawn.els = [...box.children].filter((el) => !el.classList.contains('pad'));
  drawn.first = first;
  drawn.from = from;
  drawn.to = to;
  markList(true);
  if (focusKey) {
    const again = box.querySelector(`button.nm[data-sel="${CSS.escape(focusKey)}"]`);
    if (again) again.focus({ preventScroll: true });
  }
}

// The lines in view and `margin` screens above and below them, for the
// area's scroll position.
function windowAt(area, box, margin, scrollTop = area.scrollTop) {
  const { drawn } = state;
  const { lines } = drawn;
  // Where the list's first line starts within the area's scrolled content.
  const start = box.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop +
    (parseFloat(getComputedStyle(box).paddingTop) || 0);
  const screen = area.clientHeight || 800;
  const lo = scrollTop - start - margin * screen;
  const hi = scrollTop - start + (1 + margin) * screen;
  let y = 0;
  let from = 0;
  while (from < lines.length - 1 && y + lineHeight(drawn, lines[from]) <= lo) y += lineHeight(drawn, lines[from++]);
  let to = from;
  while (to < lines.length && y < hi) y += lineHeight(drawn, lines[to++]);
  return { from, to: Math.max(to, from + 1) };
}

function windowed() {
  return state.drawn.sizes !== null && state.drawn.lines.length > 0;
}

// Draws the window anew, a screen above and below what is in view, once the
// lines within half a screen of the view are no longer all drawn.
function followScroll(area) {
  if (!windowed() || !area.isConnected) return;
  const box = container(area);
  if (!box) return;
  if (remeasure(area, box)) return;
  const need = windowAt(area, box, 0.5);
  const { from, to } = state.drawn;
  if (need.from >= from && need.to <= to) return;
  const want = windowAt(area, box, 1);
  drawLines(box, want.from, want.to);
  lazyPictures(area);
}

// Lines change height after the first draw (the page's font arrives, the
// pane takes its width) and a grid its number of columns with the width:
// the lines and their heights are taken again from the lines on screen,
// and the window is drawn anew with spacers that fit. True when it was.
function remeasure(area, box) {
  const { drawn } = state;
  const cols = columns(box);
  const lines = cols === drawn.cols ? drawn.lines : linesOf(drawn.rows, cols);
  const sizes = measure(box, drawn);
  const same = lines === drawn.lines && Math.abs(sizes.row - drawn.sizes.row) < 0.5 && Math.abs(sizes.head - drawn.sizes.head) < 0.5;
  if (same) return false;
  const top = area.scrollTop;
  drawn.cols = cols;
  drawn.lines = lines;
  drawn.sizes = sizes;
  const want = windowAt(area, box, 1, top);
  drawLines(box, want.from, want.to);
  area.scrollTop = top;
  lazyPictures(area);
  return true;
}

let scrollPending = false;

function followSoon(area) {
  requestAnimationFrame(() => followScroll(area));
}

const resized = new ResizeObserver((entries) => {
  for (const e of entries) followSoon(e.target);
});

function onScroll(ev) {
  if (scrollPending) return;
  scrollPending = true;
  const area = ev.currentTarget;
  requestAnimationFrame(() => {
    scrollPending = false;
    followScroll(area);
  });
}

function fullDraw(area, view, list, top) {
  const { rows, markupOf } = list;
  state.drawn = { view, rows, markupOf, els: [], first: 0, cols: 1, lines: [], from: 0, to: 0, sizes: null };
  if (!rows.length) {
    area.innerHTML = html`<div class="muted empty">No files here.</div>`;
    return;
  }
  if (view === 'details') {
    // A table for screen readers, laid out as a grid of rows, so that rows
    // out of view need no layout.
    area.innerHTML = '<div class="det" role="table" aria-label="Files"><div class="dh" role="row"><div role="columnheader"><span class="vh">Move</span></div>' +
      '<div role="columnheader">Name</div><div role="columnheader">Type</div><div role="columnheader">Client · Year</div>' +
      '<div role="columnheader"><span class="vh">State</span></div></div><div class="drows" role="rowgroup"></div></div>';
  } else {
    area.innerHTML = '<div class="grid ' + view + '"></div>';
  }
  if (!area.dataset.follows) {
    area.addEventListener('scroll', onScroll, { passive: true });
    resized.observe(area);
    area.dataset.follows = '1';
  }
  const box = container(area);
  const { drawn } = state;
  drawn.cols = columns(box);
  drawn.lines = linesOf(rows, drawn.cols);
  if (rows.length <= WHOLE_UP_TO) {
    drawLines(box, 0, drawn.lines.length);
    area.scrollTop = top;
    return;
  }
  // The first lines are drawn to learn the heights of the lines; then the
  // window for the scroll position.
  drawLines(box, 0, Math.min(FIRST_LINES, drawn.lines.length));
  drawn.sizes = measure(box, drawn);
  const want = windowAt(area, box, 1, top);
  drawLines(box, want.from, want.to);
  area.scrollTop = top;
  followSoon(area);
  document.fonts.ready.then(() => followSoon(area));
}

function sameKeys(a, b) {
  if (a.length !== b.length) return false;
  for (let n = 0; n < a.length; n++) if (a[n].key !== b[n].key) return false;
  return true;
}

const maker = document.createElement('template');

// Redraws the list area. When the same rows stand in the same order, only
// the drawn rows whose markup changed are replaced; the scroll position stays
// either way.
export function renderList(order = visible()) {
  const area = $('#area');
  if (!area) return;
  const view = viewOf();
  const list = listRows(order);
  const { rows } = list;
  const top = area.scrollTop;
  const { drawn } = state;
  if (view === drawn.view && rows.length && sameKeys(rows, drawn.rows) && drawn.els.length && drawn.els[0].isConnected) {
    for (let n = 0; n < drawn.els.length; n++) {
      const k = drawn.first + n;
      const markup = list.markupOf(rows[k]);
      if (markup === drawn.rows[k].markup) continue;
      maker.innerHTML = markup;
      const el = maker.content.firstElementChild;
      drawn.els[n].replaceWith(el);
      drawn.els[n] = el;
    }
    // Rows not drawn keep no markup of the old list: theirs is made when drawn.
    drawn.rows = rows;
    drawn.markupOf = list.markupOf;
    markList();
  } else {
    fullDraw(area, view, list, top);
  }
  lazyPictures(area);
  lockReview();
}

// The ticks and the selected style of the drawn rows (the ticks not when
// they were drawn with them).
export function markList(ticked = false) {
  const { checked, sel, drawn } = state;
  const area = $('#area');
  if (!area) return;
  for (const el of area.querySelectorAll('[data-sel].on')) el.classList.remove('on');
  for (let n = 0; n < drawn.els.length; n++) if (drawn.rows[drawn.first + n].key === sel) drawn.els[n].classList.add('on');
  if (ticked) return;
  for (const box of area.querySelectorAll('[data-check]')) {
    const on = checked.has(box.getAttribute('data-check'));
    if (box.checked !== on) box.checked = on;
  }
}

// The drawn row of an item, or null (also when it is out of the window).
export function rowElement(id) {
  const { drawn } = state;
  for (let n = 0; n < drawn.els.length; n++) if (drawn.rows[drawn.first + n].key === id) return drawn.els[n];
  return null;
}

// Scrolls the list so that the item's row is in view, drawing the window
// around it first when it is not drawn.
export function showRow(id) {
  let el = rowElement(id);
  const area = $('#area');
  if (!el && area && windowed()) {
    const { drawn } = state;
    const at = drawn.rows.findIndex((r) => r.key === id);
    if (at === -1) return;
    const line = drawn.lines.findIndex(([a, b]) => at >= a && at < b);
    let y = 0;
    for (let n = 0; n < line; n++) y += lineHeight(drawn, drawn.lines[n]);
    const box = container(area);
    const start = box.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop;
    const h = lineHeight(drawn, drawn.lines[line]);
    area.scrollTop = start + y < area.scrollTop ? start + y : start + y + h - area.clientHeight;
    followScroll(area);
    el = rowElement(id);
  }
  if (el) el.scrollIntoView({ block: 'nearest' });
}

// ---- The bar for all ticked files ---------------------------------------------

function choice(member, label, list) {
  return html`<select class="field" data-bulk="${member}" aria-label="${label} of all ticked files"><option value="" selected disabled>${label}…</option>${
    list.map(([v, l]) => html`<option value="${v}">${l}</option>`)}</select>`;
}

export function bulkBar() {
  const s = st() || {};
  return html`<div class="bulk" id="bulk" role="group" aria-label="All ticked files" hidden><b id="bulk-n"></b>
    ${choice('client_id', 'Set client', (s.clients || []).map((c) => [c.id, c.name + ' · ' + c.code]))}
    ${choice('type', 'Set type', (s.types || []).map((t) => [t.code, t.label]))}
    ${s.years && choice('fy', 'Set year', fyOptions().map((y) => [y, 'FY ' + y]))}
    <span class="muted" id="bulk-msg" role="status"></span></div>`;
}

export function refreshBulk() {
  const bar = $('#bulk');
  if (!bar) return;
  $('#bulk-msg', bar).textContent = state.bulkText;
  // The count and the bar stay as they were while a change of them runs.
  if (doing('bulk')) {
    bar.hidden = false;
    return;
  }
  const n = movable().length;
  bar.hidden = n < 2;
  $('#bulk-n', bar).textContent = plural(n, 'file') + ' ticked';
}
