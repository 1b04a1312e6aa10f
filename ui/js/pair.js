// The pairing screen: the code from the service's panel connects this computer.
import { html } from './html.js';
import { state, setSnapshot, once } from './state.js';
import { api } from './api.js';
import { $, toast, say } from './shell.js';
import { render } from './render.js';

export function renderPair(root) {
  const { S } = state;
  root.innerHTML = html`<main class="center pair">
    <img class="logo" src="/ui/img/logo.svg" alt="">
    <h1>Connect this computer</h1>
    <p>In the Pellaro panel open <b>Settings → Vintor Folder Organizer</b>, press <b>Connect a computer</b> and type the code here.</p>
    ${S.status_error && html`<div class="err" role="alert">${S.status_error}</div>`}
    <form id="pair-form">
      <label class="vh" for="pair-code">Pairing code</label>
      <input class="field code" id="pair-code" name="code" placeholder="ABCD-EFGH" maxlength="12" autocomplete="off" spellcheck="false">
      <div class="ferr" id="pair-err" hidden></div>
      <button class="b p" type="submit">Connect</button>
    </form></main>`;
  $('#pair-form input', root).focus();
}

// A code is good once: a second request sent by a double press would fail
// and report an error over the screen of the pairing that just worked.
export function submitPair(form) {
  return once('pair', async () => {
    const button = $('button', form);
    const field = form.elements.code;
    button.disabled = true;
    try {
      setSnapshot(await api('POST', '/api/pair', { code: field.value }));
      toast('Connected to ' + state.S.business);
      render();
    } catch (e) {
      // Said beside the code, which is marked as what to fix.
      const err = $('#pair-err', form);
      err.textContent = e.message;
      err.hidden = false;
      field.setAttribute('aria-invalid', 'true');
      field.setAttribute('aria-describedby', 'pair-err');
      say(e.message);
      // The disabled button took the focus with it; the code is what to fix.
      button.disabled = false;
      field.focus();
    } finally {
      button.disabled = false;
    }
  });
}
