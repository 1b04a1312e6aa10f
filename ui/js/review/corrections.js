// Corrections: one file's fields, "Looks right ✓" and "Skip", the ticks,
// and the client, type or year set on all ticked files at once.
import { plural } from '../html.js';
import { state, items, itemOf, movable, fixItem, fixItems, once, doing, clientOf, typeOf } from '../state.js';
import { api } from '../api.js';
import { $, toast, say } from '../shell.js';
import { conf, isDuplicate } from './item.js';
import { visible } from './order.js';
import { refreshCounts, step } from './screen.js';
import { lockReview } from './lock.js';
import { syncPane, renderPane } from './pane.js';
import { focusSelected } from './list.js';
import { answerArrived, userTicked, untickEvery } from './ticks.js';
import { rangeStartsAt } from './review.js';

// Sends one correction and keeps the answer as the page's copy of the item,
// with the tick that follows from it. Fails with the server's text; then the
// item and the ticks stay as they were.
export async function correct(id, change) {
  const ans = await api('POST', '/api/item', { id, ...change });
  const i = fixItem(id, ans);
  if (i) answerArrived(change, i);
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
// state of "Looks right ✓" follow the answer. A refusal is shown beside the
// field, which is marked invalid until its next change.
export async function fieldChanged(el) {
  const i = itemOf(state.sel);
  if (!i || doing('bulk')) return;
  const member = el.getAttribute('data-edit');
  // Correcting a skipped file takes it back into the sorting, visibly.
  const change = { [member]: el.value };
  if (i.status === 'skip') change.skip = false;
  fieldError(el, '');
  try {
    await correct(i.id, change);
  } catch (e) {
    el.value = i[member] || '';
    fieldError(el, e.message);
    return;
  }
  refreshCounts();
  if (state.sel === i.id) syncPane();
}

function fieldError(el, text) {
  const row = el.closest('.f');
  let note = row && $('.ferr', row);
  if (!text) {
    el.removeAttribute('aria-invalid');
    el.removeAttribute('aria-describedby');
    if (note) note.remove();
    return;
  }
  if (!note && row) {
    note = document.createElement('div');
    note.className = 'ferr';
    note.id = el.id + '-err';
    row.appendChild(note);
  }
  if (note) note.textContent = text;
  el.setAttribute('aria-invalid', 'true');
  if (note) el.setAttribute('aria-describedby', note.id);
  say(text);
}

// Approve or skip the selected item and go one down at once: the next file
// is the one after it in the order on screen now. A press of the pane's
// button leaves the focus on that button of the next file's pane (on Skip
// when "Looks right" is off there), never on the page itself.
export function decide(change) {
  const i = itemOf(state.sel);
  if (!i || doing('bulk')) return;
  const fromPane = !!document.activeElement && !!document.activeElement.closest('#pane');
  edit(i, change);
  step(1);
  if (!fromPane) return;
  const same = $('#pane [data-act=' + (change.skip ? 'skip' : 'ok') + ']');
  const other = $('#pane [data-act=skip]');
  const to = [same, other].find((b) => b && !b.disabled);
  if (to) to.focus();
  else focusSelected();
}

// A tick or untick; with Shift, of every file shown from the last one ticked
// or unticked to this one.
export function toggleCheck(id, on, range = false) {
  if (doing('bulk')) return;
  const order = visible();
  const from = range ? order.findIndex((i) => i.id === state.lastTick) : -1;
  const to = order.findIndex((i) => i.id === id);
  const list = from !== -1 && to !== -1 ? order.slice(Math.min(from, to), Math.max(from, to) + 1) : [itemOf(id)].filter(Boolean);
  userTicked(list, on);
  rangeStartsAt(id);
  refreshCounts();
  // A skipped file ticked for Move is no longer skipped.
  const i = itemOf(id);
  if (on && i && i.status === 'skip') edit(i, { skip: false });
}

// The pane's "Un-skip": the file is open again, and ticked when it has a client.
// Back to what the service suggested for a file that came as before: the
// remembered choice is weaker for it, and the pane shows the suggestion.
export async function useService() {
  const i = itemOf(state.sel);
  if (!i) return;
  if (!(await edit(i, { use_service: true }))) return;
  state.focusNext = '#f-client';
  renderPane();
  say('Pellaro\u2019s suggestion is back for ' + i.name + '.');
}

// Forgets a remembered choice at the user's word: later files like it come
// as the service suggests them.
export async function forgetChoice(by, key) {
  try {
    await api('POST', '/api/choices/forget', { by, key });
  } catch (e) {
    toast(e.message);
    return false;
  }
  toast('Forgotten: from the next scan on, files like this come as Pellaro suggests them.');
  return true;
}

export function unskip() {
  const i = itemOf(state.sel);
  if (!i || doing('bulk')) return;
  edit(i, { skip: false }).then((done) => { if (done) syncPane(); });
}

export function tickShown() {
  if (doing('bulk')) return;
  userTicked(visible(), true);
  refreshCounts();
}

export function untickAll() {
  if (doing('bulk')) return;
  untickEvery();
  refreshCounts();
}

export function selectSure() {
  if (doing('bulk')) return;
  // Never a duplicate: like the ticks of a new scan, this ticks each document once.
  userTicked(items().filter((i) => conf(i) === 'sure' && !isDuplicate(i)), true);
  refreshCounts();
}

// ---- All ticked files at once -------------------------------------------------

// What the bar's lists have chosen, as one change.
function bulkChoice() {
  const change = {};
  for (const s of document.querySelectorAll('#bulk [data-bulk]')) if (s.value !== '') change[s.getAttribute('data-bulk')] = s.value;
  return change;
}

// A choice in the bar changes nothing yet: it names the change that
// "Apply to N files" makes.
export function bulkChanged() {
  state.bulkText = '';
  const apply = $('#bulk [data-act=bulk-apply]');
  if (apply) apply.disabled = !Object.keys(bulkChoice()).length;
  const msg = $('#bulk-msg');
  if (msg) msg.textContent = '';
}

const WHAT = { client_id: 'Client', type: 'Type', fy: 'Year' };

function valueLabel(member, value) {
  if (member === 'client_id') return (clientOf(value) || {}).name || value;
  if (member === 'type') return (typeOf(value) || {}).label || value;
  return 'FY ' + value;
}

// "Type set to Invoice for 151 files; 20 without a client were unticked."
export function bulkSentence(change, n, unticked, refused) {
  const parts = Object.entries(change).map(([m, v], k) => (k ? WHAT[m].toLowerCase() : WHAT[m]) + ' set to ' + valueLabel(m, v));
  let text = parts.join(' and ') + ' for ' + plural(n, 'file');
  if (unticked) text += '; ' + unticked + ' without a client ' + (unticked === 1 ? 'was' : 'were') + ' unticked';
  text += '.';
  if (refused.length) text += ' ' + plural(refused.length, 'file') + ' not changed: ' + refused[0].error;
  return text;
}

// Sets the chosen client, type or year on every ticked file in one request.
// While it runs, whatever would read or change the same files (Move, Scan
// again, the ticks, the fields) waits: a move started meanwhile would file
// them with their old values. The result is said once, and the focus stays
// in the bar (or, when the bar goes, in the list).
export async function applyBulk() {
  const change = bulkChoice();
  if (!Object.keys(change).length) return;
  if (!movable().length) return;
  await once('bulk', async () => {
    const ids = movable().map((i) => i.id);
    const show = (text) => {
      state.bulkText = text;
      const msg = $('#bulk-msg');
      if (msg) msg.textContent = text;
    };
    lockReview();
    show('Setting ' + plural(ids.length, 'file') + '…');
    let text;
    try {
      const ans = await api('POST', '/api/items', { ids, ...change });
      const fixed = fixItems(Array.isArray(ans.items) ? ans.items : []);
      let unticked = 0;
      for (const i of fixed) if (answerArrived(change, i)) unticked++;
      text = bulkSentence(change, fixed.length, unticked, Array.isArray(ans.refused) ? ans.refused : []);
    } catch (e) {
      text = e.message;
    }
    for (const s of document.querySelectorAll('#bulk select')) s.value = '';
    show(text);
    say(text);
  });
  lockReview();
  refreshCounts();
  syncPane();
  const bar = $('#bulk');
  const first = bar && !bar.hidden && $('[data-bulk]', bar);
  if (first) first.focus();
  else focusSelected();
}
