// The scan: starting it, and its progress while the service reads the files.
import { html } from './html.js';
import { state, items, typeOf, clientOf, st, setSnapshot, doing } from './state.js';
import { api } from './api.js';
import { $, shell, toast, progHtml, share } from './shell.js';
import { render, startPoll } from './render.js';
import { askFailed } from './review/order.js';
import { newScan } from './review/review.js';
import { scanStarted, readingAgain } from './review/ticks.js';

function aiOn() {
  const s = st();
  return !!(s && s.ai && s.ai.on);
}

function scanRows() {
  const list = items();
  const rows = list.filter((i) => i.read).slice(-4).map((i) => {
    const t = typeOf(i.type);
    const c = clientOf(i.client_id);
    const what = [t && t.label, c && c.name].filter(Boolean).join(' · ') || 'not found';
    return html`<div class="r"><span>${i.name}</span><span class="muted">${what}</span></div>`;
  });
  const next = list.find((i) => !i.read);
  if (next) rows.push(html`<div class="r"><span>${next.name}</span><span class="muted">reading…</span></div>`);
  return rows.length ? html`<div class="rows">${rows}</div>` : '';
}

// Redrawn every 700 ms: while the screen is up only its changing parts are
// replaced, so the bar can glide and a press on Cancel is never lost to a
// button that was swapped out under the pointer.
export function renderScan(root) {
  const { S } = state;
  const done = S.done || 0;
  const total = S.total || 0;
  const pct = share(done, total);
  const heading = aiOn() ? '✨ AI is reading your files…' : 'Reading your files…';
  const line = done + ' of ' + total + ' files read' + (aiOn() ? ' by AI' : '') + '. We\'ll show you everything before moving.';
  const on = $('#scan', root);
  if (on) {
    $('h1', on).textContent = heading;
    $('p', on).textContent = line;
    $('.prog', on).setAttribute('aria-valuenow', pct);
    $('.prog .i', on).style.width = pct + '%';
    $('.list', on).innerHTML = scanRows();
    return;
  }
  root.innerHTML = shell(html`<div class="center" id="scan">
    <img class="logo" src="/ui/img/logo.svg" alt="">
    <h1>${heading}</h1><p>${line}</p>${progHtml(pct, 'Files read')}
    <div class="list">${scanRows()}</div>
    <button class="b" data-act="cancel-scan">Cancel</button></div>`);
}

async function startScanOf(folder, received) {
  if (doing('bulk')) return;
  try {
    setSnapshot(await api('POST', '/api/scan', { folder, received }));
  } catch (e) {
    toast(e.message);
    return;
  }
  state.page = 'files';
  newScan();
  scanStarted();
  render();
  startPoll();
}

// Reads again the files the service did not answer for, or those a stopped
// scan left unread; the rest of the review (ticks, decisions, the filter,
// the selection) stays.
async function readAgain(ids) {
  if (doing('bulk')) return;
  if (!ids.length) return;
  try {
    setSnapshot(await api('POST', '/api/scan', { ids }));
  } catch (e) {
    toast(e.message);
    return;
  }
  readingAgain(ids);
  state.page = 'files';
  render();
  startPoll();
}

export const acts = {
  'read-again': () => readAgain(askFailed().map((i) => i.id)),
  'read-rest': () => readAgain(items().filter((i) => !i.read && i.status !== 'moved').map((i) => i.id)),
  scan: () => startScanOf(state.chooser.received ? '' : state.chooser.pick, state.chooser.received),
  rescan: () => startScanOf(state.S.folder, state.S.received),
  'cancel-scan': () => { api('POST', '/api/cancel').catch(() => {}); },
};
