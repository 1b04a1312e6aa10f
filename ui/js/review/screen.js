// The review screen: the toolbar with the filters and Move, the list, the
// pane and the status line; which file is selected; the redraw of the
// counts after a change.
import { html, plural } from '../html.js';
import { state, items, movable, undoDays, viewSetting } from '../state.js';
import { $, navHtml } from '../shell.js';
import { counts, visible, askFailed, FILTERS } from './order.js';
import { renderList, markList, forgetList, showRow, bulkBar, refreshBulk } from './list.js';
import { renderPane } from './pane.js';
import { lockReview } from './lock.js';
import { watchBar, fitBarSoon } from './toolbar.js';
import { selectFile, setFind } from './review.js';

function filterLabel(kind, n) {
  return { all: 'All ', sure: '✓ Sure ', check: '! Check ', none: '? Not found ', before: '↺ As before ', dup: '⧉ Duplicates ', failed: '✗ Failed ' }[kind] + n;
}

// "Failed" is offered once a move has failed for some file, "As before" once
// a file comes as the user filed files like it before (or while chosen); a
// redraw of the counts alone keeps the buttons there are.
function filterButtons(n) {
  return FILTERS.filter((f) => (f !== 'failed' && f !== 'before') || n[f] > 0 || state.filter === f).map((f) =>
    html`<button class="b${state.filter === f ? ' on' : ''}${f === 'failed' ? ' red' : ''}" data-filter="${f}" aria-pressed="${String(state.filter === f)}">${filterLabel(f, n[f])}</button>`);
}

function moveLabel() {
  return 'Move ' + plural(movable().length, 'file') + ' →';
}

function statusLeft(n) {
  return n.sure + ' sure · ' + n.check + ' to check · ' + n.none + ' not found' + (n.before ? ' · ' + n.before + ' as before' : '') + (n.dup ? ' · ' + plural(n.dup, 'duplicate') : '') + (n.failed ? ' · ' + n.failed + ' failed' : '');
}

export function renderMain(root) {
  const { S } = state;
  const v = visible();
  const n = counts();
  const list = items();
  const byAI = list.filter((i) => i.ai).length;
  const filters = filterButtons(n);
  const moveCount = movable().length;
  // A redraw of the whole review keeps the list where it was scrolled to.
  const before = $('#area', root);
  const top = before ? before.scrollTop : 0;
  root.innerHTML = html`<main class="review"><h1 class="vh">Files to sort</h1>
    <div class="bar" role="group" aria-label="Files"><div class="tools">
      <button class="b" data-act="choose">📁 Choose folder</button>
      <button class="b" data-act="rescan">⟳ Scan again</button>
      <button class="b" data-menu="sort" aria-haspopup="menu" aria-expanded="false">Sort ▾</button>
      <button class="b on" data-menu="view" aria-haspopup="menu" aria-expanded="false">☰ View ▾</button>
      <span class="sp"></span>${filters}
      <button class="b" data-act="select-sure">Select all sure</button>
      <button class="b" data-act="tick-shown">Tick all shown</button>
      <button class="b" data-act="untick-all">Untick all</button></div>
      <button class="b" data-menu="more" aria-haspopup="menu" aria-expanded="false" hidden>More ▾</button>
      <button class="b p" data-act="move"${moveCount ? '' : html` disabled`}>${moveLabel()}</button>
    </div>
    <div class="crumb"><span class="src">${S.received ? 'Files sent on WhatsApp / Telegram' : S.folder}</span>
      <span class="muted">· ${plural(list.length, 'file')}${byAI ? ' · ' + byAI + ' read by AI' : ''}</span></div>
    ${S.left_out && html`<div class="note lo" role="note">${S.left_out}</div>`}
    ${unreadNote()}${notReadNote()}
    ${shellReview(viewSetting('preview'))}
    <div class="st" role="status"><span id="st-l">${statusLeft(n)}</span><span>Nothing moves until you press Move. Undo for ${undoDays()} days.</span></div>
    </main>`;
  forgetList();
  refreshBulk();
  // The pane first: the list's drawing then lays the page out once.
  renderPane(v);
  renderList(v, top);
  lockReview();
  watchBar();
}

// The service did not answer for some files: one message over the list,
// instead of each of them looking as if nothing had been found. The kind of
// each failure comes with the item.
function unreadNote() {
  const list = askFailed();
  if (!list.length || state.S.busy) return '';
  const why = list.every((i) => i.ask_failure === 'unreachable')
    ? 'Pellaro could not be reached for ' + plural(list.length, 'file') + '.'
    : 'Pellaro could not read ' + plural(list.length, 'file') + ': ' + list[0].note;
  return html`<div class="err unread" role="alert"><span>${why}</span><button class="b" data-act="read-again">Try again</button></div>`;
}

// A scan stopped before its end: what it left unread, and the way to read it.
function notReadNote() {
  if (state.S.busy) return '';
  const n = items().filter((i) => !i.read && i.status !== 'moved').length;
  if (!n) return '';
  return html`<div class="note unread" role="status"><span>${plural(n, 'file')} not read yet</span><button class="b" data-act="read-rest">Read the rest</button></div>`;
}

// The whole review is the screen's main landmark (its bar and status line
// belong to it), so the pane inside it is a named region, not an aside.
function shellReview(preview) {
  return html`<div class="body rv${preview ? ' pv' : ''}">${navHtml()}<section class="lst" aria-label="Files"><div class="find">
    <input type="search" id="find" value="${state.find}" placeholder="Find a file: name, client or type" aria-label="Find a file" aria-keyshortcuts="Control+F /" autocomplete="off">
    <span class="muted keys" aria-hidden="true"><span class="kbd">Space</span> Tick · <span class="kbd">F6</span> Edit</span></div>${
      bulkBar()}<div class="area" id="area" tabindex="-1"></div></section>${
    preview && html`<section class="pane" id="pane" aria-label="Preview"></section>`}</div>`;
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
  move.removeAttribute('data-held');
  $('#st-l', root).textContent = statusLeft(n);
  fitBarSoon();
  refreshBulk();
  renderList();
}

// A search keystroke: the list alone follows, the field keeps the focus.
export function findChanged(text) {
  setFind(text);
  renderList();
  // The list shows the selected file where it now stands, so that ↓ goes
  // on from what is in view.
  showRow(state.sel);
}

// ---- Selection and stepping ------------------------------------------------------

export function select(id) {
  selectFile(id);
  if ($('#area')) {
    markList();
    showRow(id);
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
