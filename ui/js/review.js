// The review of the scanned files: five views of the list with filters,
// sorting and grouping, the preview pane with the suggestion and its fields,
// the ticks that decide what Move takes, and the corrections.
import { html, plural } from './html.js';
import { state, st, items, itemOf, clientOf, typeOf, movable, undoDays } from './state.js';
import { api, fileUrl } from './api.js';
import { $, navHtml, toast, dialogOpen } from './shell.js';
import { lazyPictures } from './pictures.js';
import { bulkBar, refreshBulk } from './bulk.js';

// ---- Display states and small helpers --------------------------------------

const CONF_OF_STATUS = { moved: 'moved', skip: 'skip' };
const KNOWN = { sure: 'sure', check: 'check', none: 'none' };

// Display state of an item: moved, skipped, approved, as the service judged
// it, or "none" once read; "" while not read yet. A judgement other than the
// three the page knows is one to check.
export function conf(i) {
  if (Object.hasOwn(CONF_OF_STATUS, i.status)) return CONF_OF_STATUS[i.status];
  if (i.ok) return 'sure';
  if (i.confidence) return Object.hasOwn(KNOWN, i.confidence) ? KNOWN[i.confidence] : 'check';
  return i.read ? 'none' : '';
}

export const PILL = {
  sure: '✓ Sure', check: '! Check', none: '? Not found', moved: '✓ Moved', skip: 'Skipped', '': '…',
};
const RANK = { none: 0, check: 1, sure: 2, skip: 3, moved: 4, '': 5 };

function pill(c) {
  return html`<span class="pill ${c || 'skip'}">${PILL[c]}</span>`;
}

const IMG = new Set(['jpg', 'jpeg', 'png', 'webp', 'gif']);
const ICON_CLASS = { jpg: 'img', jpeg: 'img', png: 'img', webp: 'img', gif: 'img', doc: 'doc', docx: 'doc', xls: 'xls', xlsx: 'xls', csv: 'xls' };

function extOf(i) {
  return String(i.ext || '').toLowerCase();
}

export function isImg(i) {
  return IMG.has(extOf(i));
}

export function fileIcon(i) {
  const ext = extOf(i);
  const label = (ext === 'jpeg' ? 'jpg' : ext).slice(0, 4);
  const cls = Object.hasOwn(ICON_CLASS, ext) ? ' ' + ICON_CLASS[ext] : '';
  return html`<span class="fi${cls}" aria-hidden="true">${label}</span>`;
}

// The client's folder at the place: its code, "_", and its name with the
// characters that a folder name cannot hold, and white space, made single "_".
const folderNames = new WeakMap();

export function folderName(c) {
  if (!c) return '';
  let name = folderNames.get(c);
  if (name === undefined) {
    name = c.code + '_' + String(c.name || '').replace(/[\\/:*?"<>|#%]+/g, ' ').trim().replace(/\s+/g, '_');
    folderNames.set(c, name);
  }
  return name;
}

export function goesTo(i) {
  const c = clientOf(i.client_id);
  if (!c) return '';
  const s = st();
  const t = typeOf(i.type);
  return [folderName(c), s && s.years && i.fy ? 'FY ' + i.fy : '', t ? t.label : ''].filter(Boolean).join(' › ');
}

// Fiscal years start in April: ten of them, from the one after the current
// down to eight before it.
export function fyOptions(now = new Date()) {
  const y = now.getFullYear();
  const first = now.getMonth() >= 3 ? y : y - 1;
  const out = [];
  for (let k = first + 1; k >= first - 8; k--) out.push(k + '-' + String((k + 1) % 100).padStart(2, '0'));
  return out;
}

export function scanKey() {
  const { S } = state;
  const list = items();
  return [S.folder, S.received ? 'true' : 'false', list.length, list.length ? list[0].id : ''].join('|');
}

function typeClient(i) {
  const t = typeOf(i.type);
  const c = clientOf(i.client_id);
  return [t && t.label, c && c.name].filter(Boolean).join(' · ') || '— · —';
}

// ---- Counts and the view order ---------------------------------------------

export function counts() {
  const n = { all: 0, sure: 0, check: 0, none: 0 };
  for (const i of items()) {
    if (i.status === 'moved') continue;
    n.all++;
    const c = conf(i);
    if (c === 'sure' || c === 'check' || c === 'none') n[c]++;
  }
  return n;
}

const collator = new Intl.Collator();

// Files without a known client or type go after all the others. (A stand-in
// text such as "~" would not do it: the locale's order puts punctuation
// before letters.)
function lastUnknown(a, b) {
  if (a === null || b === null) return (a === null) - (b === null);
  return collator.compare(a, b);
}

// The view order is kept until something it depends on changes: the list,
// the filter, the order, the grouping, the account status or a correction.
let orderOf = { key: null, order: [] };
let edits = 0;

export function visible() {
  const { filter, sortBy, S } = state;
  const key = [S.items, S.status, filter, sortBy, !!S.group, edits];
  if (orderOf.key && key.every((k, n) => k === orderOf.key[n])) return orderOf.order;
  const order = sortedItems();
  orderOf = { key, order };
  return order;
}

function sortedItems() {
  const { filter, sortBy, S } = state;
  const clientName = (i) => { const c = clientOf(i.client_id); return c ? String(c.name) : null; };
  const typeLabel = (i) => { const t = typeOf(i.type); return t ? String(t.label) : null; };
  let list = items().map((i) => ({ i, c: conf(i) }));
  if (filter !== 'all') list = list.filter((e) => e.c === filter);
  for (const e of list) {
    e.name = String(e.i.name);
    if (S.group || sortBy === 'client') e.client = clientName(e.i);
    if (sortBy === 'type') e.type = typeLabel(e.i);
  }
  const byName = (a, b) => collator.compare(a.name, b.name);
  const order = {
    name: byName,
    status: (a, b) => RANK[a.c] - RANK[b.c] || byName(a, b),
    client: (a, b) => lastUnknown(a.client, b.client) || byName(a, b),
    type: (a, b) => lastUnknown(a.type, b.type) || byName(a, b),
  }[sortBy] || byName;
  const cmp = S.group ? (a, b) => lastUnknown(a.client, b.client) || order(a, b) : order;
  // Array sort is stable: items that compare equal keep the snapshot's order.
  return list.sort(cmp).map((e) => e.i);
}

function groupName(i) {
  const c = clientOf(i.client_id);
  return c ? c.name + ' · ' + c.code : 'No client yet';
}

// ---- The list ---------------------------------------------------------------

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

function detailsRow(i) {
  const t = typeOf(i.type);
  const c = clientOf(i.client_id);
  const s = st();
  const year = i.fy ? 'FY ' + i.fy : (s && s.years ? '—' : '');
  return html`<div class="dr${i.status === 'moved' ? ' gone' : ''}" role="row" data-sel="${i.id}"><div role="cell">${tick(i)}</div>
    <div role="cell" class="fn">${fileIcon(i)}<div class="fx">${nameButton(i)}<div class="to muted">${destination(i)}</div>${
      i.error && html`<div class="ferr">${i.error}</div>`}</div></div>
    <div role="cell">${t ? t.label : '—'}</div>
    <div role="cell">${c ? html`${c.name} <span class="muted">${c.code}</span>` : '—'}${year && html`<div class="muted">${year}</div>`}</div>
    <div role="cell">${pill(conf(i))}</div></div>`;
}

function listRow(i) {
  return html`<div class="lrow" data-sel="${i.id}">${tick(i)}${fileIcon(i)}${nameButton(i)}${pill(conf(i))}</div>`;
}

function tileCard(i) {
  return html`<div class="card tile" data-sel="${i.id}">${tick(i)}${fileIcon(i)}<div class="tx">
    ${nameButton(i)}<div class="ty">${typeClient(i)}</div>${pill(conf(i))}</div></div>`;
}

// An image's own picture loads only once its card comes into view.
function iconCard(i) {
  const pic = isImg(i) ? html`<img alt="" data-src="${fileUrl(i.id)}">` : fileIcon(i);
  return html`<div class="card" data-sel="${i.id}">${tick(i)}<div class="thumb">${pic}</div>
    ${nameButton(i)}<div class="ty">${typeClient(i)}</div>${pill(conf(i))}</div>`;
}

const VIEWS = {
  details: { row: detailsRow, group: (name) => html`<div class="dr grp" role="row"><div role="cell">${name}</div></div>` },
  list: { row: listRow },
  tiles: { row: tileCard },
  large: { row: iconCard },
  medium: { row: iconCard },
};

function viewOf() {
  return Object.hasOwn(VIEWS, state.S.view) ? state.S.view : 'details';
}

// Each item's markup in a view, kept while the item, the view and the
// account status stay the same; a correction drops its item's.
const rowMarkup = new WeakMap();

function rowOf(i, kind, view) {
  const s = state.S.status;
  const hit = rowMarkup.get(i);
  if (hit && hit.kind === kind && hit.status === s) return hit.markup;
  const markup = String(view.row(i));
  rowMarkup.set(i, { kind, status: s, markup });
  return markup;
}

// What the list area shows now, row by row: the key of each row and its
// markup. The tick and the selection are not in the markup; they are set on
// the drawn elements, so that a tick changes no markup at all.
function listRows(order) {
  const kind = viewOf();
  const view = VIEWS[kind];
  const group = view.group || ((name) => html`<div class="grp-h">${name}</div>`);
  const out = [];
  let last = null;
  let headers = 0;
  for (const i of order) {
    if (state.S.group) {
      const g = groupName(i);
      if (g !== last) {
        out.push({ key: 'g' + headers++ + ':' + g, markup: String(group(g)) });
        last = g;
      }
    }
    out.push({ key: i.id, markup: rowOf(i, kind, view) });
  }
  return out;
}

// The rows on screen: their view, keys, markup and elements.
let drawn = { view: '', rows: [], els: [] };

function container(area) {
  return $('.drows', area) || $('.grid', area);
}

function fullDraw(area, view, rows) {
  if (!rows.length) {
    area.innerHTML = html`<div class="muted empty">No files here.</div>`;
    drawn = { view, rows, els: [] };
    return;
  }
  // Ticks go straight into the markup here, so a fresh list needs no pass
  // over its boxes.
  const { checked } = state;
  const body = rows.map((r) => (checked.has(r.key) ? r.markup.replace(TICK, TICK + ' checked') : r.markup)).join('');
  if (view === 'details') {
    // A table for screen readers, laid out as a grid of rows, so that rows
    // out of view need no layout.
    area.innerHTML = '<div class="det" role="table" aria-label="Files"><div class="dh" role="row"><div role="columnheader"><span class="vh">Move</span></div>' +
      '<div role="columnheader">Name</div><div role="columnheader">Type</div><div role="columnheader">Client · Year</div>' +
      '<div role="columnheader"><span class="vh">State</span></div></div><div class="drows" role="rowgroup">' + body + '</div></div>';
  } else {
    area.innerHTML = '<div class="grid ' + view + '">' + body + '</div>';
  }
  drawn = { view, rows, els: [...container(area).children] };
}

const maker = document.createElement('template');

function sameKeys(a, b) {
  if (a.length !== b.length) return false;
  for (let n = 0; n < a.length; n++) if (a[n].key !== b[n].key) return false;
  return true;
}

// Redraws the list area. When the same rows stand in the same order, only
// the rows whose markup changed are replaced; the scroll position stays
// either way.
export function renderList(order = visible()) {
  const area = $('#area');
  if (!area) return;
  const view = viewOf();
  const rows = listRows(order);
  const top = area.scrollTop;
  if (view === drawn.view && rows.length && sameKeys(rows, drawn.rows) && drawn.els.length === rows.length && drawn.els[0].isConnected) {
    for (let n = 0; n < rows.length; n++) {
      if (rows[n].markup === drawn.rows[n].markup) continue;
      maker.innerHTML = rows[n].markup;
      const el = maker.content.firstElementChild;
      drawn.els[n].replaceWith(el);
      drawn.els[n] = el;
    }
    drawn.rows = rows;
    markList();
  } else {
    fullDraw(area, view, rows);
    area.scrollTop = top;
    markList(true);
  }
  lazyPictures(area);
}

// The ticks and the selected style of the drawn rows (the ticks not when
// they were drawn with them).
function markList(ticked = false) {
  const { checked, sel } = state;
  const area = $('#area');
  for (const el of area.querySelectorAll('[data-sel].on')) el.classList.remove('on');
  for (let n = 0; n < drawn.rows.length; n++) if (drawn.rows[n].key === sel) drawn.els[n].classList.add('on');
  if (ticked) return;
  for (const box of area.querySelectorAll('[data-check]')) {
    const on = checked.has(box.getAttribute('data-check'));
    if (box.checked !== on) box.checked = on;
  }
}

// ---- The preview pane -------------------------------------------------------

function neighbours(v, pos) {
  const from = pos === -1 || pos < 2 ? 0 : pos - 2;
  return v.slice(from, from + 5);
}

function previewBox(i) {
  const { zoom, rot } = state;
  const ext = extOf(i);
  if (isImg(i)) {
    return html`<img class="pvimg" alt="${i.name}" src="${fileUrl(i.id)}" style="transform: rotate(${rot}deg) scale(${zoom})">`;
  }
  if (ext === 'pdf') {
    return html`<iframe class="pvpdf" title="Preview" src="${fileUrl(i.id) + '#toolbar=0&navpanes=0&zoom=' + Math.round(zoom * 100)}" style="transform: rotate(${rot}deg)"></iframe>`;
  }
  return html`<div class="nopv">${fileIcon(i)}<div>No preview for this file type.</div><div class="muted">It is sorted by its name.</div></div>`;
}

function thumb(i, on) {
  const pic = isImg(i) ? html`<img alt="" data-src="${fileUrl(i.id)}">` : fileIcon(i);
  return html`<button class="tm${on ? ' on' : ''}" data-sel="${i.id}" title="${i.name}" aria-label="${i.name}"${on ? html` aria-current="true"` : ''}>${pic}</button>`;
}

function options(list, chosen) {
  return list.map(([value, label]) => html`<option value="${value}"${value === chosen ? html` selected` : ''}>${label}</option>`);
}

function fields(i) {
  const s = st() || {};
  const off = i.status === 'moved' ? html` disabled` : '';
  const types = [['', '— choose —'], ...(s.types || []).map((t) => [t.code, t.label])];
  const clients = [['', '— choose —'], ...(s.clients || []).map((c) => [c.id, c.name + ' · ' + c.code])];
  let years = '';
  if (s.years) {
    const fys = fyOptions();
    if (i.fy && !fys.includes(i.fy)) fys.push(i.fy);
    years = html`<div class="f"><label for="f-fy">Year</label><select class="field" id="f-fy" data-edit="fy"${off}>${
      options([['', '— not needed'], ...fys.map((y) => [y, 'FY ' + y])], i.fy || '')}</select></div>`;
  }
  return html`<div class="f"><label for="f-type">Type</label><select class="field" id="f-type" data-edit="type"${off}>${options(types, i.type || '')}</select></div>
    <div class="f"><label for="f-client">Client</label><select class="field" id="f-client" data-edit="client_id"${off}>${options(clients, i.client_id || '')}</select></div>
    ${years}<div class="f"><span class="lbl">${i.status === 'moved' ? 'Went to' : 'Goes to'}</span><span class="path" id="goes">${goesLine(i)}</span></div>`;
}

function goesLine(i) {
  if (i.status === 'moved') return i.folder_path || '';
  return goesTo(i) || 'Choose the client first';
}

function actions(i) {
  if (i.status === 'moved') return html`<div class="acts"><span class="pill moved">✓ Moved</span></div>`;
  return html`<div class="acts"><button class="b p" data-act="ok"${i.client_id ? '' : html` disabled`}>Looks right ✓</button>
    <button class="b" data-act="skip">Skip</button><span class="sp"></span>
    <span class="muted hint"><span class="kbd">↑</span> <span class="kbd">↓</span> next file · <span class="kbd">Enter</span> = Looks right</span></div>`;
}

export function renderPane(order) {
  const pane = $('#pane');
  if (!pane) return;
  const i = itemOf(state.sel);
  if (!i) {
    pane.innerHTML = html`<div class="muted">Choose a file to see it here.</div>`;
    return;
  }
  const v = order || visible();
  const pos = v.indexOf(i);
  const c = conf(i);
  const pct = Math.round(state.zoom * 100);
  const aiRead = i.ai && [i.ai_type, i.ai_name].filter(Boolean).join(' · ');
  pane.innerHTML = html`<div class="pvbar"><b class="nm" title="${i.name}">${i.name}</b><span class="sp"></span>
    <button class="tool" data-zoom="-1" title="Smaller" aria-label="Smaller">−</button>
    <button class="tool" data-zoom="0" title="Actual size" aria-label="Actual size" id="pct">${pct}%</button>
    <button class="tool" data-zoom="1" title="Bigger" aria-label="Bigger">+</button>
    <button class="tool" data-act="rotate" title="Rotate" aria-label="Rotate">⟳</button>
    <button class="tool" data-act="full">⛶ Full screen</button></div>
    <div class="bigw"><div class="big">${previewBox(i)}</div>${
      pos > 0 && html`<button class="navb prev" data-step="-1" title="Previous file (↑)" aria-label="Previous file">‹</button>`}${
      pos < v.length - 1 && html`<button class="navb next" data-step="1" title="Next file (↓)" aria-label="Next file">›</button>`}</div>
    <div class="thumbs">${neighbours(v, pos).map((n) => thumb(n, n === i))}</div>
    <div class="aih"><b>${i.ai ? '✨ AI suggestion' : 'Suggestion'}</b>${c && pill(c)}<span class="sp"></span>
    <span class="muted">${i.ai ? 'Read by AI · you can change it' : 'From the file name · you can change it'}</span></div>
    ${aiRead && html`<div class="muted">AI read: ${aiRead}</div>`}
    ${i.note && html`<div class="note">${i.note}</div>`}${i.error && html`<div class="err">${i.error}</div>`}
    ${fields(i)}${actions(i)}`;
  lazyPictures(pane);
}

// ---- The whole review ----------------------------------------------------------

function filterLabel(kind, n) {
  return { all: 'All ', sure: '✓ Sure ', check: '! Check ', none: '? Not found ' }[kind] + n;
}

function moveLabel() {
  return 'Move ' + plural(movable().length, 'file') + ' →';
}

function statusLeft(n) {
  return n.sure + ' sure · ' + n.check + ' to check · ' + n.none + ' not found';
}

export function renderMain(root) {
  const { S } = state;
  state.menu = null;
  if (!S.busy && state.scanSeen !== scanKey()) {
    state.scanSeen = scanKey();
    state.checked = new Set(items().filter((i) => conf(i) === 'sure').map((i) => i.id));
  }
  const v = visible();
  if (state.sel === null || !itemOf(state.sel)) state.sel = v.length ? v[0].id : null;
  const n = counts();
  const list = items();
  const byAI = list.filter((i) => i.ai).length;
  const filters = ['all', 'sure', 'check', 'none'].map((f) =>
    html`<button class="b${state.filter === f ? ' on' : ''}" data-filter="${f}" aria-pressed="${state.filter === f}">${filterLabel(f, n[f])}</button>`);
  const moveCount = movable().length;
  // A redraw of the whole review keeps the list where it was scrolled to.
  const before = $('#area', root);
  const top = before ? before.scrollTop : 0;
  root.innerHTML = html`<div class="review">
    <div class="bar" role="group" aria-label="Files">
      <button class="b" data-act="choose">📁 Choose folder</button>
      <button class="b" data-act="rescan">⟳ Scan again</button>
      <button class="b" data-menu="sort" aria-haspopup="true" aria-expanded="false">Sort ▾</button>
      <button class="b on" data-menu="view" aria-haspopup="true" aria-expanded="false">☰ View ▾</button>
      <span class="sp"></span>${filters}
      <button class="b" data-act="select-sure">Select all sure</button>
      <button class="b p" data-act="move"${moveCount ? '' : html` disabled`}>${moveLabel()}</button>
    </div>
    <div class="crumb"><span class="src">${S.received ? 'Files sent on WhatsApp / Telegram' : S.folder}</span>
      <span class="muted">· ${plural(list.length, 'file')}${byAI ? ' · ' + byAI + ' read by AI' : ''}</span></div>
    ${shellReview(S.preview)}
    <div class="st"><span id="st-l">${statusLeft(n)}</span><span>Nothing moves until you press Move. Undo for ${undoDays()} days.</span></div>
    </div>`;
  drawn = { view: '', rows: [], els: [] };
  refreshBulk();
  renderList(v);
  $('#area', root).scrollTop = top;
  renderPane(v);
}

function shellReview(preview) {
  return html`<div class="body rv${preview ? ' pv' : ''}">${navHtml()}<section class="lst" aria-label="Files">${bulkBar()}<div class="area" id="area" tabindex="-1"></div></section>${
    preview && html`<aside class="pane" id="pane" aria-label="Preview"></aside>`}</div>`;
}

// Brings the counts, the Move button and the list up to date; the preview
// pane stays, so a file on show is not fetched again.
export function refreshCounts() {
  const root = $('.review');
  if (!root) return;
  const n = counts();
  for (const b of root.querySelectorAll('[data-filter]')) b.textContent = filterLabel(b.getAttribute('data-filter'), n[b.getAttribute('data-filter')]);
  const move = $('[data-act=move]', root);
  move.textContent = moveLabel();
  move.disabled = movable().length === 0;
  $('#st-l', root).textContent = statusLeft(n);
  refreshBulk();
  renderList();
}

// ---- Selection, stepping, zoom -------------------------------------------------

export function select(id) {
  state.sel = id;
  state.zoom = 1;
  state.rot = 0;
  if ($('#area')) {
    markList();
    const n = drawn.rows.findIndex((r) => r.key === id);
    if (n !== -1) drawn.els[n].scrollIntoView({ block: 'nearest' });
  }
  renderPane();
}

export function step(d) {
  const v = visible();
  if (!v.length) return;
  const pos = v.findIndex((i) => i.id === state.sel);
  const to = Math.min(v.length - 1, Math.max(0, pos + d));
  select(v[to].id);
}

function turnImage(img) {
  img.style.transform = 'rotate(' + state.rot + 'deg) scale(' + state.zoom + ')';
}

export function changeZoom(d) {
  state.zoom = d === 0 ? 1 : Math.min(4, Math.max(0.25, state.zoom + d * 0.25));
  const img = $('#pane .pvimg');
  if (!img) return renderPane();
  turnImage(img);
  $('#pct').textContent = Math.round(state.zoom * 100) + '%';
}

function rotate() {
  state.rot = (state.rot + 90) % 360;
  const img = $('#pane .pvimg');
  if (img) return turnImage(img);
  const frame = $('#pane .pvpdf');
  if (frame) frame.style.transform = 'rotate(' + state.rot + 'deg)';
}

function fullScreen() {
  const box = $('#pane .big');
  if (box && box.requestFullscreen) box.requestFullscreen().catch(() => {});
}

// ---- Corrections ----------------------------------------------------------------

// Sends one correction and takes the answer into the page's copy of the item,
// with the tick that follows from it. Fails with the server's text; then the
// item and the ticks stay as they were.
export async function correct(id, change) {
  const ans = await api('POST', '/api/item', { id, ...change });
  const i = itemOf(id);
  if (!i) return null;
  Object.assign(i, ans);
  rowMarkup.delete(i);
  edits++;
  if (change.ok === true) state.checked.add(id);
  if (change.skip === true) state.checked.delete(id);
  if ('client_id' in change || 'type' in change || 'fy' in change) {
    if (i.client_id) state.checked.add(id);
    else state.checked.delete(id);
  }
  return i;
}

export async function edit(item, change) {
  try {
    await correct(item.id, change);
  } catch (e) {
    toast(e.message);
    return false;
  }
  refreshCounts();
  return true;
}

// A field of the pane: the pane stays; only its destination line and the
// state of "Looks right ✓" follow the answer.
export async function fieldChanged(el) {
  const i = itemOf(state.sel);
  if (!i) return;
  const member = el.getAttribute('data-edit');
  if (!(await edit(i, { [member]: el.value }))) {
    el.value = i[member] || '';
    return;
  }
  if (state.sel === i.id) syncPane();
}

// After corrections made from elsewhere (the bar for all ticked files), the
// pane's fields show the item as it now is, without drawing the file again.
export function syncPane() {
  const i = itemOf(state.sel);
  const pane = $('#pane');
  if (!i || !pane) return;
  for (const el of pane.querySelectorAll('[data-edit]')) el.value = i[el.getAttribute('data-edit')] || '';
  const goes = $('#goes', pane);
  if (goes) goes.textContent = goesLine(i);
  const ok = $('[data-act=ok]', pane);
  if (ok) ok.disabled = !i.client_id;
}

// Approve or skip the selected item and go one down at once: the next file
// is the one after it in the order on screen now.
function decide(change) {
  const i = itemOf(state.sel);
  if (!i) return;
  edit(i, change);
  step(1);
}

export function toggleCheck(id, on) {
  if (on) state.checked.add(id);
  else state.checked.delete(id);
  refreshCounts();
}

// ---- Menus ----------------------------------------------------------------------

export function closeMenu() {
  const m = $('.menu');
  if (m) m.remove();
  for (const b of document.querySelectorAll('[data-menu]')) b.setAttribute('aria-expanded', 'false');
  state.menu = null;
}

function entry(attr, value, label, on) {
  return html`<button ${attr}="${value}" aria-pressed="${on}"${on ? html` class="on"` : ''}><span class="${on ? 'dot' : 'nod'}"></span>${label}</button>`;
}

export function openMenu(kind, btn) {
  const was = state.menu;
  closeMenu();
  if (was === kind) return;
  const { S, sortBy } = state;
  state.menu = kind;
  const views = [['large', '🖼 Large icons'], ['medium', '▦ Medium icons'], ['list', '☰ List'], ['details', '▤ Details'], ['tiles', '▥ Tiles']];
  const sorts = [['name', 'Name'], ['status', 'Sure / check / not found'], ['client', 'Client'], ['type', 'Type']];
  const body = kind === 'view'
    ? html`${views.map(([v, l]) => entry('data-view', v, l, S.view === v))}<div class="sep"></div>
      ${entry('data-toggle', 'preview', '◧ Preview pane', !!S.preview)}${entry('data-toggle', 'group', 'Group by client', !!S.group)}`
    : html`${sorts.map(([v, l]) => entry('data-sort', v, l, sortBy === v))}`;
  const m = document.createElement('div');
  m.className = 'menu';
  m.setAttribute('aria-label', kind === 'view' ? 'View' : 'Sort');
  m.innerHTML = body;
  m.style.left = btn.offsetLeft + 'px';
  btn.closest('.bar').appendChild(m);
  btn.setAttribute('aria-expanded', 'true');
  // A menu opened from the keyboard takes the focus to its active entry.
  if (document.activeElement === btn && btn.matches(':focus-visible')) ($('.on', m) || $('button', m)).focus();
}

// ---- Keys ---------------------------------------------------------------------------

export function onKey(ev) {
  if (ev.key === 'Escape' && state.menu) {
    const btn = $('[data-menu="' + state.menu + '"]');
    closeMenu();
    if (btn) btn.focus();
    return;
  }
  if (state.page !== 'files' || !items().length || dialogOpen() || !$('.review')) return;
  const at = document.activeElement;
  if (at && at.matches('input, select, textarea')) return;
  if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
    ev.preventDefault();
    step(ev.key === 'ArrowDown' ? 1 : -1);
  } else if (ev.key === 'Enter') {
    // Enter on a button or link is that control's own press.
    if (at && at.matches('button, a')) return;
    const i = itemOf(state.sel);
    if (!i || !i.client_id || i.status === 'moved') return;
    ev.preventDefault();
    decide({ ok: true });
  }
}

export const acts = {
  'select-sure': () => {
    for (const i of items()) if (conf(i) === 'sure' && i.status !== 'moved') state.checked.add(i.id);
    refreshCounts();
  },
  ok: () => decide({ ok: true }),
  skip: () => decide({ skip: true }),
  rotate,
  full: fullScreen,
};
