// Which files the list shows and in what order: the filter, the sorting, the
// grouping by client, and the counts on the filter buttons.
import { state, items, clientOf, typeOf, viewSetting } from '../state.js';
import { conf, RANK, isDuplicate } from './item.js';

// The filters and their counts: moved files count nowhere, skipped files,
// files set by the user and files not read yet only in all; a duplicate
// counts also under Duplicates.
export const FILTERS = ['all', 'sure', 'check', 'none', 'before', 'dup', 'failed'];

export function counts() {
  const n = { all: 0, sure: 0, check: 0, none: 0, before: 0, dup: 0, failed: 0 };
  for (const i of items()) {
    if (i.status === 'moved') continue;
    n.all++;
    const c = conf(i);
    if (Object.hasOwn(n, c)) n[c]++;
    if (isDuplicate(i)) n.dup++;
  }
  return n;
}

// The files the service gave no suggestion for (it was down, or answered
// with an error), which can be read again.
export function askFailed() {
  return items().filter((i) => i.ask_failed && i.status !== 'moved');
}

// Names the scan whose items are on screen, so that a new scan's sure files
// are ticked once, by themselves.
export function scanKey() {
  const { S } = state;
  const list = items();
  return [S.folder, S.received ? 'true' : 'false', list.length, list.length ? list[0].id : ''].join('|');
}

const collator = new Intl.Collator();

// Files without a known client or type go after all the others. (A stand-in
// text such as "~" would not do it: the locale's order puts punctuation
// before letters.)
function lastUnknown(a, b) {
  if (a === null || b === null) return (a === null) - (b === null);
  return collator.compare(a, b);
}

// A file is found by a part of its name, its client's name or code, its
// type's label, or who sent it, without regard to case. The text searched
// is made once per item (a corrected item is a new object) and account
// status, not at every keystroke.
const searchText = new WeakMap();

function matches(i, words) {
  const s = state.S.status;
  let hit = searchText.get(i);
  if (!hit || hit.status !== s) {
    const c = clientOf(i.client_id);
    const t = typeOf(i.type);
    hit = { status: s, text: [i.name, c && c.name, c && c.code, t && t.label, i.from].filter(Boolean).join(' ').toLocaleLowerCase() };
    searchText.set(i, hit);
  }
  return words.every((w) => hit.text.includes(w));
}

// The view order is kept until something it depends on changes: the items
// (a new snapshot or a correction), the account status, the filter, the
// order, the grouping or the search.
export function visible() {
  const { filter, sortBy, S, find } = state;
  const key = [items(), S.status, filter, sortBy, !!viewSetting('group'), find];
  const kept = state.order;
  if (kept.key && key.every((k, n) => k === kept.key[n])) return kept.order;
  const order = narrowed(sortedOrder(key.slice(0, 5)), find);
  state.order = { key, order };
  return order;
}

// The filter's files in their order, kept while the search alone changes:
// a keystroke then only narrows the sorted list, which keeps its order.
let sorted = { key: null, order: [] };

function sortedOrder(key) {
  if (sorted.key && key.every((k, n) => k === sorted.key[n])) return sorted.order;
  sorted = { key, order: sortedItems() };
  return sorted.order;
}

function narrowed(order, find) {
  const words = find.toLocaleLowerCase().split(/\s+/).filter(Boolean);
  return words.length ? order.filter((i) => matches(i, words)) : order;
}

function sortedItems() {
  const { filter, sortBy } = state;
  const group = viewSetting('group');
  const clientName = (i) => { const c = clientOf(i.client_id); return c ? String(c.name) : null; };
  const typeLabel = (i) => { const t = typeOf(i.type); return t ? String(t.label) : null; };
  let list = items().map((i) => ({ i, c: conf(i) }));
  if (filter === 'dup') list = list.filter((e) => isDuplicate(e.i));
  else if (filter !== 'all') list = list.filter((e) => e.c === filter);
  for (const e of list) {
    e.name = String(e.i.name);
    if (group || sortBy === 'client') e.client = clientName(e.i);
    if (sortBy === 'type') e.type = typeLabel(e.i);
  }
  const byName = (a, b) => collator.compare(a.name, b.name);
  const order = {
    name: byName,
    status: (a, b) => RANK[a.c] - RANK[b.c] || byName(a, b),
    client: (a, b) => lastUnknown(a.client, b.client) || byName(a, b),
    type: (a, b) => lastUnknown(a.type, b.type) || byName(a, b),
    date: (a, b) => (Number(b.i.mod) || 0) - (Number(a.i.mod) || 0) || byName(a, b),
    size: (a, b) => (Number(b.i.size) || 0) - (Number(a.i.size) || 0) || byName(a, b),
  }[sortBy] || byName;
  const cmp = group ? (a, b) => lastUnknown(a.client, b.client) || order(a, b) : order;
  // Array sort is stable: items that compare equal keep the snapshot's order.
  return list.sort(cmp).map((e) => e.i);
}
