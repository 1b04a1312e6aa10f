// The move and what comes after it: the confirmation, the progress, the
// result screen with its Undo, and the undo itself.
import { html, plural, fmtDate, fmtDay, timeOf } from './html.js';
import { state, items, movable, clientOf, place, undoDays, setSnapshot, once, doing } from './state.js';
import { api } from './api.js';
import { shell, modal, dialog, toast, progHtml, share, say, progressSaid } from './shell.js';
import { load, startPoll } from './render.js';

function placeName(fallback) {
  const p = place();
  return p && p.name ? p.name : fallback;
}

// ---- Confirmation --------------------------------------------------------------

// The movable files by client, largest group first; equal groups keep the
// order in which they first appear in the list.
function clientGroups(list) {
  const groups = new Map();
  for (const i of list) {
    const c = clientOf(i.client_id);
    const key = c ? c.name + ' ' + c.code : 'No client';
    groups.set(key, (groups.get(key) || 0) + 1);
  }
  return [...groups].map(([key, n], at) => ({ key, n, at })).sort((a, b) => b.n - a.n || a.at - b.at);
}

export function confirmMove() {
  const list = movable();
  // Not while a change of the ticked files is still being applied.
  if (!list.length || doing('bulk')) return;
  const groups = clientGroups(list);
  const rest = groups.slice(5);
  const untyped = list.filter((i) => !i.type).length;
  const skipped = items().filter((i) => i.status !== 'moved' && !state.checked.has(i.id)).length;
  const rows = groups.slice(0, 5).map((g) =>
    html`<div class="r"><span>${g.key}</span><span class="muted nowrap">${plural(g.n, 'file')}</span></div>`);
  if (rest.length) {
    rows.push(html`<div class="r"><span>… ${plural(rest.length, 'more client')}</span><span class="muted nowrap">${
      plural(rest.reduce((s, g) => s + g.n, 0), 'file')}</span></div>`);
  }
  modal(dialog('Move ' + plural(list.length, 'file') + '?', html`
    <p>They go into your clients' folders in <b>${placeName('your document place')}</b>.</p>
    <div class="rows">${rows}</div>
    ${untyped > 0 && html`<div class="note">${plural(untyped, 'file')} without a type go straight into the client's folder.</div>`}
    <div class="muted">${skipped ? plural(skipped, 'file') + ' skipped. ' : ''}You can Undo for ${undoDays()} days.</div>`,
  html`<button class="b" data-close>Cancel</button><button class="b p" data-act="do-move">Move ${plural(list.length, 'file')}</button>`));
}

// One press, one request (a second press meanwhile does nothing). A refusal
// is said in the dialog beside its button, which keeps the focus.
function doMove(el, ids = movable().map((i) => i.id)) {
  return once('move', async () => {
    el.setAttribute('aria-disabled', 'true');
    try {
      setSnapshot(await api('POST', '/api/move', { ids }));
    } catch (e) {
      el.removeAttribute('aria-disabled');
      if (!el.isConnected) return toast(e.message);
      const foot = el.closest('.ft');
      let err = foot && foot.querySelector('.ferr');
      if (!err && foot) {
        err = document.createElement('div');
        err.className = 'ferr';
        err.id = 'move-err';
        foot.prepend(err);
      }
      if (err) err.textContent = e.message;
      el.setAttribute('aria-describedby', 'move-err');
      say(e.message);
      el.focus();
      return;
    }
    renderMoving();
    startPoll();
  });
}

// ---- Progress -------------------------------------------------------------------

// Brought up to date at every poll, in place: the dialog is made once, and
// a screen reader hears the progress from the page's live region, not from
// a dialog drawn anew. It has no buttons, as a move cannot be stopped.
export function renderMoving() {
  const { S } = state;
  const done = S.done || 0;
  const total = S.total || 0;
  const at = placeName('');
  const line = done + ' of ' + total + ' files filed into ' + at + '.';
  const pct = share(done, total);
  const open = document.getElementById('moving');
  if (open) {
    open.querySelector('p').textContent = line;
    open.querySelector('.prog').setAttribute('aria-valuenow', pct);
    open.querySelector('.prog .i').style.width = pct + '%';
  } else {
    modal(dialog('Moving files…', html`<div id="moving">
      <p>${line}</p>${progHtml(pct, 'Files moved')}
      <div class="muted">Please keep this window open.</div></div>`));
  }
  progressSaid('Moving', done, total);
}

// ---- Result ----------------------------------------------------------------------

function canUndo(r) {
  const until = timeOf(r.undo_until);
  return !r.undone && r.moved > 0 && until !== null && until > Date.now();
}

export function renderMoved(root) {
  const r = state.S.last;
  if (!r) {
    root.innerHTML = shell(html`<div class="page"><h1>Moved (Undo)</h1>
      <div class="sub">Nothing moved yet in this window. Older moves are in <b>History</b>, with Undo for ${undoDays()} days.</div>
      <div class="acts"><button class="b" data-nav="history">Open History</button></div></div>`);
    return;
  }
  let heading = 'Nothing was moved';
  if (r.undone) heading = 'Undone: the files are back';
  else if (r.interrupted) heading = 'The last move was cut short';
  else if (r.moved > 0) heading = 'Done: your files are in place';
  const failures = r.failures || [];
  const retry = failedAgain();
  const left = items().some((i) => i.status !== 'moved');
  root.innerHTML = shell(html`<div class="page moved"><h1>${heading}</h1>
    <div class="sub">${fmtDate(new Date().toISOString())} · ${placeName('')} · ${r.folder}</div>
    <div class="tiles3">
      <div class="st3 ok"><div>Moved</div><b>${r.moved}</b></div>
      <div class="st3"><div>Skipped</div><b>${r.skipped}</b></div>
      <div class="st3${r.failed > 0 ? ' bad' : ''}"><div>Failed</div><b>${r.failed}</b></div>
      ${r.stayed > 0 && html`<div class="st3"><div>Filed, still in this folder</div><b>${r.stayed}</b></div>`}
    </div>
    ${failures.length > 0 && html`<div class="panel fails"><h2>Could not move</h2><div class="rows">${failures.map((f) =>
      html`<div class="r"><span>${f.name}</span><span class="muted">${f.error}</span></div>`)}</div></div>`}
    ${(r.notes || []).map((n) => html`<div class="note">${n}</div>`)}
    <div class="acts">${retry.length > 0 && html`<button class="b" data-act="retry-move">Try again for ${plural(retry.length, 'file')}</button>`}${
      canUndo(r) && html`<button class="b red" data-undo="${r.run_id}">↶ Undo all (until ${fmtDay(r.undo_until)})</button>`}${
      r.run_id && html`<button class="b" data-report="${r.run_id}">Save report</button>`}${
      left && html`<button class="b" data-nav="files">Back to the files left</button>`}
      <button class="b p" data-act="choose">Sort another folder</button></div>
    </div>`);
}

// The files of the last run that failed and are still there to move: "Try
// again" moves just those, in a new run.
function failedAgain() {
  const r = state.S.last;
  const ids = new Set(((r && r.failures) || []).map((f) => f.id));
  return items().filter((i) => ids.has(i.id) && i.status === 'failed');
}

// ---- Report -------------------------------------------------------------------------

// The save dialog is the system's and waits for the user; a second press
// meanwhile asks nothing more. A cancelled dialog says nothing.
export function saveReport(el) {
  return once('report', async () => {
    // Marked off but not disabled: a disabled button would lose the focus.
    el.setAttribute('aria-disabled', 'true');
    try {
      const r = await api('POST', '/api/report', { run_id: el.getAttribute('data-report') });
      if (r.path) toast('Report saved: ' + r.path, 8000);
    } catch (e) {
      toast(e.message, 6000);
    } finally {
      el.removeAttribute('aria-disabled');
    }
  });
}

// ---- Undo ----------------------------------------------------------------------------

export function undo(runId) {
  modal(dialog('Undo this move?', html`<p>The filed copies are taken out of ${placeName('your document place')} (into its bin where it has one), and the files come back to the folder they were in.</p>`,
    html`<button class="b" data-close>Cancel</button><button class="b red" data-act="do-undo" data-run="${runId}">↶ Undo</button>`));
}

function undoMessage(r) {
  const missing = r.missing || [];
  const failed = r.failed || [];
  const out = [plural(r.back || 0, 'file') + ' back.'];
  if (missing.length) out.push(plural(missing.length, 'file') + ' not found in the Undo folder.');
  if (failed.length) out.push(plural(failed.length, 'file') + ' could not be taken back: ' + (failed[0].error || ''));
  return out.join(' ');
}

async function doUndo(el) {
  if (el.disabled) return;
  el.disabled = true;
  let r;
  try {
    r = await api('POST', '/api/undo', { run_id: el.getAttribute('data-run') });
  } catch (e) {
    modal('');
    toast(e.message, 6000);
    return;
  }
  modal('');
  toast(undoMessage(r), 6000);
  await load();
}

export const acts = {
  move: () => confirmMove(),
  'do-move': doMove,
  'retry-move': (el) => doMove(el, failedAgain().map((i) => i.id)),
  'do-undo': doUndo,
};

