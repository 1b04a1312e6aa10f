// Quitting from the window: the organizer keeps serving after its window
// closes, so this is the way to end it without the Task Manager.
import { html, plural } from './html.js';
import { state, items, movable } from './state.js';
import { api } from './api.js';
import { $, toast, modal, dialog } from './shell.js';

// The review lives only in this process: quitting while files are ticked
// or corrected and not moved loses that work, so it is asked first.
function reviewAtStake() {
  const open = items().filter((i) => i.status !== 'moved');
  return movable().length > 0 || open.some((i) => i.user_set || i.ok || i.status === 'skip') ? open.length : 0;
}

function askQuit() {
  const n = reviewAtStake();
  if (!n) return quit();
  modal(dialog('Quit and lose the review of ' + plural(n, 'file') + '?', html`
    <p>Your ticks and corrections are kept only while Vintor Folder Organizer runs. Nothing has been moved.</p>`,
  html`<button class="b" data-close>Cancel</button><button class="b red" data-act="quit-now">Quit</button>`));
}

async function quit() {
  modal('');
  try {
    await api('POST', '/api/quit');
  } catch (e) {
    toast(e.message);
    return;
  }
  clearTimeout(state.poll);
  state.poll = null;
  $('#tb-nav').hidden = true;
  const root = $('#root');
  root.innerHTML = html`<div class="center ended"><img class="logo" src="/ui/img/logo.svg" alt="">
    <h1 tabindex="-1">Vintor Folder Organizer has ended</h1>
    <p>You can close this window. Start Vintor Folder Organizer again to sort more files.</p></div>`;
  $('h1', root).focus();
}

export const acts = { quit: askQuit, 'quit-now': quit };
