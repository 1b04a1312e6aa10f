// Setting the client, the type or the year of all ticked files at once: the
// ordinary correction for each, one after another, with the progress on the
// bar; the first failure stops the rest.
import { html, plural } from './html.js';
import { state, st, movable } from './state.js';
import { $, toast } from './shell.js';
import { fyOptions, correct, refreshCounts, syncPane } from './review.js';

let running = false;

function choice(member, label, list) {
  return html`<select class="field" data-bulk="${member}" aria-label="${label} of all ticked files"><option value="" selected disabled>${label}…</option>${
    list.map(([v, l]) => html`<option value="${v}">${l}</option>`)}</select>`;
}

export function bulkBar() {
  const s = st() || {};
  return html`<div class="bulk" id="bulk" role="group" aria-label="All ticked files" hidden><b id="bulk-n"></b>
    ${choice('client_id', 'Set client', (s.clients || []).map((c) => [c.id, c.name + ' · ' + c.code]))}
    ${choice('type', 'Set type', (s.types || []).map((t) => [t.code, t.label]))}
    ${s.years && choice('fy', 'Set year', fyOptions().map((y) => [y, 'FY ' + y]))}
    <span class="muted" id="bulk-msg" role="status"></span></div>`;
}

export function refreshBulk() {
  const bar = $('#bulk');
  if (!bar || running) return;
  const n = movable().length;
  bar.hidden = n < 2;
  $('#bulk-n', bar).textContent = plural(n, 'file') + ' ticked';
}

export async function bulkChanged(el) {
  const bar = $('#bulk');
  const member = el.getAttribute('data-bulk');
  const value = el.value;
  if (running || !bar || value === '') return;
  const ids = movable().map((i) => i.id);
  const msg = $('#bulk-msg', bar);
  const selects = [...bar.querySelectorAll('select')];
  running = true;
  for (const s of selects) s.disabled = true;
  let failed = null;
  for (let n = 0; n < ids.length; n++) {
    msg.textContent = 'Setting ' + (n + 1) + ' of ' + ids.length + '…';
    try {
      await correct(ids[n], { [member]: value });
    } catch (e) {
      failed = e.message;
      break;
    }
  }
  running = false;
  for (const s of selects) {
    s.disabled = false;
    s.value = '';
  }
  msg.textContent = failed || '';
  if (failed) toast(failed);
  refreshCounts();
  syncPane();
}
