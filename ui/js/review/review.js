// The review's own state, in the page's state object and written only here,
// each change by its name: which file is selected (and the preview's zoom and
// turn, which go with it), the filter, the order, the search, and where a
// Shift range of ticks starts.
import { state } from '../state.js';

export function selectFile(id) {
  state.sel = id;
  state.zoom = 1;
  state.rot = 0;
}

// The selection stays while its file is listed; else the first file shown.
export function keepSelection(exists, order) {
  if (state.sel === null || !exists(state.sel)) state.sel = order.length ? order[0].id : null;
}

export function chooseFilter(filter) {
  state.filter = filter;
}

export function chooseSort(by) {
  state.sortBy = by;
}

export function setFind(text) {
  state.find = text;
}

export function rangeStartsAt(id) {
  state.lastTick = id;
}

// Zoom by a step (-1 or 1) within 25 % and 400 %, or back to 100 % (0).
export function zoomBy(d) {
  state.zoom = d === 0 ? 1 : Math.min(4, Math.max(0.25, state.zoom + d * 0.25));
}

export function turn() {
  state.rot = (state.rot + 90) % 360;
}

// A new scan: its files are reviewed from the start, all of them shown.
export function newScan() {
  state.sel = null;
  state.filter = 'all';
}
