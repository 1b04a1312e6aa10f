// The runs the service knows, from every computer of the business, with Undo
// for this computer's own while their time lasts.
import { html, fmtDate, timeOf } from './html.js';
import { state } from './state.js';
import { api } from './api.js';
import { shell } from './shell.js';
import { settleFocus } from './render.js';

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

// The filing report of a run: saved here from this computer's record of it.
function report(r) {
  if (r.mine === true) return html`<button class="b" data-report="${r.id}">Save report</button>`;
  return html`<span class="muted" title="The record of its files is on that computer">Report on that computer</span>`;
}

function table(runs, now) {
  if (!runs.length) return html`<div class="sub">Nothing moved yet.</div>`;
  return html`<div class="hist"><table><thead><tr><th>Date</th><th>Who</th><th>Folder</th><th>Moved</th><th><span class="vh">Report</span></th><th><span class="vh">Undo</span></th></tr></thead><tbody>${
    runs.map((r) => html`<tr data-run="${r.id}"${r.id === state.historyRun ? html` class="hl"` : ''}><td class="nowrap">${fmtDate(r.created_at)}</td><td>${who(r)}</td><td class="path">${r.folder}</td>
      <td><b>${r.moved}</b></td><td class="nowrap">${report(r)}</td><td class="nowrap">${action(r, now)}</td></tr>`)}</tbody></table></div>`;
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
    settleFocus();
    return;
  }
  if (mine !== state.historyAsked || state.page !== 'history') return;
  const now = timeOf(h.now) ?? Date.now();
  root.innerHTML = shell(html`<div class="page"><h1>History</h1>${table(Array.isArray(h.runs) ? h.runs : [], now)}</div>`);
  const marked = root.querySelector('tr.hl');
  if (marked) marked.scrollIntoView({ block: 'center' });
  settleFocus();
}

// From a duplicate's mark: History with the run that filed it marked.
export function showRun(id) {
  state.historyRun = id;
  state.page = 'history';
}
