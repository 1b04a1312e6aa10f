// The screen dispatcher, the start-up load and the poll while a job runs.
// The screens register themselves here, so that they can call render()
// without this module knowing them.
import { html } from './html.js';
import { state, items, setSnapshot } from './state.js';
import { getState, pollState, api } from './api.js';
import { $, modal, toast, dialogOpen } from './shell.js';

const screens = {};

// pair, start, choose, scan, review, moved, history (each given the screen
// container) and moving (the move progress dialog).
export function setScreens(s) {
  Object.assign(screens, s);
}

export function render() {
  const { S, page } = state;
  $('#tb-biz').textContent = S && S.business ? '· ' + S.business : '';
  state.menu = null;
  const root = $('#root');
  if (!S) {
    root.innerHTML = html`<div class="starting">Starting…</div>`;
    return;
  }
  if (!S.paired) return screens.pair(root);
  if (page === 'history') return screens.history(root);
  if (page === 'moved') return screens.moved(root);
  if (page === 'choose') return screens.choose(root);
  if (S.busy === 'scan') return screens.scan(root);
  if (items().length) return screens.review(root);
  return screens.start(root);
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
    if (S.busy === 'scan') {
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

function jobEnded(wasMove) {
  const { S } = state;
  const last = S.last;
  if (dialogOpen() || wasMove || last) {
    modal('');
    if (last && last.moved + last.failed > 0 && !last.undone) state.page = 'moved';
  }
  if (S.flash) toast(S.flash, 6000);
  render();
}
