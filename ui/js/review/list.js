// The list of files in its five views, the bar for all ticked files over it,
// and the redraw that replaces only the rows whose markup changed.
import { html, plural } from '../html.js';
import { state, st, clientOf, typeOf, movable, viewSetting, doing } from '../state.js';
import { fileUrl } from '../api.js';
import { $ } from '../shell.js';
import { lazyPictures } from '../pictures.js';
import { conf, pill, isImg, fileIcon, goesTo, fyOptions, typeClient, groupName } from './item.js';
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

// What the list area shows now, row by row: the key of each row and its
// markup. The tick and the selection are not in the markup; they are set on
// the drawn elements, so that a tick changes no markup at all.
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
        out.push({ key: 'g' + headers++ + ':' + g, markup: String(group(g)) });
        last = g;
      }
    }
    out.push({ key: i.id, markup: rowOf(i, kind, view) });
  }
  return out;
}

function container(area) {
  return $('.drows', area) || $('.grid', area);
}

// The list is drawn afresh next time (a new review screen).
export function forgetList() {
  state.drawn = { view: '', rows: [], els: [] };
}

function fullDraw(area, view, rows) {
  if (!rows.length) {
    area.innerHTML = html`<div class="muted empty">No files here.</div>`;
    state.drawn = { view, rows, els: [] };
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
  state.drawn = { view, rows, els: [...container(area).children] };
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
  const { drawn } = state;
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
  lockReview();
}

// The ticks and the selected style of the drawn rows (the ticks not when
// they were drawn with them).
export function markList(ticked = false) {
  const { checked, sel, drawn } = state;
  const area = $('#area');
  for (const el of area.querySelectorAll('[data-sel].on')) el.classList.remove('on');
  for (let n = 0; n < drawn.rows.length; n++) if (drawn.rows[n].key === sel) drawn.els[n].classList.add('on');
  if (ticked) return;
  for (const box of area.querySelectorAll('[data-check]')) {
    const on = checked.has(box.getAttribute('data-check'));
    if (box.checked !== on) box.checked = on;
  }
}

// The drawn row of an item, or null.
export function rowElement(id) {
  const { drawn } = state;
  const n = drawn.rows.findIndex((r) => r.key === id);
  return n === -1 ? null : drawn.els[n];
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
