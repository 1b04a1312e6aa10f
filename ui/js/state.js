// The page's state in one place: the last snapshot of the server's working
// state (S), never written into, and the little the page keeps of its own.
// What the page shows of an item or a view setting is derived from the two:
// the snapshot, with the answers of corrections and the user's view choices
// made since it came laid over it.

export const KEY = document.querySelector('meta[name="k"]').getAttribute('content');

export const state = {
  S: null,            // the last state snapshot, replaced whole by setSnapshot
  page: 'files',      // "files", "choose", "moved" or "history"
  sel: null,          // id of the item in the preview pane
  checked: new Set(), // ids of the items ticked for Move
  filter: 'all',      // "all", "sure", "check", "none", "dup" or "failed"
  sortBy: 'name',     // "name", "status", "client", "type", "date" or "size"
  find: '',           // the text in the review's search field
  lastTick: null,     // the file ticked or unticked last, where a Shift range starts
  menu: null,         // the open toolbar menu: "view", "sort" or null
  zoom: 1,
  rot: 0,
  chooser: { path: '', dirs: [], parent: '', files: 0, pick: '', received: false, recCount: null },
  readAgain: new Set(), // ids of the files being read again, to tick the sure ones after
  scanSeen: '',       // key of the scan whose sure items were last ticked by themselves
  poll: null,         // the running poll timer, or null
  fixes: new Map(),   // id → { at, item }: the item as a correction answered it, not yet in a snapshot
  edits: 0,           // counts the changes of fixes, for what is made from the items
  own: {},            // view, preview, group: as the user set them on this page
  doing: new Set(),   // the one-at-a-time jobs under way (see once)
  bulkText: '',       // the bar's line for a change of all ticked files: its progress or its failure
  order: { key: null, order: [] },        // the view order and what it was made from
  shown: '',          // the screen drawn last: "pair", "start", "choose", "scan", "review", "moved", "history"
  focusNext: null,    // a selector of the control that takes the focus after the next drawing
  chooserShown: null, // the listing whose rows the chooser shows
  historyAsked: 0,    // the latest drawing of History that asked the service
  historyRun: '',     // the run History shows marked: the one a duplicate's link leads to
  toastTimer: null,
  focusBefore: null,  // what had the focus before the open dialog
  focusBeforeFrame: null, // the last element of the page itself to have the focus
  pictures: { seen: new Set(), waiting: new Set(), watcher: null },
  // First pages of PDFs: drawn (address → picture), failed, the cards
  // watched, those in view waiting for their turn, and how many are drawing.
  pdfPages: { drawn: new Map(), failed: new Set(), watched: new Set(), queue: [], running: 0, watcher: null },
  derived: { from: null, edits: -1, list: [] },
};

// A new snapshot holds every correction answered before it, so the page's
// own copies of them go.
// A snapshot asked for before a correction was answered may not hold it (a
// poll under way while the bulk change sends its corrections), so a fix goes
// only with a snapshot asked for after it was made.
let asks = 0;
const askedAt = new WeakMap();

// Numbers a request to the server as it starts; the answer remembers it.
export function startAsk() {
  return ++asks;
}

export function noteAsk(answer, n) {
  if (answer && typeof answer === 'object') askedAt.set(answer, n);
}

export function setSnapshot(S) {
  const n = askedAt.get(S);
  state.S = S;
  if (n === undefined) state.fixes = new Map();
  else for (const [id, f] of state.fixes) if (f.at < n) state.fixes.delete(id);
  state.edits++;
  return S;
}

// One job of a kind at a time: a second press while the first is under way
// does nothing (a code is good once, a move must not be sent twice).
export async function once(kind, job) {
  if (state.doing.has(kind)) return undefined;
  state.doing.add(kind);
  try {
    return await job();
  } finally {
    state.doing.delete(kind);
  }
}

export function doing(kind) {
  return state.doing.has(kind);
}

export function st() {
  return (state.S && state.S.status) || null;
}

// A view setting ("view", "preview", "group"): the user's choice on this
// page, else the snapshot's.
export function viewSetting(name) {
  if (Object.hasOwn(state.own, name)) return state.own[name];
  return state.S ? state.S[name] : undefined;
}

export function setView(name, value) {
  state.own[name] = value;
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

// The snapshot's items with the corrections answered since laid over them:
// a new array (and a new object for each corrected item) whenever either
// changes, the same one otherwise, so that what is made from it can be kept.
export function items() {
  const from = (state.S && state.S.items) || [];
  const d = state.derived;
  if (d.from === from && d.edits === state.edits) return d.list;
  const list = state.fixes.size ? from.map((i) => state.fixes.get(i.id)?.item || i) : from;
  state.derived = { from, edits: state.edits, list };
  return list;
}

// Keeps what a correction answered for one item; the snapshot stays as sent.
export function fixItem(id, answer) {
  return fixItems([answer])[0] || null;
}

// Keeps what corrections answered, each answer the item as it now is: the
// list made from the items is copied once with those items put in their
// places, not made again from the snapshot, so a change of 2000 items costs
// one pass. Gives the page's new items, in the answers' order.
export function fixItems(answers) {
  const list = items().slice();
  const at = positions(state.derived.list);
  const out = [];
  for (const answer of answers) {
    const n = at.get(answer && answer.id);
    if (n === undefined) continue;
    // The answer is the whole item: a member it no longer has (a mark the
    // change took away) must go too, so nothing of the old copy is kept.
    const fixed = answer;
    list[n] = fixed;
    state.fixes.set(fixed.id, { at: asks, item: fixed });
    out.push(fixed);
  }
  if (!out.length) return out;
  state.edits++;
  const d = state.derived;
  state.derived = { from: d.from, edits: state.edits, list };
  indexOf.set(list, at);
  return out;
}

// Where each id stands in a list of items, made once per list.
const indexOf = new WeakMap();

function positions(list) {
  let at = indexOf.get(list);
  if (!at) {
    at = new Map();
    for (let n = 0; n < list.length; n++) if (!at.has(list[n].id)) at.set(list[n].id, n);
    indexOf.set(list, at);
  }
  return at;
}

export function itemOf(id) {
  const list = items();
  const n = positions(list).get(id);
  return n === undefined ? null : list[n];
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
