// While a change of all ticked files runs, whatever reads or changes those
// files waits: Move (it would file them with their old values), Scan again,
// Choose folder, the ticks, the pane's fields and decisions, and the bar
// itself. Each drawing of these calls lockReview, so that a redraw meanwhile
// keeps them off; the end of the change gives back only what it took.
import { doing } from '../state.js';
import { $ } from '../shell.js';

const HELD = '[data-act=move], [data-act=rescan], [data-act=choose], [data-act=select-sure], [data-act=tick-shown], ' +
  '[data-act=untick-all], [data-act=read-again], #area [data-check], ' +
  '#pane [data-edit], #pane [data-act=ok], #pane [data-act=skip], #bulk select';

export function lockReview() {
  const root = $('.review');
  if (!root) return;
  if (doing('bulk')) {
    for (const el of root.querySelectorAll(HELD)) {
      if (el.disabled) continue;
      el.disabled = true;
      el.setAttribute('data-held', '');
    }
    return;
  }
  for (const el of root.querySelectorAll('[data-held]')) {
    el.disabled = false;
    el.removeAttribute('data-held');
  }
}
