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

// Clients by id and types by code, made once for each status the server
// sends; the first of equal ids or codes wins, as a search of the list would.
const lookups = new WeakMap();

function lookup(s) {
  let l = lookups.get(s);
  if (!l) {
    l = { clients: new Map(), types: new Map() };
    for (const c of s.clients || []) if (!l.clients.has(c.id)) l.clients.set(c.id, c);
    for (const t of s.types || []) if (!l.types.has(t.code)) l.types.set(t.code, t);
    lookups.set(s, l);
  }
  return l;
}

export function clientOf(id) {
  const s = st();
  return (s && lookup(s).clients.get(id)) || null;
}

export function typeOf(code) {
  const s = st();
  return (s && lookup(s).types.get(code)) || null;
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
