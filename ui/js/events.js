// Every user event is caught once, on the document, and dispatched by the
// attributes of the element concerned, in one ordered table.
import { state, viewSetting, setView } from './state.js';
import { sendView } from './api.js';
import { $, modal, dialogOpen } from './shell.js';
import { render } from './render.js';
import { submitPair } from './pair.js';
import * as start from './start.js';
import * as chooser from './chooser.js';
import * as scan from './scan.js';
import * as moved from './moved.js';
import { showRun } from './history.js';
import * as quit from './quit.js';
import * as keys from './review/keys.js';
import { openMenu, closeMenu } from './review/menus.js';
import { foldedButton } from './review/toolbar.js';
import { select, step, findChanged } from './review/screen.js';
import { focusSelected } from './review/list.js';
import { changeZoom } from './review/pane.js';
import { toggleCheck, fieldChanged, bulkChanged, forgetChoice } from './review/corrections.js';
import { chooseFilter, chooseSort } from './review/review.js';

const ACTS = { ...start.acts, ...chooser.acts, ...scan.acts, ...keys.acts, ...moved.acts, ...quit.acts };

// The order matters: some elements carry several of these attributes. Each
// row: the attribute, the action, and "checkbox" where the element must be a tick box.
const CLICKS = [
  ['data-check', (el, ev) => toggleCheck(el.getAttribute('data-check'), el.checked, ev.shiftKey), 'checkbox'],
  ['data-close', () => modal('')],
  ['data-nav', (el) => { state.page = el.getAttribute('data-nav'); state.historyRun = ''; render(); }],
  ['data-filter', (el) => { chooseFilter(el.getAttribute('data-filter')); render(); }],
  ['data-menu', (el) => openMenu(el.getAttribute('data-menu'), el)],
  // An entry of More presses the folded button it stands for.
  ['data-more', (el) => {
    const b = foldedButton(Number(el.getAttribute('data-more')));
    closeMenu();
    if (!b) return;
    if (b.hasAttribute('data-menu')) {
      openMenu(b.getAttribute('data-menu'), b);
      const m = $('.menu');
      if (m) ($('.on', m) || $('[role^=menuitem]', m)).focus();
      return;
    }
    state.focusNext = '[data-menu=more]';
    b.click();
  }],
  ['data-view', (el) => {
    state.focusNext = '[data-menu=view]';
    setView('view', el.getAttribute('data-view'));
    sendView({ view: viewSetting('view') });
    render();
  }],
  ['data-toggle', (el) => {
    const name = el.getAttribute('data-toggle');
    state.focusNext = '[data-menu=view]';
    setView(name, !viewSetting(name));
    sendView({ [name]: viewSetting(name) });
    render();
  }],
  ['data-sort', (el) => {
    // A column head keeps the focus; an entry of the menu gives it to the menu's button.
    state.focusNext = el.closest('.dh') ? '.dh [data-sort="' + el.getAttribute('data-sort') + '"]' : '[data-menu=sort]';
    chooseSort(el.getAttribute('data-sort'));
    render();
  }],
  ['data-open-btn', (el, ev) => {
    ev.stopPropagation();
    ev.preventDefault();
    chooser.openChooser(el.getAttribute('data-open-btn'));
  }],
  ['data-dir', (el) => chooser.openChooser(el.getAttribute('data-dir'))],
  ['data-pick', (el) => chooser.pick(el.getAttribute('data-pick'))],
  ['data-received', () => chooser.pickReceived()],
  ['data-undo', (el) => moved.undo(el.getAttribute('data-undo'))],
  ['data-report', (el) => moved.saveReport(el)],
  ['data-run-link', (el) => { showRun(el.getAttribute('data-run-link')); render(); }],
  ['data-forget-by', async (el) => {
    if (!(await forgetChoice(el.getAttribute('data-forget-by'), el.getAttribute('data-forget-key')))) return;
    if (state.page === 'history') render();
  }],
  ['data-step', (el) => step(Number(el.getAttribute('data-step')))],
  ['data-zoom', (el) => changeZoom(Number(el.getAttribute('data-zoom')))],
  ['data-sel', (el) => {
    if (el.matches('input, select, textarea')) return;
    select(el.getAttribute('data-sel'));
    // A row clicked is the list's one Tab stop, and has the focus.
    if (el.closest('#area')) focusSelected();
  }],
  ['data-act', (el) => {
    const act = el.getAttribute('data-act');
    if (Object.hasOwn(ACTS, act)) ACTS[act](el);
  }],
];

function onClick(ev) {
  const el = ev.target.closest('[data-open-btn], button, [data-sel], input[type=checkbox]');
  if (!el) return closeMenu();
  if (el.disabled) return;
  const box = el.matches('input[type=checkbox]');
  for (const [attr, act, kind] of CLICKS) {
    if (!el.hasAttribute(attr) || (kind === 'checkbox' && !box)) continue;
    act(el, ev);
    return;
  }
}

function onDoubleClick(ev) {
  const el = ev.target.closest('[data-open]');
  if (el) chooser.openChooser(el.getAttribute('data-open'));
}

function onSubmit(ev) {
  ev.preventDefault();
  if (ev.target.id === 'pair-form') submitPair(ev.target);
}

function onInput(ev) {
  if (ev.target.id === 'find') findChanged(ev.target.value);
}

function onChange(ev) {
  const el = ev.target.closest('[data-edit], [data-bulk]');
  if (!el) return;
  if (el.hasAttribute('data-edit')) fieldChanged(el);
  else bulkChanged(el);
}

// Keeps Tab inside an open dialog, and lets Escape close one that has a
// Cancel (the move progress has none, so it stays).
function dialogKey(ev) {
  const box = $('#modal');
  if (ev.key === 'Escape') {
    const close = $('[data-close]', box);
    if (close) {
      ev.preventDefault();
      modal('');
    }
    return;
  }
  if (ev.key !== 'Tab') return;
  const stops = [...box.querySelectorAll('button, [href], input, select, textarea')].filter((e) => !e.disabled);
  if (!stops.length) {
    ev.preventDefault();
    return;
  }
  const first = stops[0];
  const last = stops[stops.length - 1];
  if (ev.shiftKey && (document.activeElement === first || !box.contains(document.activeElement))) {
    ev.preventDefault();
    last.focus();
  } else if (!ev.shiftKey && (document.activeElement === last || !box.contains(document.activeElement))) {
    ev.preventDefault();
    first.focus();
  }
}

function onKeyDown(ev) {
  if (dialogOpen()) return dialogKey(ev);
  keys.onKey(ev);
}

// Remembers where the focus was on the page itself, so that a preview frame
// that takes it can give it back.
function onFocusIn(ev) {
  if (!ev.target.matches('iframe')) state.focusBeforeFrame = ev.target;
}

export function listen() {
  document.addEventListener('focusin', onFocusIn);
  document.addEventListener('click', onClick);
  document.addEventListener('dblclick', onDoubleClick);
  document.addEventListener('submit', onSubmit);
  document.addEventListener('change', onChange);
  document.addEventListener('input', onInput);
  document.addEventListener('keydown', onKeyDown);
}
