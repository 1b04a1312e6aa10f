// The review's toolbar keeps to one row: what does not fit goes, in a fixed
// order, into one "More" menu before Move, which never folds and so stays in
// its place at the row's end. Folded buttons stay in the page, hidden, and
// the menu's entries press them.
import { html } from '../html.js';
import { $ } from '../shell.js';

// The buttons in the order they fold: the least used first.
export const FOLD = ['[data-act=untick-all]', '[data-act=tick-shown]', '[data-act=select-sure]', '[data-filter=failed]',
  '[data-filter=dup]', '[data-filter=none]', '[data-filter=check]', '[data-filter=sure]', '[data-filter=all]',
  '[data-act=rescan]', '[data-act=choose]', '[data-menu=sort]', '[data-menu=view]'];

function foldable(bar) {
  return FOLD.map((s) => $(s, bar)).filter(Boolean);
}

function overflows(bar) {
  return bar.scrollWidth > bar.clientWidth + 1;
}

// Shows as many buttons as fit, folding the rest.
export function fitBar() {
  const bar = $('.review .bar');
  if (!bar) return;
  const more = $('[data-menu=more]', bar);
  const list = foldable(bar);
  for (const b of list) b.hidden = false;
  more.hidden = true;
  if (!overflows(bar)) return;
  more.hidden = false;
  for (const b of list) {
    if (!overflows(bar)) break;
    // The focus never stays on a button that folds away.
    if (b === document.activeElement) more.focus();
    b.hidden = true;
  }
}

const watched = new WeakSet();
const resized = new ResizeObserver((entries) => {
  for (const e of entries) if (e.target.isConnected) fitBar();
});

export function watchBar() {
  const bar = $('.review .bar');
  if (!bar || watched.has(bar)) return;
  watched.add(bar);
  resized.observe(bar);
  fitBar();
}

// The More menu's entries: the folded buttons, in the toolbar's order.
export function moreEntries() {
  const bar = $('.review .bar');
  if (!bar) return '';
  const folded = [...bar.querySelectorAll('button[hidden]')].filter((b) => FOLD.some((s) => b.matches(s)));
  return folded.map((b) => {
    const n = FOLD.findIndex((s) => b.matches(s));
    const pressed = b.getAttribute('aria-pressed');
    const role = pressed === null ? 'menuitem' : 'menuitemradio';
    return html`<button role="${role}" data-more="${n}" tabindex="-1"${pressed === null ? '' : html` aria-checked="${pressed}"`}${
      b.disabled ? html` disabled` : ''}><span class="${pressed === 'true' ? 'dot' : 'nod'}" aria-hidden="true"></span>${b.textContent}</button>`;
  });
}

// The folded button an entry stands for.
export function foldedButton(n) {
  const bar = $('.review .bar');
  return bar && Object.hasOwn(FOLD, n) ? $(FOLD[n], bar) : null;
}
