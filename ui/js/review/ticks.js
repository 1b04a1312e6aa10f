// Which files are ticked for Move: every rule of it, each on the event that
// moves it (a finished scan shown, an answer to a correction, the user's own
// ticks). Nothing else writes the ticks.
import { state, items } from '../state.js';
import { conf, isDuplicate } from './item.js';
import { scanKey } from './order.js';

// A finished scan, shown: its sure files tick once (never a duplicate: of
// files with the same bytes only the first, and none filed before); files
// read again tick as a new scan's would once their reading is over.
export function scanShown() {
  if (state.S.busy) return;
  if (state.scanSeen !== scanKey()) {
    state.scanSeen = scanKey();
    state.checked = new Set(items().filter((i) => conf(i) === 'sure' && !isDuplicate(i)).map((i) => i.id));
  }
  if (state.readAgain.size) {
    for (const i of items()) if (state.readAgain.has(i.id) && conf(i) === 'sure') state.checked.add(i.id);
    state.readAgain = new Set();
  }
}

// The answer to a correction arrived: approving ticks, skipping unticks, an
// un-skip ticks a file with a client, and a changed client, type or year
// ticks the file when it has a client and unticks it when it has none. True
// when the answer took a tick away.
export function answerArrived(change, i) {
  const had = state.checked.has(i.id);
  if (change.ok === true) state.checked.add(i.id);
  if (change.skip === true) state.checked.delete(i.id);
  if (change.skip === false && i.client_id) state.checked.add(i.id);
  if ('client_id' in change || 'type' in change || 'fy' in change || change.use_service) {
    if (i.client_id) state.checked.add(i.id);
    else state.checked.delete(i.id);
  }
  return had && !state.checked.has(i.id);
}

// The user ticked or unticked these files (moved files are never ticked).
export function userTicked(list, on) {
  for (const i of list) {
    if (on && i.status !== 'moved') state.checked.add(i.id);
    else if (!on) state.checked.delete(i.id);
  }
}

// A move ended: the files that failed in it are no longer ticked, so that
// a file that could not be filed (held by another program, a folder that
// cannot be changed) waits for the user, with its reason, instead of going
// with the next Move unlooked at. Try again on the result screen still
// moves just those.
export function moveEnded(last) {
  for (const f of last.failures || []) state.checked.delete(f.id);
}

export function untickEvery() {
  state.checked = new Set();
}

// A new scan: its sure files tick once it is shown.
export function scanStarted() {
  state.scanSeen = '';
}

// These files are read again: the sure ones among them tick once read.
export function readingAgain(ids) {
  state.readAgain = new Set(ids);
}

export function isTicked(id) {
  return state.checked.has(id);
}
