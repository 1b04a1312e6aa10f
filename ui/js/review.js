// The review of the scanned files.
import { html, plural } from './html.js';
import { state, items } from './state.js';
import { shell, $ } from './shell.js';
import { render } from './render.js';

const CONF_OF_STATUS = { moved: 'moved', skip: 'skip' };

// Display state of an item: moved, skipped, approved, as the service judged
// it, or "none" once read; "" while not read yet.
export function conf(i) {
  if (Object.hasOwn(CONF_OF_STATUS, i.status)) return CONF_OF_STATUS[i.status];
  if (i.ok) return 'sure';
  if (i.confidence) return i.confidence;
  return i.read ? 'none' : '';
}

export function renderMain(root) {
  root.innerHTML = shell(html`<div class="page review"><h1>Files to sort</h1>
    <div class="sub">${plural(items().length, 'file')} to review</div>
    <div class="acts"><button class="b" data-act="choose">📁 Choose folder</button>
    <button class="b" data-act="rescan">⟳ Scan again</button></div></div>`);
}

export function refreshCounts() { render(); }
export function openMenu() {}
export function select() {}
export function step() {}
export function changeZoom() {}
export function toggleCheck(id, on) { if (on) state.checked.add(id); else state.checked.delete(id); }
export function onKey() {}
export const acts = {};
export function fieldChanged() {}
export function closeMenu() { const m = $('.menu'); if (m) m.remove(); state.menu = null; }
