// The review's keys (↑/↓ to step, Enter for "Looks right", Escape for an open
// menu) and the presses of its buttons.
import { state, items, itemOf } from '../state.js';
import { $, dialogOpen } from '../shell.js';
import { closeMenu } from './menus.js';
import { step } from './screen.js';
import { decide, selectSure } from './corrections.js';
import { rotate, fullScreen } from './pane.js';

export function onKey(ev) {
  if (ev.key === 'Escape' && state.menu) {
    const btn = $('[data-menu="' + state.menu + '"]');
    closeMenu();
    if (btn) btn.focus();
    return;
  }
  if (state.page !== 'files' || !items().length || dialogOpen() || !$('.review')) return;
  const at = document.activeElement;
  if (at && at.matches('input, select, textarea')) return;
  if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
    ev.preventDefault();
    step(ev.key === 'ArrowDown' ? 1 : -1);
  } else if (ev.key === 'Enter') {
    // Enter on a button or link is that control's own press.
    if (at && at.matches('button, a')) return;
    const i = itemOf(state.sel);
    if (!i || !i.client_id || i.status === 'moved') return;
    ev.preventDefault();
    decide({ ok: true });
  }
}

export const acts = {
  'select-sure': selectSure,
  ok: () => decide({ ok: true }),
  skip: () => decide({ skip: true }),
  rotate,
  full: fullScreen,
};
