// The menus: View (the five views, the pane, the grouping) and Sort in the
// review's toolbar, and Go to in the title bar, the way to the three places
// of the side column when the window is too narrow to show it.
import { html } from '../html.js';
import { state, viewSetting } from '../state.js';
import { $ } from '../shell.js';
import { moreEntries } from './toolbar.js';

export function closeMenu() {
  const m = $('.menu');
  if (m) m.remove();
  for (const b of document.querySelectorAll('[data-menu]')) {
    b.setAttribute('aria-expanded', 'false');
    b.removeAttribute('aria-controls');
  }
  state.menu = null;
}

// An entry of a menu: one of a set to choose from (a view, an order) or a
// switch (the pane, the grouping); either says whether it is on.
function entry(attr, value, label, on, role = 'menuitemradio') {
  return html`<button role="${role}" ${attr}="${value}" aria-checked="${String(!!on)}" tabindex="-1"${on ? html` class="on"` : ''}><span class="${on ? 'dot' : 'nod'}" aria-hidden="true"></span>${label}</button>`;
}

function entries() {
  return [...document.querySelectorAll('.menu [role^=menuitem]')];
}

// Moves the focus within the open menu: to an entry by its place, or by a
// step from the focused one, round at both ends.
export function focusEntry(to) {
  const list = entries();
  if (!list.length) return;
  const at = list.indexOf(document.activeElement);
  let n = to;
  if (to === 'next') n = at + 1;
  else if (to === 'prev') n = at === -1 ? list.length - 1 : at - 1;
  else if (to === 'last') n = list.length - 1;
  list[(n + list.length) % list.length].focus();
}

// The open menu's entry that is on, else its first.
function activeEntry(m) {
  return $('.on', m) || $('[role^=menuitem]', m);
}

export function openMenu(kind, btn) {
  const was = state.menu;
  closeMenu();
  if (was === kind) return;
  const { sortBy } = state;
  const view = viewSetting('view');
  state.menu = kind;
  const pages = [['files', 'Files to sort'], ['moved', 'Moved (Undo)'], ['history', 'History']];
  const here = state.page === 'choose' ? 'files' : state.page;
  const views = [['large', '🖼 Large icons'], ['medium', '▦ Medium icons'], ['list', '☰ List'], ['details', '▤ Details'], ['tiles', '▥ Tiles']];
  const sorts = [['name', 'Name'], ['status', 'Sure / check / not found'], ['client', 'Client'], ['type', 'Type'],
    ['date', 'Date, newest first'], ['size', 'Size, largest first']];
  const body = kind === 'more' ? html`${moreEntries()}` : kind === 'nav' ? html`${pages.map(([p, l]) => entry('data-nav', p, l, here === p))}<div class="sep"></div>
      <button role="menuitem" data-act="quit" tabindex="-1"><span class="nod" aria-hidden="true"></span>Quit Vintor Folder Organizer</button>`
    : kind === 'view' ? html`${views.map(([v, l]) => entry('data-view', v, l, view === v))}<div class="sep"></div>
      ${entry('data-toggle', 'preview', '◧ Preview pane', viewSetting('preview'), 'menuitemcheckbox')}${
        entry('data-toggle', 'group', 'Group by client', viewSetting('group'), 'menuitemcheckbox')}`
    : html`${sorts.map(([v, l]) => entry('data-sort', v, l, sortBy === v))}`;
  const m = document.createElement('div');
  m.className = 'menu';
  m.id = 'menu-' + kind;
  m.setAttribute('role', 'menu');
  m.setAttribute('aria-label', { nav: 'Go to', view: 'View', sort: 'Sort', more: 'More' }[kind]);
  m.innerHTML = body;
  // Under its button: at its left in the toolbar, at its right edge in the
  // title bar, whose button stands at the window's right.
  // A menu whose button is folded into More opens under More.
  if (btn.classList.contains('folded')) btn = $('[data-menu=more]') || btn;
  const holder = btn.closest('.bar, .tb');
  const right = holder.offsetWidth - btn.offsetLeft - btn.offsetWidth;
  // Kept inside the window: a button near the right edge has its menu
  // standing to the left of its right edge.
  if (holder.matches('.tb') || btn.offsetLeft + 230 > holder.offsetWidth) m.style.right = Math.max(0, right) + 'px';
  else m.style.left = btn.offsetLeft + 'px';
  holder.appendChild(m);
  btn.setAttribute('aria-expanded', 'true');
  btn.setAttribute('aria-controls', m.id);
  // A menu opened from the keyboard takes the focus to its active entry.
  if (document.activeElement === btn && btn.matches(':focus-visible') && activeEntry(m)) activeEntry(m).focus();
}

// The menu's button, which gets the focus back when the menu closes.
export function menuButton() {
  return state.menu ? $('[data-menu="' + state.menu + '"]') : null;
}

// Keys while a menu is open, as menus go: ↑ and ↓ move within it (from its
// button too), Home and End go to its ends, Escape closes it and gives the
// focus back to its button, Tab closes it and goes on. Enter and Space on an
// entry are the entry's own press. Nothing behind the menu sees these keys.
export function menuKey(ev) {
  const btn = menuButton();
  const inMenu = !!document.activeElement && !!document.activeElement.closest('.menu');
  const move = { ArrowDown: 'next', ArrowUp: 'prev', Home: 0, End: 'last' };
  if (Object.hasOwn(move, ev.key)) {
    ev.preventDefault();
    if (!inMenu) return ev.key === 'ArrowUp' ? focusEntry('last') : activeEntry($('.menu')).focus();
    return focusEntry(move[ev.key]);
  }
  if (ev.key === 'Escape') {
    ev.preventDefault();
    closeMenu();
    if (btn) btn.focus();
    return;
  }
  if (ev.key === 'Tab') {
    closeMenu();
    if (inMenu && btn) btn.focus();
  }
}
