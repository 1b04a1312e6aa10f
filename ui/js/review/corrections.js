// Corrections: one file's fields, "Looks right ✓" and "Skip", the ticks,
// and the client, type or year set on all ticked files at once.
import { state, items, itemOf, movable, fixItem, once, doing } from '../state.js';
import { api } from '../api.js';
import { $, toast } from '../shell.js';
import { conf, isDuplicate } from './item.js';
import { visible } from './order.js';
import { refreshCounts, step } from './screen.js';
import { lockReview } from './lock.js';
import { syncPane } from './pane.js';

// Sends one correction and keeps the answer as the page's copy of the item,
// with the tick that follows from it. Fails with the server's text; then the
// item and the ticks stay as they were.
export async function correct(id, change) {
  const ans = await api('POST', '/api/item', { id, ...change });
  const i = fixItem(id, ans);
  if (!i) return null;
  if (change.ok === true) state.checked.add(id);
  if (change.skip === true) state.checked.delete(id);
  if (change.skip === false && i.client_id) state.checked.add(id);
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
  if (!i || doing('bulk')) return;
  const member = el.getAttribute('data-edit');
  // Correcting a skipped file takes it back into the sorting, visibly.
  const change = { [member]: el.value };
  if (i.status === 'skip') change.skip = false;
  if (!(await edit(i, change))) {
    el.value = i[member] || '';
    return;
  }
  if (state.sel === i.id) syncPane();
}

// Approve or skip the selected item and go one down at once: the next file
// is the one after it in the order on screen now.
export function decide(change) {
  const i = itemOf(state.sel);
  if (!i || doing('bulk')) return;
  edit(i, change);
  step(1);
}

// A tick or untick; with Shift, of every file shown from the last one ticked
// or unticked to this one.
export function toggleCheck(id, on, range = false) {
  if (doing('bulk')) return;
  const order = visible();
  const from = range ? order.findIndex((i) => i.id === state.lastTick) : -1;
  const to = order.findIndex((i) => i.id === id);
  const ids = from !== -1 && to !== -1 ? order.slice(Math.min(from, to), Math.max(from, to) + 1).filter((i) => i.status !== 'moved').map((i) => i.id) : [id];
  for (const n of ids) {
    if (on) state.checked.add(n);
    else state.checked.delete(n);
  }
  state.lastTick = id;
  refreshCounts();
  // A skipped file ticked for Move is no longer skipped.
  const i = itemOf(id);
  if (on && i && i.status === 'skip') edit(i, { skip: false });
}

// The pane's "Un-skip": the file is open again, and ticked when it has a client.
export function unskip() {
  const i = itemOf(state.sel);
  if (!i || doing('bulk')) return;
  edit(i, { skip: false }).then((done) => { if (done) syncPane(); });
}

export function tickShown() {
  if (doing('bulk')) return;
  for (const i of visible()) if (i.status !== 'moved') state.checked.add(i.id);
  refreshCounts();
}

export function untickAll() {
  if (doing('bulk')) return;
  state.checked = new Set();
  refreshCounts();
}

export function selectSure() {
  if (doing('bulk')) return;
  // Never a duplicate: like the ticks of a new scan, this ticks each document once.
  for (const i of items()) if (conf(i) === 'sure' && i.status !== 'moved' && !isDuplicate(i)) state.checked.add(i.id);
  refreshCounts();
}

// How many corrections of a bulk change are under way at once: enough to
// hide the round trip, few enough not to crowd the local server.
const AT_ONCE = 6;

// Sends the same change for every id, a few at a time, in list order. The
// first failure stops what is not sent yet; the answers that came are kept
// either way, as the server has made those changes. Gives the text of the
// first failure in list order, or null.
async function correctAll(ids, change, progress) {
  let next = 0;
  let done = 0;
  let failed = null;
  const worker = async () => {
    while (next < ids.length && !failed) {
      const n = next++;
      try {
        await correct(ids[n], change);
        progress(++done);
      } catch (e) {
        if (!failed || n < failed.n) failed = { n, text: e.message };
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(AT_ONCE, ids.length) }, worker));
  return failed ? failed.text : null;
}

// Setting the client, the type or the year of all ticked files at once, with
// the progress on the bar. While it runs, whatever would read or change the
// same files (Move, Scan again, the ticks, the fields) waits: a move started
// meanwhile would file them with their old values.
export async function bulkChanged(el) {
  const member = el.getAttribute('data-bulk');
  const value = el.value;
  if (value === '') return;
  await once('bulk', async () => {
    const ids = movable().map((i) => i.id);
    const say = (text) => {
      state.bulkText = text;
      const msg = $('#bulk-msg');
      if (msg) msg.textContent = text;
    };
    lockReview();
    say('Setting 0 of ' + ids.length + '…');
    const failed = await correctAll(ids, { [member]: value }, (n) => say('Setting ' + n + ' of ' + ids.length + '…'));
    for (const s of document.querySelectorAll('#bulk select')) s.value = '';
    say(failed || '');
    if (failed) toast(failed);
  });
  lockReview();
  refreshCounts();
  syncPane();
}
