// Corrections: one file's fields, "Looks right ✓" and "Skip", the ticks,
// and the client, type or year set on all ticked files at once.
import { state, items, itemOf, movable, fixItem, once } from '../state.js';
import { api } from '../api.js';
import { $, toast } from '../shell.js';
import { conf } from './item.js';
import { refreshCounts, step } from './screen.js';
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

// Approve or skip the selected item and go one down at once: the next file
// is the one after it in the order on screen now.
export function decide(change) {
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

export function selectSure() {
  for (const i of items()) if (conf(i) === 'sure' && i.status !== 'moved') state.checked.add(i.id);
  refreshCounts();
}

// Setting the client, the type or the year of all ticked files at once: the
// ordinary correction for each, one after another, with the progress on the
// bar; the first failure stops the rest.
export async function bulkChanged(el) {
  const bar = $('#bulk');
  const member = el.getAttribute('data-bulk');
  const value = el.value;
  if (!bar || value === '') return;
  await once('bulk', async () => {
    const ids = movable().map((i) => i.id);
    const msg = $('#bulk-msg', bar);
    const selects = [...bar.querySelectorAll('select')];
    for (const s of selects) s.disabled = true;
    let failed = null;
    for (let n = 0; n < ids.length; n++) {
      msg.textContent = 'Setting ' + (n + 1) + ' of ' + ids.length + '…';
      try {
        await correct(ids[n], { [member]: value });
      } catch (e) {
        failed = e.message;
        break;
      }
    }
    for (const s of selects) {
      s.disabled = false;
      s.value = '';
    }
    msg.textContent = failed || '';
    if (failed) toast(failed);
    refreshCounts();
    syncPane();
  });
}
