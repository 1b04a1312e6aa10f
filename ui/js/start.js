// The start screen: where the documents go and whether the AI reads them.
import { html, fmtNum } from './html.js';
import { state, st, place, setSnapshot, once } from './state.js';
import { api } from './api.js';
import { shell, placeLogo, toast } from './shell.js';
import { render } from './render.js';

export function aiBox() {
  const s = st();
  const ai = s && s.ai;
  if (!ai) return '';
  let mark;
  if (!ai.available) mark = html`<span class="off-pill">Not available</span>`;
  else if (ai.on) mark = html`<span class="on-pill">On</span>`;
  else mark = html`<span class="off-pill">Off</span>`;
  const right = ai.on
    ? fmtNum(ai.used) + ' of ' + fmtNum(ai.limit) + ' files this month'
    : 'Turn it on in the panel: Settings → AI document recognition';
  return html`<div class="box ai"><b>✨ AI document recognition</b>${mark}
    <span class="muted">reads scans, photos and PDFs</span><span class="sp"></span>
    <span class="muted">${right}</span></div>`;
}

function placeBox() {
  const p = place();
  if (p) {
    return html`<div class="box">${placeLogo()}<b>${p.name}</b>
      <span class="muted">Pellaro reads and files here</span><span class="sp"></span>
      <span class="muted">Change it in the panel: Settings → Documents are kept in</span></div>`;
  }
  // Without any status the place is unknown, not missing: say why, and offer
  // to ask again.
  if (!st() && state.S.status_error) {
    return html`<div class="err" role="alert">${state.S.status_error}</div>
      <div class="again"><button class="b" data-act="refresh">Try again</button></div>`;
  }
  return html`<div class="err">Connect where your documents are kept first (panel: Settings → Documents are kept in).</div>`;
}

export function renderStart(root) {
  const { S } = state;
  root.innerHTML = shell(html`<div class="center">
    <img class="logo" src="/ui/img/logo.svg" alt="">
    <h1>Vintor Folder Organizer</h1>
    <p>Puts your clients' documents into the right folder by itself. Nothing moves until you say OK.</p>
    ${S.flash && html`<div class="err">${S.flash}</div>`}
    ${S.left_out && html`<div class="note" role="note">No documents to sort in ${S.folder}. ${S.left_out}</div>`}
    ${placeBox()}
    ${aiBox()}
    <button class="b p" data-act="choose"${place() ? '' : html` disabled`}>📁 Choose folder to sort</button>
    </div>`);
}

export const acts = {
  // Asks the service for the account status again; its failure text comes
  // back in the snapshot's status_error.
  refresh: (el) => once('refresh', async () => {
    el.disabled = true;
    try {
      setSnapshot(await api('POST', '/api/refresh'));
      render();
    } catch (e) {
      toast(e.message);
      el.disabled = false;
    }
  }),
};
