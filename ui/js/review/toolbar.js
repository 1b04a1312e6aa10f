// The review's toolbar keeps to one row: what does not fit goes, in a fixed
// order, into one "More" menu before Move, which never folds and so stays in
// its place at the row's end. Folded buttons stay in the page, hidden, and
// the menu's entries press them.
import { html } from '../html.js';
import { $ } from '../shell.js';

// The buttons that can fold. The row of them wraps inside a box one button
// high that clips the rest, so what does not fit is out of sight before any
// script runs (the buttons at the row's end first); the script only hides
// the folded ones from Tab and screen readers and offers them under More.
export const FOLD = ['[data-act=choose]', '[data-act=rescan]', '[data-menu=sort]', '[data-menu=view]', '[data-filter=all]',
  '[data-filter=sure]', '[data-filter=check]', '[data-filter=none]', '[data-filter=dup]', '[data-filter=failed]',
  '[data-act=select-sure]', '[data-act=tick-shown]', '[data-act=untick-all]'];

function mark(bar) {
  const tools = $('.tools', bar);
  const list = [...tools.querySelectorAll('.b')];
  const top = list.length ? list[0].offsetTop : 0;
  let any = false;
  for (const b of list) {
    const folded = b.offsetTop > top;
    if (folded && b === document.activeElement) $('[data-menu=more]', bar).focus();
    b.classList.toggle('folded', folded);
    any = any || folded;
  }
  return any;
}

// Shows More when something folded, and marks what did.
export function fitBar() {
  const bar = $('.review .bar');
  if (!bar) return;
  const more = $('[data-menu=more]', bar);
  more.hidden = true;
  if (mark(bar)) {
    more.hidden = false;
    mark(bar);
  }
}

// After a change of the buttons' labels: once, in the next frame, when the
// page is laid out anyway.
let soon = 0;
export function fitBarSoon() {
  if (!soon) soon = requestAnimationFrame(() => { soon = 0; fitBar(); });
}

const watched = new WeakSet();
const resized = new ResizeObserver((entries) => {
  for (const e of entries) if (e.target.isConnected) fitBar();
});

export function watchBar() {
  const bar = $('.review .bar');
  if (!bar || watched.has(bar)) return;
  watched.add(bar);
  // Its first report comes once the bar is laid out, before it is painted:
  // the folding is done then, without a layout of its own.
  resized.observe(bar);
}

// The More menu's entries: the folded buttons, in the toolbar's order.
export function moreEntries() {
  const bar = $('.review .bar');
  if (!bar) return '';
  const folded = [...bar.querySelectorAll('.tools .b.folded')].filter((b) => FOLD.some((s) => b.matches(s)));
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
