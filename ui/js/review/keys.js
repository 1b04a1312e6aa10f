// The review's keys (↑/↓ to step, Enter for "Looks right"; an open menu's
// keys go to the menu) and the presses of its buttons.
import { state, items, itemOf } from '../state.js';
import { $, dialogOpen } from '../shell.js';
import { menuKey } from './menus.js';
import { step, findChanged } from './screen.js';
import { focusSelected, pageRows } from './list.js';
import { decide, selectSure, unskip, useService, toggleCheck, tickShown, untickAll, applyBulk } from './corrections.js';
import { rotate, fullScreen } from './pane.js';

// The regions F6 goes round, in the page's order, and where each takes the
// focus: the toolbar's control that had it last (else its first), the
// search field, the selected file of the list, the pane's first field.
const REGIONS = ['.review .bar', '#find', '#area', '#pane'];
let lastInBar = null;

function enter(region) {
  if (region === '#area') return focusSelected();
  const el = $(region);
  if (!el) return;
  if (region === '#find') return el.focus();
  if (region === '.review .bar' && lastInBar && lastInBar.isConnected && !lastInBar.disabled) return lastInBar.focus();
  const first = [...el.querySelectorAll('select, input, button, [href]')].find((c) => !c.disabled && c.offsetParent !== null);
  if (first) first.focus();
}

function nextRegion(d) {
  const at = document.activeElement;
  const here = REGIONS.findIndex((r) => { const el = $(r); return el && el.contains(at); });
  if (here === 0) lastInBar = at;
  const present = REGIONS.filter((r) => $(r));
  const from = here === -1 ? (d > 0 ? -1 : 0) : present.indexOf(REGIONS[here]);
  enter(present[(from + d + present.length) % present.length]);
}

// The keys that move in the list: by one, by a screen, to either end.
function moveBy(key) {
  const page = pageRows();
  return { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page, Home: -Infinity, End: Infinity }[key];
}

export function onKey(ev) {
  if (state.menu) return menuKey(ev);
  if (state.page !== 'files' || !items().length || dialogOpen() || !$('.review')) return;
  const at = document.activeElement;
  if (ev.key === 'F6') {
    ev.preventDefault();
    nextRegion(ev.shiftKey ? -1 : 1);
    return;
  }
  const find = $('#find');
  const typing = at && at.matches('input:not([type=checkbox]), select, textarea');
  // Ctrl+F, or "/" where it types nothing, reaches the search field.
  if (find && ((ev.key === 'f' && (ev.ctrlKey || ev.metaKey) && !ev.altKey) || (ev.key === '/' && !typing))) {
    ev.preventDefault();
    find.focus();
    find.select();
    return;
  }
  if (at === find && ev.key === 'Escape' && find.value) {
    ev.preventDefault();
    find.value = '';
    findChanged('');
    return;
  }
  const inList = !!at && !!at.closest('#area');
  // Space ticks the selected file; Shift+Space ticks the range up to it.
  if (inList && ev.key === ' ' && (at.matches('[data-check]') || at.matches('button.nm'))) {
    ev.preventDefault();
    const id = at.getAttribute(at.matches('[data-check]') ? 'data-check' : 'data-sel');
    const box = $('#area [data-check="' + CSS.escape(id) + '"]');
    if (box && !box.disabled) toggleCheck(id, !box.checked, ev.shiftKey);
    return;
  }
  if (at && at.matches('input, select, textarea')) return;
  const d = Object.hasOwn(MOVES, ev.key) ? moveBy(ev.key) : undefined;
  // Home, End and the page keys belong to the list only while it has the focus.
  if (d !== undefined && (MOVES[ev.key] || inList || !at || at === document.body)) {
    ev.preventDefault();
    step(d);
    // The focus goes with the selection, so that Enter then means this
    // file and Tab goes on from it.
    focusSelected();
  } else if (ev.key === 'Enter') {
    // Enter on a button or link is that control's own press, except on the
    // name of the selected file, where it is "Looks right".
    const onSelected = at && at.matches('#area [data-sel]') && at.getAttribute('data-sel') === state.sel;
    if (at && at.matches('button, a') && !onSelected) return;
    // On the selected name the key is taken either way: pressing that
    // button would only show the same file again.
    if (onSelected) ev.preventDefault();
    const i = itemOf(state.sel);
    if (!i || !i.client_id || i.status === 'moved') return;
    ev.preventDefault();
    decide({ ok: true });
    if (onSelected) focusSelected();
  }
}

// The arrows act from anywhere on the review; the others only in the list.
const MOVES = { ArrowDown: true, ArrowUp: true, PageDown: false, PageUp: false, Home: false, End: false };

export const acts = {
  'select-sure': selectSure,
  'tick-shown': tickShown,
  'untick-all': untickAll,
  ok: () => decide({ ok: true }),
  skip: () => decide({ skip: true }),
  unskip,
  'use-service': useService,
  'bulk-apply': applyBulk,
  rotate,
  full: fullScreen,
};
