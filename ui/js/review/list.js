// The list of files in its five views: one component for all of them. Rows
// have the fixed height the style sheet gives their view (--row-h, --head-h),
// so the height of the whole list is known without drawing it and never
// jumps; only the rows around what is in view are in the page, each placed
// where it stands in the whole list, plus the selected row, which is always
// drawn so that the focus it may hold never falls out of the page. The list
// is one stop for Tab: the selected file's name takes it, the other names
// and the tick boxes are reached by the arrows and Space (see keys.js).
import { html, plural } from '../html.js';
import { state, st, clientOf, typeOf, movable, viewSetting, doing } from '../state.js';
import { fileUrl } from '../api.js';
import { $ } from '../shell.js';
import { lazyPictures } from '../pictures.js';
import { conf, pill, hasPicture, hasFirstPage, fileIcon, goesTo, fyOptions, typeClient, groupName, dupLine, dupBadge, sentLine, nameParts, dayOf, sizeOf } from './item.js';
import { visible } from './order.js';
import { lockReview } from './lock.js';

function tick(i) {
  return html`<input type="checkbox" tabindex="-1" data-check="${i.id}" aria-label="Move ${i.name}"${i.status === 'moved' ? html` disabled` : ''}>`;
}

// The name is the row's control for the keyboard. A long name is cut in its
// middle, where names of one folder tend to differ least, so that the end
// (a number, a date, the extension) stays; the tooltip has it whole.
export function nameButton(i) {
  const [head, tail] = nameParts(i.name);
  return html`<button class="nm" tabindex="-1" data-sel="${i.id}" title="${i.name}"><span class="nh">${head}</span><span class="nt">${tail}</span></button>`;
}

function destination(i) {
  const to = i.status === 'moved' ? i.folder_path : goesTo(i);
  return to ? '→ ' + to : '→ Choose client and type';
}

function sent(i, tag = 'div') {
  const line = sentLine(i);
  return line && (tag === 'span' ? html`<span class="sent muted">${line}</span>` : html`<div class="sent muted">${line}</div>`);
}

// One line under the name: what is wrong first, then where the file goes.
function subLine(i) {
  return html`<div class="sub1">${i.error && html`<span class="ferr">${i.error}</span>`}${dupLine(i, 'span')}${sent(i, 'span')}<span class="to muted">${destination(i)}</span></div>`;
}

function detailsRow(i) {
  const t = typeOf(i.type);
  const c = clientOf(i.client_id);
  const s = st();
  const year = i.fy ? 'FY ' + i.fy : (s && s.years ? '—' : '');
  return html`<div class="dr${i.status === 'moved' ? ' gone' : ''}" role="row" aria-selected="false" data-sel="${i.id}"><div role="gridcell">${tick(i)}</div>
    <div role="gridcell" class="fn">${fileIcon(i)}<div class="fx">${nameButton(i)}${subLine(i)}</div></div>
    <div role="gridcell">${t ? t.label : '—'}</div>
    <div role="gridcell" class="cy">${c ? html`${c.name} <span class="muted">${c.code}</span>` : '—'}${year && html`<div class="muted">${year}</div>`}</div>
    <div role="gridcell" class="dt">${dayOf(i)}</div><div role="gridcell" class="sz">${sizeOf(i)}</div>
    <div role="gridcell">${pill(conf(i), i, true)}</div></div>`;
}

function listRow(i) {
  const line = sentLine(i);
  return html`<div class="lrow" role="row" aria-selected="false" data-sel="${i.id}"><div role="gridcell" class="cc">${tick(i)}${fileIcon(i)}${nameButton(i)}${
    line && html`<span class="sent muted" title="${line}">${line}</span>`}${dupBadge(i)}${pill(conf(i), i)}</div></div>`;
}

// A PDF's icon stands in for its first page until that is drawn (or for
// good when it cannot be).
function firstPage(i, cls) {
  return hasFirstPage(i) ? html`<span class="${cls}" data-pdf="${fileUrl(i.id)}">${fileIcon(i)}</span>` : fileIcon(i);
}

function tileCard(i) {
  return html`<div class="card tile" role="row" aria-selected="false" data-sel="${i.id}"><div role="gridcell" class="cc">${tick(i)}${firstPage(i, 'tpic')}<div class="tx">
    ${nameButton(i)}${sent(i)}<div class="ty">${typeClient(i)}</div>${pill(conf(i), i)}${dupBadge(i)}</div></div></div>`;
}

// An image's own picture, or a PDF's first page, loads only once its card
// comes into view.
function iconCard(i) {
  const pic = hasPicture(i) ? html`<img alt="" data-src="${fileUrl(i.id)}">` : firstPage(i, 'fpage');
  return html`<div class="card" role="row" aria-selected="false" data-sel="${i.id}"><div role="gridcell" class="cc">${tick(i)}<div class="thumb">${pic}</div>
    ${nameButton(i)}${sent(i)}<div class="ty">${typeClient(i)}</div>${pill(conf(i), i)}${dupBadge(i)}</div></div>`;
}

const VIEWS = {
  details: { row: detailsRow, group: (name) => html`<div class="dr grp" role="row"><div role="gridcell">${name}</div></div>` },
  list: { row: listRow },
  tiles: { row: tileCard },
  large: { row: iconCard },
  medium: { row: iconCard },
};

const gridHead = (name) => html`<div class="grp-h" role="row"><div role="gridcell">${name}</div></div>`;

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

// What the list shows now, row by row: the key of each row (an item's id,
// or a group's header), the item, and its markup, made only when drawn.
function listRows(order) {
  const kind = viewOf();
  const view = VIEWS[kind];
  const grouped = viewSetting('group');
  const out = [];
  let last = null;
  let headers = 0;
  for (const i of order) {
    if (grouped) {
      const g = groupName(i);
      if (g !== last) {
        out.push({ key: 'g' + headers++ + ':' + g, head: g, item: null });
        last = g;
      }
    }
    out.push({ key: i.id, head: null, item: i });
  }
  const markupOf = (r) => (r.item ? rowOf(r.item, kind, view) : String((view.group || gridHead)(r.head)));
  return { kind, rows: out, markupOf };
}

// ---- The component's own state: what is laid out and what is drawn --------

function emptyList() {
  return {
    kind: '', rows: [], markupOf: null, index: new Map(), // key → row number
    geo: null, cols: 1, colW: 0, width: -1,
    lines: [], lineOf: null, tops: null, total: 0,
    drawn: new Map(), // row number → element
    from: 0, to: 0,   // the lines drawn
  };
}

let L = emptyList();

// The list is drawn afresh next time (a new review screen).
export function forgetList() {
  L = emptyList();
}

function box() {
  return $('#area .lv');
}

function rowsBox() {
  return $('#area .vrows');
}

// The sizes of the view, from the style sheet: one place says them.
function geometry(el) {
  const cs = getComputedStyle(el);
  const px = (name, d) => { const v = parseFloat(cs.getPropertyValue(name)); return Number.isFinite(v) ? v : d; };
  return { row: px('--row-h', 50), head: px('--head-h', 30), gapY: px('--gap-y', 0), gapX: px('--gap-x', 0), colMin: px('--col-min', 0), pad: px('--pad', 0) };
}

// The rows in lines as the view lays them out (a header on a line of its
// own, files `cols` to a line) and where each line starts.
function layout(width) {
  const g = L.geo;
  const inner = Math.max(0, width - 2 * g.pad);
  const cols = L.kind === 'details' ? 1 : Math.max(1, Math.floor((inner + g.gapX) / (g.colMin + g.gapX)));
  L.width = width;
  L.cols = cols;
  L.colW = cols === 1 ? inner : (inner - (cols - 1) * g.gapX) / cols;
  const { rows } = L;
  const lines = [];
  const lineOf = new Int32Array(rows.length);
  let n = 0;
  while (n < rows.length) {
    let e = n + 1;
    if (!rows[n].head) while (e < rows.length && !rows[e].head && e - n < cols) e++;
    for (let k = n; k < e; k++) lineOf[k] = lines.length;
    lines.push([n, e]);
    n = e;
  }
  const tops = new Float64Array(lines.length + 1);
  let y = g.pad;
  for (let k = 0; k < lines.length; k++) {
    tops[k] = y;
    y += (rows[lines[k][0]].head ? g.head : g.row) + g.gapY;
  }
  tops[lines.length] = y;
  L.lines = lines;
  L.lineOf = lineOf;
  L.tops = tops;
  L.total = lines.length ? y - g.gapY + g.pad : 0;
}

function place(el, r) {
  const g = L.geo;
  const line = L.lineOf[r];
  el.style.top = L.tops[line] + 'px';
  if (L.kind === 'details') return;
  const col = r - L.lines[line][0];
  el.style.left = g.pad + (L.rows[r].head ? 0 : col * (L.colW + g.gapX)) + 'px';
  el.style.width = (L.rows[r].head ? L.width - 2 * g.pad : L.colW) + 'px';
}

// The first line whose bottom is below y.
function lineAt(y) {
  let lo = 0;
  let hi = L.lines.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (L.tops[mid + 1] - L.geo.gapY <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// A list this short is drawn whole: it costs less than following the scroll.
const WHOLE_UP_TO = 200;

// The lines from `margin` screens above what is in view to `margin` below.
function windowAt(area, margin) {
  if (L.rows.length <= WHOLE_UP_TO) return { from: 0, to: L.lines.length };
  const rowsEl = rowsBox();
  const base = rowsEl ? rowsEl.offsetTop : 0;
  const screen = area.clientHeight || 800;
  const y0 = area.scrollTop - base - margin * screen;
  const y1 = area.scrollTop - base + (1 + margin) * screen;
  const from = lineAt(Math.max(0, y0));
  let to = lineAt(Math.max(0, y1));
  to = Math.min(L.lines.length, Math.max(to + 1, from + 1));
  return { from, to };
}

const maker = document.createElement('template');

function makeRows(numbers) {
  if (!numbers.length) return [];
  maker.innerHTML = numbers.map((r) => L.markupOf(L.rows[r])).join('');
  const els = [...maker.content.children];
  const offset = L.kind === 'details' ? 2 : 1;
  const { checked } = state;
  for (let k = 0; k < els.length; k++) {
    const r = numbers[k];
    const el = els[k];
    el.$row = r;
    el.setAttribute('aria-rowindex', r + offset);
    place(el, r);
    const box = L.rows[r].item && el.querySelector('[data-check]');
    if (box && checked.has(L.rows[r].key)) box.checked = true;
    if (L.rows[r].key === state.sel) markSelected(el, true);
  }
  return els;
}

function selectedRow() {
  const r = L.index.get(state.sel);
  return r === undefined ? -1 : r;
}

// Puts in the page the rows of lines [from, to) and the selected row, and
// takes out the others, without touching the rows that stay: an element
// taken out of the page and put back would lose the focus.
function drawWindow(from, to) {
  const rowsEl = rowsBox();
  if (!rowsEl) return;
  L.from = from;
  L.to = to;
  const a = from < L.lines.length ? L.lines[from][0] : L.rows.length;
  const b = to > 0 && to <= L.lines.length ? L.lines[to - 1][1] : a;
  const want = [];
  const sel = selectedRow();
  if (sel !== -1 && sel < a) want.push(sel);
  for (let r = a; r < b; r++) want.push(r);
  if (sel !== -1 && sel >= b) want.push(sel);
  const wanted = new Set(want);
  for (const [r, el] of L.drawn) {
    if (wanted.has(r)) continue;
    el.remove();
    L.drawn.delete(r);
  }
  const missing = want.filter((r) => !L.drawn.has(r));
  const made = makeRows(missing);
  for (let k = 0; k < missing.length; k++) L.drawn.set(missing[k], made[k]);
  // In the page in list order, for screen readers and for Tab.
  let cur = rowsEl.firstElementChild;
  for (const r of want) {
    const el = L.drawn.get(r);
    if (cur === el) {
      cur = cur.nextElementSibling;
      continue;
    }
    // Rows in the page stand in list order already, so only new ones go in.
    rowsEl.insertBefore(el, cur);
  }
  // New rows were marked as they were made; the others are as they were.
}

// Draws the window anew once what is in view (and a quarter screen about
// it) is no longer all drawn.
function follow(area) {
  if (!L.geo || !area.isConnected || !rowsBox()) return;
  const rowsEl = rowsBox();
  if (rowsEl.clientWidth !== L.width) {
    relayout(area);
    return;
  }
  // A window of a third of a screen about the view, drawn anew a little
  // at a time: each frame that scrolls past it puts in a row or two, so no
  // frame has many new rows to lay out.
  const need = windowAt(area, 0.25);
  if (need.from >= L.from && need.to <= L.to) return;
  const want = windowAt(area, 0.35);
  drawWindow(want.from, want.to);
  lazyPictures(rowsEl);
}

// A new width: the lines are laid out again, and the row at the top of the
// view stays there.
function relayout(area) {
  const rowsEl = rowsBox();
  const base = rowsEl.offsetTop;
  const topLine = lineAt(Math.max(0, area.scrollTop - base));
  const topRow = L.lines.length ? L.lines[Math.min(topLine, L.lines.length - 1)][0] : 0;
  const into = L.lines.length ? area.scrollTop - base - L.tops[Math.min(topLine, L.lines.length - 1)] : 0;
  L.geo = geometry(box());
  layout(rowsEl.clientWidth);
  rowsEl.style.height = L.total + 'px';
  for (const [r, el] of L.drawn) place(el, r);
  if (L.lines.length) area.scrollTop = base + L.tops[L.lineOf[topRow]] + into;
  const want = windowAt(area, 0.6);
  drawWindow(want.from, want.to);
  lazyPictures(rowsEl);
}

let pending = false;

function onScroll(ev) {
  if (pending) return;
  pending = true;
  const area = ev.currentTarget;
  requestAnimationFrame(() => {
    pending = false;
    follow(area);
  });
}

const resized = new ResizeObserver((entries) => {
  for (const e of entries) requestAnimationFrame(() => follow(e.target));
});

// The headers of the details view: a click on Name, Type, Client, Date or
// Size sorts by it.
const HEADS = [['Name', 'name'], ['Type', 'type'], ['Client · Year', 'client'], ['Date', 'date'], ['Size', 'size']];

function detailsHead() {
  const sortBy = state.sortBy;
  const cells = HEADS.map(([label, key], n) => html`<div role="columnheader" class="${['h-nm', 'h-ty', 'h-cy', 'dt', 'sz'][n]}" aria-sort="${
    sortBy === key ? (key === 'date' || key === 'size' ? 'descending' : 'ascending') : 'none'}"><button class="sorth" data-sort="${key}">${label}${sortBy === key ? (key === 'date' || key === 'size' ? ' ↓' : ' ↑') : ''}</button></div>`);
  return html`<div class="dh" role="row" aria-rowindex="1"><div role="columnheader"><span class="vh">Move</span></div>${cells}<div role="columnheader"><span class="vh">State</span></div></div>`;
}

function frame(area, kind, count) {
  const rowcount = count + (kind === 'details' ? 1 : 0);
  const cls = kind === 'details' ? 'lv det' : 'lv grid ' + kind;
  area.innerHTML = html`<div class="${cls}" role="grid" aria-label="Files" aria-rowcount="${rowcount}" aria-colcount="${kind === 'details' ? 7 : 1}">${
    kind === 'details' && detailsHead()}<div class="vrows" role="rowgroup"></div></div>`;
  if (!area.dataset.follows) {
    area.addEventListener('scroll', onScroll, { passive: true });
    resized.observe(area);
    area.dataset.follows = '1';
  }
}

function fullDraw(area, list, top = area.scrollTop) {
  const hadFocus = area.contains(document.activeElement);
  L = emptyList();
  L.kind = list.kind;
  L.rows = list.rows;
  L.markupOf = list.markupOf;
  for (let r = 0; r < L.rows.length; r++) L.index.set(L.rows[r].key, r);
  if (!L.rows.length) {
    area.innerHTML = html`<div class="muted empty" role="status">No files here.</div>`;
    if (hadFocus) area.focus({ preventScroll: true });
    return;
  }
  frame(area, L.kind, L.rows.filter((r) => r.item).length + L.rows.filter((r) => r.head).length);
  const rowsEl = rowsBox();
  L.geo = geometry(box());
  layout(rowsEl.clientWidth);
  rowsEl.style.height = L.total + 'px';
  area.scrollTop = top;
  const want = windowAt(area, 0.6);
  drawWindow(want.from, want.to);
  if (hadFocus) focusSelected();
}

function sameKeys(a, b) {
  if (a.length !== b.length) return false;
  for (let n = 0; n < a.length; n++) if (a[n].key !== b[n].key) return false;
  return true;
}

// Redraws the list. When the same rows stand in the same order, only the
// drawn rows whose markup changed are replaced, each in its place; the
// scroll position stays either way.
export function renderList(order = visible(), top = undefined) {
  const area = $('#area');
  if (!area) return;
  const list = listRows(order);
  if (list.kind === L.kind && L.geo && rowsBox() && sameKeys(list.rows, L.rows)) {
    const old = L.markupOf;
    const oldRows = L.rows;
    L.rows = list.rows;
    L.markupOf = list.markupOf;
    for (const [r, el] of L.drawn) {
      if (old(oldRows[r]) === list.markupOf(list.rows[r])) continue;
      const hadFocus = el.contains(document.activeElement);
      const [fresh] = makeRows([r]);
      el.replaceWith(fresh);
      L.drawn.set(r, fresh);
      if (hadFocus) focusSelected();
    }
    markRows();
  } else {
    fullDraw(area, list, top);
  }
  lazyPictures(area);
  lockReview();
}

function markSelected(el, on) {
  el.classList.toggle('on', on);
  el.setAttribute('aria-selected', String(on));
  const name = el.querySelector('button.nm');
  if (name) name.tabIndex = on ? 0 : -1;
}

// The ticks, the selected style and the one Tab stop of the drawn rows.
function markRows() {
  const { checked, sel } = state;
  for (const [r, el] of L.drawn) {
    const row = L.rows[r];
    if (!row.item) continue;
    const on = row.key === sel;
    if (el.classList.contains('on') !== on) markSelected(el, on);
    const box = el.querySelector('[data-check]');
    if (box) {
      const ticked = checked.has(row.key);
      if (box.checked !== ticked) box.checked = ticked;
    }
  }
}

export function markList() {
  if (!rowsBox()) return;
  // A selection that moved out of the drawn window is drawn with it.
  if (selectedRow() !== -1 && !L.drawn.has(selectedRow())) drawWindow(L.from, L.to);
  markRows();
}

// The drawn row of an item, or null.
export function rowElement(id) {
  const r = L.index.get(id);
  return r === undefined ? null : L.drawn.get(r) || null;
}

// Scrolls the list so that the item's row is in view, the window drawn
// around it; the page itself scrolls too where the list has no room.
export function showRow(id) {
  const area = $('#area');
  const r = L.index.get(id);
  if (!area || r === undefined || !L.geo) return;
  const rowsEl = rowsBox();
  const head = L.kind === 'details' ? ($('.dh', area)?.offsetHeight || 0) : 0;
  const line = L.lineOf[r];
  const top = rowsEl.offsetTop + L.tops[line];
  const h = L.rows[r].head ? L.geo.head : L.geo.row;
  if (top - head < area.scrollTop) area.scrollTop = top - head - L.geo.gapY;
  else if (top + h > area.scrollTop + area.clientHeight) area.scrollTop = top + h + L.geo.gapY - area.clientHeight;
  const need = windowAt(area, 0.25);
  if (need.from < L.from || need.to > L.to) {
    const want = windowAt(area, 0.6);
    drawWindow(want.from, want.to);
  }
  markRows();
  lazyPictures(rowsEl);
  const el = L.drawn.get(r);
  if (el) el.scrollIntoView({ block: 'nearest' });
}

// The focus to the selected file's name (the list's one Tab stop), or to
// the list itself when it shows nothing.
export function focusSelected() {
  const el = rowElement(state.sel);
  const name = el && el.querySelector('button.nm');
  if (name) name.focus({ preventScroll: true });
  else if ($('#area')) $('#area').focus({ preventScroll: true });
}

// How many files a screen of the list shows, for Page Up and Page Down.
export function pageRows() {
  const area = $('#area');
  if (!area || !L.geo) return 10;
  return Math.max(1, Math.floor(area.clientHeight / (L.geo.row + L.geo.gapY)) * L.cols);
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
    <button class="b p sm" data-act="bulk-apply" disabled>Apply</button>
    <span class="muted" id="bulk-msg"></span></div>`;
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
  // The result of the last change stays in view until the next choice.
  bar.hidden = n < 2 && !state.bulkText;
  $('#bulk-n', bar).textContent = plural(n, 'file') + ' ticked';
  $('[data-act=bulk-apply]', bar).textContent = 'Apply to ' + plural(n, 'file');
}
