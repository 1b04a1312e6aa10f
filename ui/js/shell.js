// The frame every screen stands in: the side navigation with the place, the
// short message and the dialog.
import { html } from './html.js';
import { state, place } from './state.js';

export const $ = (selector, el) => (el || document).querySelector(selector);

export function toast(text, ms) {
  const el = $('#toast');
  el.textContent = text;
  el.hidden = false;
  clearTimeout(state.toastTimer);
  state.toastTimer = setTimeout(() => { el.hidden = true; }, ms || 3500);
}

// Says a text to screen readers, once, without taking the focus: the page's
// one polite live region. The same text twice in a row is said again.
export function say(text) {
  const el = $('#live');
  if (!el) return;
  el.textContent = el.textContent === text ? text + '\u00a0' : text;
}

// The progress of a job, said at most every tenth of the way or every five
// seconds, whichever comes first; its end is said once by the job's end.
const progress = { kind: '', pct: -100, at: 0 };

export function progressSaid(kind, done, total) {
  const pct = share(done, total);
  const now = Date.now();
  if (progress.kind !== kind) Object.assign(progress, { kind, pct: -100, at: 0 });
  if (pct < progress.pct + 10 && now - progress.at < 5000) return;
  progress.pct = pct;
  progress.at = now;
  say(kind + ': ' + done + ' of ' + total + ' files.');
}

// A job ended: said once, and the next job's progress starts afresh.
export function endSaid(text) {
  progress.kind = '';
  say(text);
}

// The element that had the focus before a dialog opened gets it back when the
// dialog closes.
export function modal(markup) {
  const el = $('#modal');
  const text = markup ? String(markup) : '';
  const wasOpen = !el.hidden;
  if (!text) {
    el.innerHTML = '';
    el.hidden = true;
    if (wasOpen && state.focusBefore && state.focusBefore.isConnected) state.focusBefore.focus();
    state.focusBefore = null;
    return;
  }
  if (!wasOpen) state.focusBefore = document.activeElement;
  const at = document.activeElement;
  const hadFocus = wasOpen && (el.contains(at) || !at || at === document.body);
  el.innerHTML = text;
  el.hidden = false;
  // A new dialog takes the focus; a redraw of an open one (the move
  // progress) keeps it inside.
  if (!wasOpen || hadFocus) {
    const d = $('.dlg', el);
    if (d) d.focus();
  }
}

export function dialogOpen() {
  return !$('#modal').hidden;
}

// A dialog: its head names it for screen readers; the box itself takes the
// focus when it opens, so Tab goes on to its buttons.
export function dialog(title, body, foot) {
  return html`<div class="dlg" role="dialog" aria-modal="true" aria-labelledby="dlg-hd" tabindex="-1">
    <div class="hd" id="dlg-hd">${title}</div><div class="bd">${body}</div>${foot && html`<div class="ft">${foot}</div>`}</div>`;
}

// A progress bar; its name says what is counted.
export function progHtml(pct, name) {
  return html`<div class="prog" role="progressbar" aria-label="${name}" aria-valuemin="0" aria-valuemax="100" aria-valuenow="${pct}"><div class="i" style="width:${pct}%"></div></div>`;
}

export function share(done, total) {
  return total ? Math.round((done / total) * 100) : 0;
}

// ---- Place pictures -------------------------------------------------------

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

function placeSrc(p) {
  if (p.kind === 'server') return SERVER_SVG;
  // Own members only: a kind such as "constructor" must not find something
  // on the object's prototype.
  const file = Object.hasOwn(PLACE_LOGO, p.kind) ? PLACE_LOGO[p.kind] : 'brand-storage.svg';
  return '/ui/img/' + file;
}

export function placeHtml() {
  const p = place();
  if (!p) return html`<div class="muted">Not connected</div>`;
  return html`<div class="place"><img src="${placeSrc(p)}" alt=""><span>${p.name}</span></div>
    <div class="muted">Same place as your bot</div>`;
}

export function placeLogo() {
  const p = place();
  return p ? html`<img class="plogo" src="${placeSrc(p)}" alt="">` : '';
}

// ---- Navigation and frame -------------------------------------------------

export function navHtml() {
  const { page } = state;
  const btn = (nav, label, on) =>
    html`<button data-nav="${nav}"${on ? html` class="on" aria-current="page"` : ''}>${label}</button>`;
  return html`<nav class="nav" aria-label="Sort"><div class="h">Sort</div>${[
    btn('files', 'Files to sort', page === 'files' || page === 'choose'),
    btn('moved', 'Moved (Undo)', page === 'moved'),
    btn('history', 'History', page === 'history'),
  ]}<div class="h">Goes into</div>${placeHtml()}<span class="sp"></span>
    <button class="quit" data-act="quit">Quit Vintor Folder Organizer</button></nav>`;
}

export function shell(markup) {
  return html`<div class="body">${navHtml()}<main class="main">${markup}</main></div>`;
}
