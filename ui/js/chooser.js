// The folder chooser: drives and folders with their counts of documents, or
// the files that clients sent, as what the next scan reads.
import { html, plural } from './html.js';
import { state } from './state.js';
import { api } from './api.js';
import { $, shell, toast } from './shell.js';
import { render } from './render.js';

const chooser = state.chooser;

function askReceivedCount() {
  api('GET', '/api/received-count').then((r) => {
    if (typeof r.count !== 'number') return;
    chooser.recCount = r.count;
    if (state.page === 'choose') render();
  }, () => { /* unknown for now; the next opening asks again */ });
}

// Loads one level into the chooser and shows it. On failure the message
// shows and both the chooser and the screen stay as they were.
export async function openChooser(path) {
  if (chooser.recCount === null) askReceivedCount();
  let d;
  try {
    d = await api('GET', '/api/dirs?path=' + encodeURIComponent(path));
  } catch (e) {
    toast(e.message);
    return false;
  }
  chooser.path = d.path || '';
  chooser.parent = d.parent || '';
  chooser.dirs = Array.isArray(d.dirs) ? d.dirs : [];
  chooser.files = d.files || 0;
  if (chooser.received) chooser.pick = '';
  state.page = 'choose';
  render();
  return true;
}

// The start of a path the server treats as a root of its own: a share
// (\\server\share), or a long form (\\?\UNC\server\share, \\?\C:\).
const windowsRoot = /^(\\\\\?\\UNC\\[^\\]+\\[^\\]+|\\\\\?\\[^\\]+\\?|\\\\[^\\?][^\\]*(\\[^\\]+)?)/i;

// The pieces of a path with the path each one opens. A path that starts with
// a drive or a share is joined with backslashes; any other with slashes.
export function crumbs(path) {
  const root = windowsRoot.exec(path);
  if (root) {
    let run = root[0];
    const top = { name: run.replace(/\\$/, ''), path: run };
    return [top, ...path.slice(run.length).split('\\').filter((p) => p !== '').map((piece) => {
      run += (run.endsWith('\\') ? '' : '\\') + piece;
      return { name: piece, path: run };
    })];
  }
  const parts = path.split(/[\\/]/).filter((p) => p !== '');
  if (!parts.length) return path.startsWith('/') ? [{ name: '/', path: '/' }] : [];
  const drive = /^[A-Za-z]:$/.test(parts[0]);
  const sep = drive ? '\\' : '/';
  let run = '';
  return parts.map((piece, n) => {
    if (n === 0) run = drive ? piece + '\\' : '/' + piece;
    else run += (run.endsWith('\\') || run.endsWith('/') ? '' : sep) + piece;
    return { name: piece, path: run };
  });
}

// A count of documents: the folder counts stop at 999, so that one is "999+".
const COUNT_CAP = 999;
function fileCount(n) {
  return n >= COUNT_CAP ? COUNT_CAP + '+ files' : plural(n, 'file');
}

function breadcrumb() {
  if (!chooser.path) return '';
  const list = crumbs(chooser.path);
  return html`<nav class="bc" aria-label="Folder"><button data-dir="">This PC</button>${list.map((c, n) => html`<span aria-hidden="true">›</span>${
    n === list.length - 1 ? html`<b aria-current="location">${c.name}</b>` : html`<button data-dir="${c.path}">${c.name}</button>`}`)}</nav>`;
}

// The radio mark is a picture of the choice: the row's button is the control
// and tells its state by being pressed (a real radio inside it would be a
// control within a control).
const radio = html`<span class="radio" aria-hidden="true"></span>`;

// A row is a pick button and, for a sub-folder, a button of its own that
// opens it, side by side.
function folderRow(d) {
  return html`<div class="opt" data-open="${d.path}" title="Double-click to open">
    <button class="pick" data-pick="${d.path}" aria-pressed="false">${radio}<span class="fold"></span>
    <span class="grow"><b>${d.name}</b></span><span class="muted">${fileCount(d.files || 0)}</span></button>
    <button class="tool" data-open-btn="${d.path}" aria-label="Open ${d.name}">Open ›</button></div>`;
}

function chooserRows() {
  const c = chooser;
  return html`${c.path && html`<div class="opt"><button class="pick" data-pick="${c.path}" aria-pressed="false">${radio}<span class="fold"></span>
      <span class="grow"><b>This folder</b><span class="path">${c.path}</span></span>
      <span class="muted">${fileCount(c.files)}</span></button></div>`}${c.dirs.map(folderRow)}${
    !c.dirs.length && c.path && html`<div class="muted none">No folders inside.</div>`}
    <div class="opt"><button class="pick" data-received aria-pressed="false">${radio}<span class="bal" aria-hidden="true">💬</span>
    <span class="grow"><b>Files sent on WhatsApp / Telegram</b><span class="muted"></span></span></button></div>`;
}

// The number of documents the Scan button would take, or null when unknown.
function scanCount() {
  const c = chooser;
  if (c.received) return c.recCount;
  if (c.pick === c.path) return c.files;
  const d = c.dirs.find((x) => x.path === c.pick);
  return d ? d.files : null;
}

function scanLabel() {
  const n = scanCount();
  if (n === null || n === undefined) return 'Scan →';
  return 'Scan ' + (chooser.received ? plural(n, 'file') : fileCount(n)) + ' →';
}

function receivedLine() {
  return 'Not yet filed' + (chooser.recCount === null ? '' : ' · ' + plural(chooser.recCount, 'file'));
}

// A pick or a late count of the received files only restyles the rows on
// screen: replacing them between the two clicks of a double-click would keep
// the browser from reporting it.
function markChooser(root) {
  for (const el of root.querySelectorAll('.opt')) {
    const b = $('.pick', el);
    const on = b.hasAttribute('data-received') ? chooser.received
      : !chooser.received && b.getAttribute('data-pick') === chooser.pick;
    el.classList.toggle('on', on);
    b.setAttribute('aria-pressed', String(on));
  }
  $('[data-received] .grow .muted', root).textContent = receivedLine();
  const scan = $('[data-act=scan]', root);
  scan.textContent = scanLabel();
  // Nothing to scan in a folder (or among the received files) known to be empty.
  scan.disabled = !(chooser.pick !== '' || chooser.received) || scanCount() === 0;
}

export function renderChoose(root) {
  if (state.chooserShown !== chooser.dirs || !$('.choose', root)) {
    state.chooserShown = chooser.dirs;
    root.innerHTML = shell(html`<div class="page choose">
      <h1>Choose the folder to sort</h1>
      <div class="sub">Pick the folder with loose files. Only files directly in it are sorted; folders inside it are not touched.</div>
      <div class="panel">${breadcrumb()}${chooserRows()}</div>
      <div class="acts"><button class="b" data-act="browse">Browse…</button><span class="sp"></span>
      <button class="b" data-act="cancel-choose">Cancel</button>
      <button class="b p" data-act="scan"></button></div>
      </div>`);
  }
  markChooser(root);
}

export function pick(path) {
  chooser.pick = path;
  chooser.received = false;
  render();
}

export function pickReceived() {
  chooser.received = true;
  chooser.pick = '';
  render();
}

export const acts = {
  choose: async () => {
    chooser.received = false;
    const at = state.S.last_folder || '';
    // A last folder that is gone (deleted, renamed, a drive unplugged) must
    // not lock the user out of the chooser: show the drives instead.
    if (!(await openChooser(at)) && at) await openChooser('');
  },
  'cancel-choose': () => { state.page = 'files'; render(); },
  browse: async () => {
    let path = '';
    try {
      path = (await api('POST', '/api/pick')).path || '';
    } catch { /* counts as nothing chosen */ }
    if (typeof path !== 'string' || !path) return;
    chooser.pick = path;
    chooser.received = false;
    await openChooser(path);
  },
};
