// The runs the service knows, from every computer of the business, with Undo
// for this computer's own while their time lasts.
import { html, fmtDate, timeOf } from './html.js';
import { state } from './state.js';
import { api } from './api.js';
import { shell } from './shell.js';

// The action of a run, against the service's clock.
function action(r, now) {
  if (r.undone_at) return html`<span class="muted">Undone</span>`;
  const until = timeOf(r.undo_until);
  if (until !== null && until <= now) return html`<span class="muted">Undo time over</span>`;
  if (r.mine === true) return html`<button class="b red" data-undo="${r.id}">↶ Undo</button>`;
  return html`<span class="muted" title="The original files are on that computer">Undo on that computer</span>`;
}

function who(r) {
  const name = r.paired_by || r.device || '—';
  return html`${name}${r.paired_by && r.device && html`<div class="muted">${r.device}</div>`}`;
}

function table(runs, now) {
  if (!runs.length) return html`<div class="sub">Nothing moved yet.</div>`;
  return html`<div class="hist"><table><thead><tr><th>Date</th><th>Who</th><th>Folder</th><th>Moved</th><th><span class="vh">Undo</span></th></tr></thead><tbody>${
    runs.map((r) => html`<tr><td class="nowrap">${fmtDate(r.created_at)}</td><td>${who(r)}</td><td class="path">${r.folder}</td>
      <td><b>${r.moved}</b></td><td class="nowrap">${action(r, now)}</td></tr>`)}</tbody></table></div>`;
}

// Each drawing asks the service afresh; an answer that comes after the user
// has left the screen, or after a newer drawing asked again, draws nothing.
export async function renderHistory(root) {
  const mine = ++state.historyAsked;
  root.innerHTML = shell(html`<div class="page"><h1>History</h1><div class="muted">Loading…</div></div>`);
  let h;
  try {
    h = await api('GET', '/api/history');
  } catch (e) {
    if (mine !== state.historyAsked || state.page !== 'history') return;
    root.innerHTML = shell(html`<div class="page"><h1>History</h1><div class="err" role="alert">${e.message}</div></div>`);
    return;
  }
  if (mine !== state.historyAsked || state.page !== 'history') return;
  const now = timeOf(h.now) ?? Date.now();
  root.innerHTML = shell(html`<div class="page"><h1>History</h1>${table(Array.isArray(h.runs) ? h.runs : [], now)}</div>`);
}
