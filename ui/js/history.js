// The runs the service knows, from every computer of the business, with Undo
// for this computer's own while their time lasts.
import { html, fmtDate, timeOf } from './html.js';
import { state, clientOf, typeOf } from './state.js';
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
// What this computer remembers of the user's choices, with Forget per row.
function choicesTable(list) {
  if (!list.length) return '';
  const by = { name: 'Named like', sender: 'Sent by', folder: 'In the folder' };
  const when = (t) => fmtDate(new Date(Number(t) * 1000).toISOString());
  return html`<h2>Remembered choices</h2>
    <div class="sub">Files like these come with the client and type you gave them before. Nothing of this leaves this computer.</div>
    <div class="remembered"><table><thead><tr><th>Files</th><th>Client</th><th>Type</th><th>Times</th><th>Last used</th><th><span class="vh">Forget</span></th></tr></thead><tbody>${
    list.map((r) => {
      const c = clientOf(r.client_id);
      const t = typeOf(r.type);
      return html`<tr><td><span class="muted">${by[r.by] || r.by}</span> ${r.by === 'name' ? '\u201c' + r.key + '\u201d' : r.key}</td>
        <td>${c ? c.name : r.client_id}</td><td>${t ? t.label : r.type || '—'}</td><td>${r.times}</td>
        <td class="nowrap">${when(r.last)}</td><td class="nowrap"><button class="b" data-forget-by="${r.by}" data-forget-key="${r.key}" aria-label="Forget ${(by[r.by] || r.by).toLowerCase()} ${r.key}">Forget</button></td></tr>`;
    })}</tbody></table></div>`;
}

export async function renderHistory(root) {
  const mine = ++state.historyAsked;
  root.innerHTML = shell(html`<div class="page"><h1>History</h1><div class="muted">Loading…</div></div>`);
  let h;
  // The remembered choices are this computer's own: shown whatever the service says.
  const remembered = api('GET', '/api/choices').then((a) => (Array.isArray(a.choices) ? a.choices : []), () => []);
  try {
    h = await api('GET', '/api/history');
  } catch (e) {
    const choices = await remembered;
    if (mine !== state.historyAsked || state.page !== 'history') return;
    root.innerHTML = shell(html`<div class="page"><h1>History</h1><div class="err" role="alert">${e.message}</div>${choicesTable(choices)}</div>`);
    settleFocus();
    return;
  }
  const choices = await remembered;
  if (mine !== state.historyAsked || state.page !== 'history') return;
  const now = timeOf(h.now) ?? Date.now();
  root.innerHTML = shell(html`<div class="page"><h1>History</h1>${table(Array.isArray(h.runs) ? h.runs : [], now)}${choicesTable(choices)}</div>`);
  const marked = root.querySelector('tr.hl');
  if (marked) marked.scrollIntoView({ block: 'center' });
  settleFocus();
}

// From a duplicate's mark: History with the run that filed it marked.
export function showRun(id) {
  state.historyRun = id;
  state.page = 'history';
}
