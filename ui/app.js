'use strict';
// The page: one snapshot of the local server's working state (S), drawn as
// markup, plus a little state of the page's own. Every call goes to the local
// server with the access key that the server wrote into the page.

const KEY = document.querySelector('meta[name="k"]').getAttribute('content');

// ---- Global state ---------------------------------------------------------

let S = null;            // the last state snapshot, replaced whole by every answer that is one
let page = 'files';      // "files", "choose", "moved" or "history"
let sel = null;          // id of the item in the preview pane
let checked = new Set(); // ids of the items ticked for Move
let filter = 'all';      // "all", "sure", "check" or "none"
let sortBy = 'name';     // "name", "status", "client" or "type"
let menu = null;         // the open toolbar menu: "view", "sort" or null
let zoom = 1;
let rot = 0;
const chooser = { path: '', dirs: [], parent: '', files: 0, pick: '', received: false, recCount: null };
let scanSeen = '';       // key of the scan whose sure items were last ticked by themselves
let poll = null;         // the running poll timer, or null

// ---- Shared helpers -------------------------------------------------------

const $ = (sel, el) => (el || document).querySelector(sel);

function esc(v) {
  if (v === null || v === undefined) return '';
  return String(v).replace(/[&<>"']/g, (c) => ({
    '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
  }[c]));
}

function plural(n, one, many) {
  return n + ' ' + (n === 1 ? one : (many || one + 's'));
}

// A date text as the en-IN locale writes it; "" for anything that is no date
// (new Date(null) would otherwise be 1 January 1970).
function dateOf(t) {
  if (typeof t !== 'string' || t === '') return null;
  const d = new Date(t);
  return isNaN(d.getTime()) ? null : d;
}

function fmtDate(t) {
  const d = dateOf(t);
  return d ? d.toLocaleString('en-IN', {
    day: 'numeric', month: 'short', year: 'numeric', hour: 'numeric', minute: '2-digit',
  }) : '';
}

function fmtDay(t) {
  const d = dateOf(t);
  return d ? d.toLocaleDateString('en-IN', { day: 'numeric', month: 'short' }) : '';
}

// A count with the digit grouping of the en-IN locale: 100000 is 1,00,000.
function fmtNum(n) {
  return Number(n || 0).toLocaleString('en-IN');
}

function st() {
  return (S && S.status) || null;
}

function clientOf(id) {
  const s = st();
  return ((s && s.clients) || []).find((c) => c.id === id) || null;
}

function typeOf(code) {
  const s = st();
  return ((s && s.types) || []).find((t) => t.code === code) || null;
}

function items() {
  return (S && S.items) || [];
}

function movable() {
  return items().filter((i) => checked.has(i.id) && i.status !== 'moved');
}

// ---- Place pictures and the side navigation -------------------------------

const PLACE_LOGO = {
  drive: 'brand-gdrive.svg',
  storage: 'brand-storage.svg',
  onedrive: 'brand-onedrive.png',
  dropbox: 'brand-dropbox.svg',
  zoho: 'brand-zoho.svg',
};

const SERVER_SVG = 'data:image/svg+xml,' + encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">' +
  '<rect x="8" y="12" width="48" height="18" rx="6" fill="#128c7e"/>' +
  '<rect x="8" y="34" width="48" height="18" rx="6" fill="#25d366"/>' +
  '<circle cx="17" cy="21" r="3" fill="#fff"/><circle cx="17" cy="43" r="3" fill="#fff"/></svg>');

function placeSrc(place) {
  if (place.kind === 'server') return SERVER_SVG;
  // Own members only: a kind such as "constructor" must not find something
  // on the object's prototype.
  const file = Object.hasOwn(PLACE_LOGO, place.kind) ? PLACE_LOGO[place.kind] : 'brand-storage.svg';
  return '/ui/img/' + file;
}

function place() {
  const s = st();
  return (s && s.place) || null;
}

function placeHtml() {
  const p = place();
  if (!p) return '<div class="muted">Not connected</div>';
  return '<div class="place"><img src="' + esc(placeSrc(p)) + '" alt=""><span>' + esc(p.name) + '</span></div>' +
    '<div class="muted">Same place as your bot</div>';
}

function placeLogo() {
  const p = place();
  return p ? '<img class="plogo" src="' + esc(placeSrc(p)) + '" alt="">' : '';
}

function navHtml() {
  const btn = (nav, label, on) => '<button data-nav="' + nav + '"' + (on ? ' class="on"' : '') + '>' + label + '</button>';
  return '<nav class="nav">' +
    '<div class="h">Sort</div>' +
    btn('files', 'Files to sort', page === 'files' || page === 'choose') +
    btn('moved', 'Moved (Undo)', page === 'moved') +
    btn('history', 'History', page === 'history') +
    '<div class="h">Goes into</div>' +
    placeHtml() +
    '</nav>';
}

function shell(html) {
  return '<div class="body">' + navHtml() + '<div class="main">' + html + '</div></div>';
}

// ---- Requests, message, dialog --------------------------------------------

// The one way the page calls the server. Fails with the answer's error text,
// or "Error <status>" when the answer has none.
async function api(method, path, body) {
  const opt = { method, headers: { 'X-Key': KEY } };
  if (body !== undefined) {
    opt.headers['Content-Type'] = 'application/json';
    opt.body = JSON.stringify(body);
  }
  const r = await fetch(path, opt);
  let data = {};
  try {
    data = await r.json();
  } catch {
    data = {};
  }
  if (data === null || typeof data !== 'object') data = {};
  if (r.status < 200 || r.status > 299) throw new Error(data.error || 'Error ' + r.status);
  return data;
}

let toastTimer = null;
function toast(text, ms) {
  const el = $('#toast');
  el.textContent = text;
  el.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { el.hidden = true; }, ms || 3500);
}

function modal(html) {
  const el = $('#modal');
  el.innerHTML = html || '';
  el.hidden = !html;
}

function progHtml(pct) {
  return '<div class="prog"><div class="i" style="width:' + pct + '%"></div></div>';
}

function share(done, total) {
  return total ? Math.round((done / total) * 100) : 0;
}

// ---- Screen dispatcher, loading and polling -------------------------------

function render() {
  $('#tb-biz').textContent = S && S.business ? '· ' + S.business : '';
  menu = null;
  const root = $('#root');
  if (!S) {
    root.innerHTML = '<div class="starting">Starting…</div>';
    return;
  }
  if (!S.paired) return renderPair(root);
  if (page === 'history') return renderHistory(root);
  if (page === 'moved') return renderMoved(root);
  if (page === 'choose') return renderChoose(root);
  if (S.busy === 'scan') return renderScan(root);
  if (items().length) return renderMain(root);
  return renderStart(root);
}

async function load() {
  try {
    S = await api('GET', '/api/state');
  } catch (e) {
    if (!S) S = { paired: false, status_error: e.message };
  }
  if (S.paired && !S.status) {
    try {
      S = await api('POST', '/api/refresh');
    } catch {
      // its text reaches the page through the snapshot's status_error
    }
  }
  render();
  if (S.busy) startPoll();
}

// One tick at a time: the next one is set only when the answer of the last
// has arrived, so a slow server never has requests piling up.
function startPoll() {
  if (poll) return;
  const wasMove = !!S && S.busy === 'move';
  const tick = async () => {
    try {
      S = await api('GET', '/api/state');
    } catch {
      poll = setTimeout(tick, 700);
      return;
    }
    if (S.busy === 'scan') {
      if (page === 'files') render();
    } else if (S.busy === 'move') {
      renderMoving();
    }
    if (S.busy) {
      poll = setTimeout(tick, 700);
      return;
    }
    poll = null;
    jobEnded(wasMove);
  };
  poll = setTimeout(tick, 700);
}

function jobEnded(wasMove) {
  const last = S.last;
  if (!$('#modal').hidden || wasMove || last) {
    modal('');
    if (last && last.moved + last.failed > 0 && !last.undone) page = 'moved';
  }
  if (S.flash) toast(S.flash, 6000);
  render();
}

// ---- Pairing --------------------------------------------------------------

function renderPair(root) {
  root.innerHTML = '<div class="center pair">' +
    '<img class="logo" src="/ui/img/logo.svg" alt="">' +
    '<h1>Connect this computer</h1>' +
    '<p>In the Pellaro panel open <b>Settings → Vintor Folder Organizer</b>, press <b>Connect a computer</b> and type the code here.</p>' +
    (S.status_error ? '<div class="err">' + esc(S.status_error) + '</div>' : '') +
    '<form id="pair-form">' +
    '<input class="field code" name="code" placeholder="ABCD-EFGH" maxlength="12" autocomplete="off" spellcheck="false">' +
    '<button class="b p" type="submit">Connect</button>' +
    '</form></div>';
  $('#pair-form input', root).focus();
}

// A code is good once: a second request sent by a double press would fail
// and report an error over the screen of the pairing that just worked.
let pairing = false;
async function submitPair(form) {
  if (pairing) return;
  pairing = true;
  const button = $('button', form);
  button.disabled = true;
  try {
    S = await api('POST', '/api/pair', { code: form.elements.code.value });
    toast('Connected to ' + S.business);
    render();
  } catch (e) {
    toast(e.message);
  } finally {
    pairing = false;
    button.disabled = false;
  }
}

// ---- Start screen ---------------------------------------------------------

function aiBox() {
  const s = st();
  const ai = s && s.ai;
  if (!ai) return '';
  let mark;
  if (!ai.available) mark = '<span class="off-pill">Not available</span>';
  else if (ai.on) mark = '<span class="on-pill">On</span>';
  else mark = '<span class="off-pill">Off</span>';
  const right = ai.on
    ? fmtNum(ai.used) + ' of ' + fmtNum(ai.limit) + ' files this month'
    : 'Turn it on in the panel: Settings → AI document recognition';
  return '<div class="box ai"><b>✨ AI document recognition</b>' + mark +
    '<span class="muted">reads scans, photos and PDFs</span><span class="sp"></span>' +
    '<span class="muted">' + right + '</span></div>';
}

function startBoxes() {
  const p = place();
  if (p) {
    return '<div class="box">' + placeLogo() + '<b>' + esc(p.name) + '</b>' +
      '<span class="muted">Pellaro reads and files here</span><span class="sp"></span>' +
      '<span class="muted">Change it in the panel: Settings → Documents are kept in</span></div>';
  }
  // Without any status the place is unknown, not missing: say why.
  if (!st() && S.status_error) return '<div class="err">' + esc(S.status_error) + '</div>';
  return '<div class="err">Connect where your documents are kept first (panel: Settings → Documents are kept in).</div>';
}

function renderStart(root) {
  root.innerHTML = shell('<div class="center">' +
    '<img class="logo" src="/ui/img/logo.svg" alt="">' +
    '<h1>Vintor Folder Organizer</h1>' +
    '<p>Puts your clients\' documents into the right folder by itself. Nothing moves until you say OK.</p>' +
    (S.flash ? '<div class="err">' + esc(S.flash) + '</div>' : '') +
    startBoxes() +
    aiBox() +
    '<button class="b p" data-act="choose"' + (place() ? '' : ' disabled') + '>📁 Choose folder to sort</button>' +
    '</div>');
}

// ---- Folder chooser -------------------------------------------------------

function askReceivedCount() {
  api('GET', '/api/received-count').then((r) => {
    if (typeof r.count !== 'number') return;
    chooser.recCount = r.count;
    if (page === 'choose') render();
  }, () => { /* unknown for now; the next opening asks again */ });
}

// Loads one level into the chooser and shows it. On failure the message
// shows and both the chooser and the screen stay as they were.
async function openChooser(path) {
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
  page = 'choose';
  render();
  return true;
}

// The pieces of a path with the path each one opens. A path that starts with
// a drive is joined with backslashes; any other with slashes.
function crumbs(path) {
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

function breadcrumb() {
  if (!chooser.path) return '';
  const list = crumbs(chooser.path);
  let html = '<div class="bc"><button data-dir="">This PC</button>';
  list.forEach((c, n) => {
    html += '<span>›</span>';
    html += n === list.length - 1 ? '<b>' + esc(c.name) + '</b>' : '<button data-dir="' + esc(c.path) + '">' + esc(c.name) + '</button>';
  });
  return html + '</div>';
}

// Not reachable with Tab: the row itself is the control.
function radio() {
  return '<input type="radio" tabindex="-1">';
}

function folderRow(d) {
  return '<button class="opt" data-pick="' + esc(d.path) + '" data-open="' + esc(d.path) + '" title="Double-click to open">' +
    radio() + '<span class="fold"></span>' +
    '<span class="grow"><b>' + esc(d.name) + '</b></span>' +
    '<span class="muted">' + plural(d.files || 0, 'file') + '</span>' +
    '<span class="tool" data-open-btn="' + esc(d.path) + '">Open ›</span></button>';
}

function chooserRows() {
  const c = chooser;
  let html = '';
  if (c.path) {
    html += '<button class="opt" data-pick="' + esc(c.path) + '">' +
      radio() + '<span class="fold"></span>' +
      '<span class="grow"><b>This folder</b><span class="path">' + esc(c.path) + '</span></span>' +
      '<span class="muted">' + plural(c.files, 'file') + '</span></button>';
  }
  html += c.dirs.map(folderRow).join('');
  if (!c.dirs.length && c.path) html += '<div class="muted none">No folders inside.</div>';
  html += '<button class="opt" data-received>' + radio() + '<span class="bal">💬</span>' +
    '<span class="grow"><b>Files sent on WhatsApp / Telegram</b><span class="muted"></span></span></button>';
  return html;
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
  return 'Scan' + (n === null || n === undefined ? '' : ' ' + plural(n, 'file')) + ' →';
}

function receivedLine() {
  return 'Not yet filed' + (chooser.recCount === null ? '' : ' · ' + plural(chooser.recCount, 'file'));
}

// The listing whose rows are on screen. A pick or a late count of the
// received files only restyles those rows: replacing them between the two
// clicks of a double-click would keep the browser from reporting it.
let chooserShown = null;

function markChooser(root) {
  for (const el of root.querySelectorAll('.opt')) {
    const on = el.hasAttribute('data-received') ? chooser.received
      : !chooser.received && el.getAttribute('data-pick') === chooser.pick;
    el.classList.toggle('on', on);
    $('input', el).checked = on;
  }
  $('[data-received] .grow .muted', root).textContent = receivedLine();
  const scan = $('[data-act=scan]', root);
  scan.textContent = scanLabel();
  scan.disabled = !(chooser.pick !== '' || chooser.received);
}

function renderChoose(root) {
  if (chooserShown !== chooser.dirs || !$('.choose', root)) {
    chooserShown = chooser.dirs;
    root.innerHTML = shell('<div class="page choose">' +
      '<h1>Choose the folder to sort</h1>' +
      '<div class="sub">Pick the folder with loose files. Only files directly in it are sorted; folders inside it are not touched.</div>' +
      '<div class="panel">' + breadcrumb() + chooserRows() + '</div>' +
      '<div class="acts"><button class="b" data-act="browse">Browse…</button><span class="sp"></span>' +
      '<button class="b" data-act="cancel-choose">Cancel</button>' +
      '<button class="b p" data-act="scan"></button></div>' +
      '</div>');
  }
  markChooser(root);
}

// ---- Scan progress --------------------------------------------------------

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
    return '<div class="r"><span>' + esc(i.name) + '</span><span class="muted">' + esc(what) + '</span></div>';
  });
  const next = list.find((i) => !i.read);
  if (next) rows.push('<div class="r"><span>' + esc(next.name) + '</span><span class="muted">reading…</span></div>');
  return rows.length ? '<div class="rows">' + rows.join('') + '</div>' : '';
}

// Redrawn every 700 ms: while the screen is up only its changing parts are
// replaced, so the bar can glide and a press on Cancel is never lost to a
// button that was swapped out under the pointer.
function renderScan(root) {
  const done = S.done || 0;
  const total = S.total || 0;
  const pct = share(done, total);
  const heading = aiOn() ? '✨ AI is reading your files…' : 'Reading your files…';
  const line = done + ' of ' + total + ' files read' + (aiOn() ? ' by AI' : '') + '. We\'ll show you everything before moving.';
  const on = $('#scan', root);
  if (on) {
    $('h1', on).textContent = heading;
    $('p', on).textContent = line;
    $('.prog .i', on).style.width = pct + '%';
    $('.list', on).innerHTML = scanRows();
    return;
  }
  root.innerHTML = shell('<div class="center" id="scan">' +
    '<img class="logo" src="/ui/img/logo.svg" alt="">' +
    '<h1>' + heading + '</h1><p>' + esc(line) + '</p>' + progHtml(pct) +
    '<div class="list">' + scanRows() + '</div>' +
    '<button class="b" data-act="cancel-scan">Cancel</button></div>');
}

async function startScanOf(folder, received) {
  try {
    S = await api('POST', '/api/scan', { folder, received });
  } catch (e) {
    toast(e.message);
    return;
  }
  page = 'files';
  scanSeen = '';
  sel = null;
  filter = 'all';
  render();
  startPoll();
}

// ---- Screens that come after the scan --------------------------------------
// The review, the move dialogs, the results and the history are drawn here
// in their plain first form: each says what it will show.

const CONF_OF_STATUS = { moved: 'moved', skip: 'skip' };

// Display state of an item: moved, skipped, approved, as the service judged
// it, or "none" once read; "" while not read yet.
function conf(i) {
  if (Object.hasOwn(CONF_OF_STATUS, i.status)) return CONF_OF_STATUS[i.status];
  if (i.ok) return 'sure';
  if (i.confidence) return i.confidence;
  return i.read ? 'none' : '';
}

function renderMain(root) {
  const n = items().length;
  root.innerHTML = shell('<div class="page review">' +
    '<h1>Files to sort</h1>' +
    '<div class="sub">' + plural(n, 'file') + ' to review</div>' +
    '<div class="acts"><button class="b" data-act="choose">📁 Choose folder</button>' +
    '<button class="b" data-act="rescan">⟳ Scan again</button></div></div>');
}

function renderMoved(root) {
  root.innerHTML = shell('<div class="page"><h1>Moved (Undo)</h1>' +
    '<div class="sub">The latest move and its Undo will show here.</div></div>');
}

function renderHistory(root) {
  root.innerHTML = shell('<div class="page"><h1>History</h1>' +
    '<div class="sub">The moves made for this business will show here.</div></div>');
}

function renderMoving() {
  const done = S.done || 0;
  const total = S.total || 0;
  modal('<div class="dlg"><div class="hd">Moving files…</div><div class="bd">' +
    '<div>' + done + ' of ' + total + ' files filed.</div>' + progHtml(share(done, total)) + '</div></div>');
}

function refreshCounts() { render(); }
function openMenu() {}
function select(id) { sel = id; render(); }
function step() {}
function changeZoom() {}
function confirmMove() {}
function doMove() {}
function confirmUndo() {}
function doUndo() {}
function edit() {}
function rotate() {}
function fullScreen() {}

// ---- Events ---------------------------------------------------------------

function sendView(body) {
  api('POST', '/api/view', body).catch(() => { /* the view still changed on screen */ });
}

function selectedItem() {
  return items().find((i) => i.id === sel) || null;
}

const ACTS = {
  choose: async () => {
    chooser.received = false;
    const at = S.last_folder || '';
    // A last folder that is gone (deleted, renamed, a drive unplugged) must
    // not lock the user out of the chooser: show the drives instead.
    if (!(await openChooser(at)) && at) await openChooser('');
  },
  'cancel-choose': () => { page = 'files'; render(); },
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
  scan: () => startScanOf(chooser.received ? '' : chooser.pick, chooser.received),
  rescan: () => startScanOf(S.folder, S.received),
  'cancel-scan': () => { api('POST', '/api/cancel').catch(() => {}); },
  'select-sure': () => {
    for (const i of items()) if (conf(i) === 'sure' && i.status !== 'moved') checked.add(i.id);
    refreshCounts();
  },
  move: () => confirmMove(),
  'do-move': () => doMove(),
  'do-undo': (el) => doUndo(el.getAttribute('data-run')),
  ok: () => { const i = selectedItem(); if (i) { edit(i, { ok: true }); step(1); } },
  skip: () => { const i = selectedItem(); if (i) { edit(i, { skip: true }); step(1); } },
  rotate: () => rotate(),
  full: () => fullScreen(),
};

function closeMenu() {
  const m = $('.menu');
  if (m) m.remove();
  menu = null;
}

// The order matters: some elements carry several of these attributes.
function onClick(ev) {
  const el = ev.target.closest('[data-open-btn], button, [data-sel], input[type=checkbox]');
  if (!el) return closeMenu();
  if (el.disabled) return;
  const has = (a) => el.hasAttribute(a);
  const val = (a) => el.getAttribute(a);
  if (el.matches('input[type=checkbox]') && has('data-check')) {
    if (el.checked) checked.add(val('data-check'));
    else checked.delete(val('data-check'));
    return refreshCounts();
  }
  if (has('data-close')) return modal('');
  if (has('data-nav')) { page = val('data-nav'); return render(); }
  if (has('data-filter')) { filter = val('data-filter'); return render(); }
  if (has('data-menu')) return openMenu(val('data-menu'), el);
  if (has('data-view')) {
    S.view = val('data-view');
    sendView({ view: S.view });
    return render();
  }
  if (has('data-toggle')) {
    const name = val('data-toggle');
    S[name] = !S[name];
    sendView({ [name]: S[name] });
    return render();
  }
  if (has('data-sort')) { sortBy = val('data-sort'); return render(); }
  if (has('data-open-btn')) {
    ev.stopPropagation();
    ev.preventDefault();
    return openChooser(val('data-open-btn'));
  }
  if (has('data-dir')) return openChooser(val('data-dir'));
  if (has('data-pick')) {
    chooser.pick = val('data-pick');
    chooser.received = false;
    return render();
  }
  if (has('data-received')) {
    chooser.received = true;
    chooser.pick = '';
    return render();
  }
  if (has('data-undo')) return confirmUndo(val('data-undo'));
  if (has('data-step')) return step(Number(val('data-step')));
  if (has('data-zoom')) return changeZoom(val('data-zoom'));
  if (has('data-sel') && !el.matches('input, select, textarea')) return select(val('data-sel'));
  if (has('data-act') && Object.hasOwn(ACTS, val('data-act'))) return ACTS[val('data-act')](el);
}

function onDoubleClick(ev) {
  const el = ev.target.closest('[data-open]');
  if (el) openChooser(el.getAttribute('data-open'));
}

function onSubmit(ev) {
  ev.preventDefault();
  if (ev.target.id === 'pair-form') submitPair(ev.target);
}

document.addEventListener('click', onClick);
document.addEventListener('dblclick', onDoubleClick);
document.addEventListener('submit', onSubmit);

render();
load();
