// The page's state in one place: the last snapshot of the server's working
// state (S) and the little the page keeps of its own.

export const KEY = document.querySelector('meta[name="k"]').getAttribute('content');

export const state = {
  S: null,            // the last state snapshot, replaced whole by every answer that is one
  page: 'files',      // "files", "choose", "moved" or "history"
  sel: null,          // id of the item in the preview pane
  checked: new Set(), // ids of the items ticked for Move
  filter: 'all',      // "all", "sure", "check" or "none"
  sortBy: 'name',     // "name", "status", "client" or "type"
  menu: null,         // the open toolbar menu: "view", "sort" or null
  zoom: 1,
  rot: 0,
  chooser: { path: '', dirs: [], parent: '', files: 0, pick: '', received: false, recCount: null },
  scanSeen: '',       // key of the scan whose sure items were last ticked by themselves
  poll: null,         // the running poll timer, or null
};

export function st() {
  return (state.S && state.S.status) || null;
}

export function clientOf(id) {
  const s = st();
  return ((s && s.clients) || []).find((c) => c.id === id) || null;
}

export function typeOf(code) {
  const s = st();
  return ((s && s.types) || []).find((t) => t.code === code) || null;
}

export function items() {
  return (state.S && state.S.items) || [];
}

export function itemOf(id) {
  return items().find((i) => i.id === id) || null;
}

export function movable() {
  return items().filter((i) => state.checked.has(i.id) && i.status !== 'moved');
}

export function place() {
  const s = st();
  return (s && s.place) || null;
}

// The undo period the texts name: the service's number of days, 7 without one.
export function undoDays() {
  const s = st();
  return (s && s.undo_days) || 7;
}
