// The screen dispatcher, the start-up load and the poll while a job runs.
// The screens register themselves here, so that they can call render()
// without this module knowing them.
import { html, plural } from './html.js';
import { state, items, itemOf, setSnapshot } from './state.js';
import { getState, pollState, api } from './api.js';
import { $, modal, toast, dialogOpen, progressSaid, endSaid } from './shell.js';
import { closeMenu } from './review/menus.js';
import { scanShown, moveEnded } from './review/ticks.js';
import { keepSelection } from './review/review.js';
import { visible } from './review/order.js';

const screens = {};

// pair, start, choose, scan, review, moved, history (each given the screen
// container) and moving (the move progress dialog).
export function setScreens(s) {
  Object.assign(screens, s);
}

function screenOf() {
  const { S, page } = state;
  if (!S) return 'starting';
  if (!S.paired) return 'pair';
  if (page === 'history' || page === 'moved' || page === 'choose') return page;
  if (S.busy === 'scan') return 'scan';
  if (items().length) return 'review';
  return 'start';
}

// Where the focus goes when a screen is new, or when the control that had it
// was drawn over: the screen's first control, or its heading, so that the
// keyboard and a screen reader go on from there and not from the page's top.
// Each screen's choices, best first.
const FOCUS = {
  pair: ['#pair-form input'],
  start: ['.center h1'],
  choose: ['.choose h1'],
  scan: ['#scan h1'],
  review: ['#area [data-sel].on .nm', '#area .nm', '#area'],
  moved: ['.page h1'],
  history: ['.page h1'],
};

// The attributes that name a control again after a redraw.
const NAMES = ['data-act', 'data-filter', 'data-nav', 'data-menu', 'data-sel', 'data-dir', 'data-pick', 'data-received', 'data-open-btn', 'data-undo'];

function nameOf(el) {
  if (!el || el === document.body || !$('#root').contains(el)) return null;
  for (const a of NAMES) if (el.hasAttribute(a)) return '[' + a + '="' + CSS.escape(el.getAttribute(a)) + '"]';
  return el.id ? '#' + CSS.escape(el.id) : null;
}

function focusOn(el) {
  if (!el.matches('button, input, select, textarea, a[href], [tabindex]')) el.setAttribute('tabindex', '-1');
  el.focus({ preventScroll: true });
}

// Gives the focus a place after a drawing: the control named to take it, the
// control that had it (drawn anew), or the screen's own start when the focus
// was lost or the screen is new. An open dialog keeps the focus it has.
export function settleFocus(before = null, screenChanged = false) {
  if (dialogOpen()) return;
  const root = $('#root');
  const wanted = state.focusNext;
  state.focusNext = null;
  const at = document.activeElement;
  const again = (wanted && $(wanted, root)) || (before && !screenChanged && $(before, root));
  if (again) {
    if (again !== at) focusOn(again);
    return;
  }
  if (!screenChanged && at && at !== document.body && root.contains(at)) return;
  for (const choice of FOCUS[state.shown] || []) {
    const target = $(choice, root);
    if (target) return focusOn(target);
  }
}

// The window's title tells how far a job is, for a window behind others
// or on the taskbar.
const NAME = 'Vintor Folder Organizer';
export function setTitle() {
  const { S } = state;
  const doing = S && { scan: 'Reading ', move: 'Moving ' }[S.busy];
  const title = doing ? doing + S.done + ' of ' + S.total + ' — ' + NAME : NAME;
  if (document.title !== title) document.title = title;
}

export function render() {
  const { S } = state;
  setTitle();
  $('#tb-biz').textContent = S && S.business ? '· ' + S.business : '';
  $('#tb-nav').hidden = !(S && S.paired);
  closeMenu();
  const root = $('#root');
  const before = nameOf(document.activeElement);
  const screen = screenOf();
  const changed = screen !== state.shown;
  state.shown = screen;
  // Drawing reads the state and changes none of it: what showing the
  // review changes (the ticks of a finished scan, a selection that is gone)
  // is done here, first.
  if (screen === 'review') {
    scanShown();
    keepSelection(itemOf, visible());
  }
  if (screen === 'starting') root.innerHTML = html`<div class="starting">Starting…</div>`;
  else screens[screen](root);
  settleFocus(before, changed);
}

export async function load() {
  try {
    setSnapshot(await getState());
  } catch (e) {
    if (!state.S) setSnapshot({ paired: false, status_error: e.message });
  }
  if (state.S.paired && !state.S.status) {
    try {
      setSnapshot(await api('POST', '/api/refresh'));
    } catch {
      // its text reaches the page through the snapshot's status_error
    }
  }
  // A move the last start found cut short is shown first, with what the
  // start found of it, until a scan replaces it.
  const last = state.S.last;
  if (last && last.interrupted && !last.undone && !items().length) state.page = 'moved';
  render();
  if (state.S.busy) startPoll();
}

// One tick at a time: the next one is set only when the answer of the last
// has arrived, so a slow server never has requests piling up.
export function startPoll() {
  if (state.poll) return;
  const wasMove = !!state.S && state.S.busy === 'move';
  const tick = async () => {
    let fresh;
    try {
      fresh = await pollState();
    } catch {
      fresh = null;
    }
    // A failed tick, or a snapshot the page already has: nothing to redraw.
    if (!fresh) {
      state.poll = setTimeout(tick, 700);
      return;
    }
    setSnapshot(fresh);
    const { S } = state;
    setTitle();
    if (S.busy === 'scan') {
      progressSaid('Reading', S.done || 0, S.total || 0);
      if (state.page === 'files') render();
    } else if (S.busy === 'move') {
      screens.moving();
    }
    if (S.busy) {
      state.poll = setTimeout(tick, 700);
      return;
    }
    state.poll = null;
    jobEnded(wasMove);
  };
  state.poll = setTimeout(tick, 700);
}

// The end of a job, said once.
function endOf(wasMove) {
  const { S } = state;
  const last = S.last;
  if (wasMove && last) return 'Move finished: ' + plural(last.moved, 'file') + ' moved, ' + last.failed + ' failed' + (last.stayed ? ', ' + last.stayed + ' filed but still in the folder.' : '.');
  const done = S.done || 0;
  const total = S.total || 0;
  return (done < total ? 'Reading stopped: ' : 'Reading finished: ') + done + ' of ' + total + ' files read.';
}

function jobEnded(wasMove) {
  const { S } = state;
  endSaid(endOf(wasMove));
  const last = S.last;
  if (wasMove && last) moveEnded(last);
  if (dialogOpen() || wasMove || last) {
    modal('');
    if (last && last.moved + last.failed + (last.stayed || 0) > 0 && !last.undone) state.page = 'moved';
  }
  if (S.flash) toast(S.flash, 6000);
  // A scan that found nothing says so, instead of going back to the start
  // screen without a word.
  else if (!wasMove && !items().length) toast(S.received ? 'No files sent on WhatsApp / Telegram are waiting to be filed.' : 'No documents to sort in this folder.', 6000);
  render();
}
