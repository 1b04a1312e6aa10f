// What one file shows wherever it is drawn: its mark, its icon, where it goes.
import { html } from '../html.js';
import { st, clientOf, typeOf } from '../state.js';

const CONF_OF_STATUS = { moved: 'moved', skip: 'skip' };
const KNOWN = { sure: 'sure', check: 'check', none: 'none' };

// Display state of an item: moved, skipped, approved, as the service judged
// it, or "none" once read; "" while not read yet. A judgement other than the
// three the page knows is one to check.
export function conf(i) {
  if (Object.hasOwn(CONF_OF_STATUS, i.status)) return CONF_OF_STATUS[i.status];
  if (i.ok) return 'sure';
  if (i.confidence) return Object.hasOwn(KNOWN, i.confidence) ? KNOWN[i.confidence] : 'check';
  return i.read ? 'none' : '';
}

export const PILL = {
  sure: '✓ Sure', check: '! Check', none: '? Not found', moved: '✓ Moved', skip: 'Skipped', '': '…',
};
export const RANK = { none: 0, check: 1, sure: 2, skip: 3, moved: 4, '': 5 };

export function pill(c) {
  return html`<span class="pill ${c || 'skip'}">${PILL[c]}</span>`;
}

const IMG = new Set(['jpg', 'jpeg', 'png', 'webp', 'gif']);
const ICON_CLASS = { jpg: 'img', jpeg: 'img', png: 'img', webp: 'img', gif: 'img', doc: 'doc', docx: 'doc', xls: 'xls', xlsx: 'xls', csv: 'xls' };

export function extOf(i) {
  return String(i.ext || '').toLowerCase();
}

export function isImg(i) {
  return IMG.has(extOf(i));
}

export function fileIcon(i) {
  const ext = extOf(i);
  const label = (ext === 'jpeg' ? 'jpg' : ext).slice(0, 4);
  const cls = Object.hasOwn(ICON_CLASS, ext) ? ' ' + ICON_CLASS[ext] : '';
  return html`<span class="fi${cls}" aria-hidden="true">${label}</span>`;
}

// The client's folder at the place: its code, "_", and its name with the
// characters that a folder name cannot hold, and white space, made single "_".
// Kept per client record, which a new status replaces whole.
const folderNames = new WeakMap();

export function folderName(c) {
  if (!c) return '';
  let name = folderNames.get(c);
  if (name === undefined) {
    name = c.code + '_' + String(c.name || '').replace(/[\\/:*?"<>|#%]+/g, ' ').trim().replace(/\s+/g, '_');
    folderNames.set(c, name);
  }
  return name;
}

export function goesTo(i) {
  const c = clientOf(i.client_id);
  if (!c) return '';
  const s = st();
  const t = typeOf(i.type);
  return [folderName(c), s && s.years && i.fy ? 'FY ' + i.fy : '', t ? t.label : ''].filter(Boolean).join(' › ');
}

// The pane's destination line.
export function goesLine(i) {
  if (i.status === 'moved') return i.folder_path || '';
  return goesTo(i) || 'Choose the client first';
}

// Fiscal years start in April: ten of them, from the one after the current
// down to eight before it.
export function fyOptions(now = new Date()) {
  const y = now.getFullYear();
  const first = now.getMonth() >= 3 ? y : y - 1;
  const out = [];
  for (let k = first + 1; k >= first - 8; k--) out.push(k + '-' + String((k + 1) % 100).padStart(2, '0'));
  return out;
}

export function typeClient(i) {
  const t = typeOf(i.type);
  const c = clientOf(i.client_id);
  return [t && t.label, c && c.name].filter(Boolean).join(' · ') || '— · —';
}

export function groupName(i) {
  const c = clientOf(i.client_id);
  return c ? c.name + ' · ' + c.code : 'No client yet';
}
