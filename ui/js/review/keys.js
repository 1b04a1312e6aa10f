// The review's keys (↑/↓ to step, Enter for "Looks right"; an open menu's
// keys go to the menu) and the presses of its buttons.
import { state, items, itemOf } from '../state.js';
import { $, dialogOpen } from '../shell.js';
import { menuKey } from './menus.js';
import { step, findChanged } from './screen.js';
import { rowElement } from './list.js';
import { decide, selectSure, unskip, toggleCheck, tickShown, untickAll } from './corrections.js';
import { rotate, fullScreen } from './pane.js';

// The name button of the selected file's row, when it is drawn.
function selectedName() {
  const row = rowElement(state.sel);
  return row && (row.matches('button') ? row : $('button.nm', row));
}

export function onKey(ev) {
  if (state.menu) return menuKey(ev);
  if (state.page !== 'files' || !items().length || dialogOpen() || !$('.review')) return;
  const at = document.activeElement;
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
  // Shift+Space on a tick box ticks the range up to it.
  if (at && at.matches('#area [data-check]') && ev.key === ' ' && ev.shiftKey) {
    ev.preventDefault();
    toggleCheck(at.getAttribute('data-check'), !at.checked, true);
    return;
  }
  if (at && at.matches('input, select, textarea')) return;
  if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
    ev.preventDefault();
    step(ev.key === 'ArrowDown' ? 1 : -1);
    // The focus goes with the selection, so that Enter then means this
    // file and Tab goes on from it.
    const name = selectedName();
    if (name) name.focus({ preventScroll: true });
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
    const name = selectedName();
    if (onSelected && name) name.focus({ preventScroll: true });
  }
}

export const acts = {
  'select-sure': selectSure,
  'tick-shown': tickShown,
  'untick-all': untickAll,
  ok: () => decide({ ok: true }),
  skip: () => decide({ skip: true }),
  unskip,
  rotate,
  full: fullScreen,
};
