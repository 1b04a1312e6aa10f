// Quitting from the window: the organizer keeps serving after its window
// closes, so this is the way to end it without the Task Manager.
import { html } from './html.js';
import { state } from './state.js';
import { api } from './api.js';
import { $, toast } from './shell.js';

async function quit() {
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

export const acts = { quit };
