// The toolbar's menus: View (the five views, the pane, the grouping) and Sort.
import { html } from '../html.js';
import { state, viewSetting } from '../state.js';
import { $ } from '../shell.js';

export function closeMenu() {
  const m = $('.menu');
  if (m) m.remove();
  for (const b of document.querySelectorAll('[data-menu]')) b.setAttribute('aria-expanded', 'false');
  state.menu = null;
}

function entry(attr, value, label, on) {
  return html`<button ${attr}="${value}" aria-pressed="${on}"${on ? html` class="on"` : ''}><span class="${on ? 'dot' : 'nod'}"></span>${label}</button>`;
}

export function openMenu(kind, btn) {
  const was = state.menu;
  closeMenu();
  if (was === kind) return;
  const { sortBy } = state;
  const view = viewSetting('view');
  state.menu = kind;
  const views = [['large', '🖼 Large icons'], ['medium', '▦ Medium icons'], ['list', '☰ List'], ['details', '▤ Details'], ['tiles', '▥ Tiles']];
  const sorts = [['name', 'Name'], ['status', 'Sure / check / not found'], ['client', 'Client'], ['type', 'Type']];
  const body = kind === 'view'
    ? html`${views.map(([v, l]) => entry('data-view', v, l, view === v))}<div class="sep"></div>
      ${entry('data-toggle', 'preview', '◧ Preview pane', !!viewSetting('preview'))}${entry('data-toggle', 'group', 'Group by client', !!viewSetting('group'))}`
    : html`${sorts.map(([v, l]) => entry('data-sort', v, l, sortBy === v))}`;
  const m = document.createElement('div');
  m.className = 'menu';
  m.setAttribute('aria-label', kind === 'view' ? 'View' : 'Sort');
  m.innerHTML = body;
  m.style.left = btn.offsetLeft + 'px';
  btn.closest('.bar').appendChild(m);
  btn.setAttribute('aria-expanded', 'true');
  // A menu opened from the keyboard takes the focus to its active entry.
  if (document.activeElement === btn && btn.matches(':focus-visible')) ($('.on', m) || $('button', m)).focus();
}
