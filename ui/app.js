'use strict';
// The page: one snapshot of the local server's working state (S), drawn as
// markup. Every call goes to the local server with the access key that the
// server wrote into the page.

const KEY = document.querySelector('meta[name="k"]').getAttribute('content');

let S = null;  // the last state snapshot, replaced whole by every answer that is one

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

function items() {
  return (S && S.items) || [];
}

function render() {
  $('#tb-biz').textContent = S && S.business ? '· ' + S.business : '';
  const root = $('#root');
  if (!S) {
    root.innerHTML = '<div class="center">Starting…</div>';
    return;
  }
  if (!S.paired) {
    root.innerHTML = '<div class="center"><div>This computer is not paired with Pellaro yet.</div>' +
      (S.status_error ? '<div class="err">' + esc(S.status_error) + '</div>' : '') + '</div>';
    return;
  }
  const n = items().length;
  root.innerHTML = '<div class="center"><div>Paired with ' + esc(S.business) + '.</div>' +
    (S.status_error ? '<div class="err">' + esc(S.status_error) + '</div>' : '') +
    '<div class="muted">' + (n ? plural(n, 'file') + ' to review' : 'No files to review') + '</div></div>';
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
}

render();
load();
