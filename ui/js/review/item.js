// What one file shows wherever it is drawn: its mark, its icon, where it goes.
import { html, fmtDate } from '../html.js';
import { st, clientOf, typeOf, itemOf } from '../state.js';

const CONF_OF_STATUS = { moved: 'moved', failed: 'failed', skip: 'skip' };
const KNOWN = { sure: 'sure', check: 'check', none: 'none' };

// Display state of an item: moved, its move failed, skipped, approved, set by
// the user (what they chose stands over the service's guess), as the service
// judged it, or "none" once read; "" while not read yet. A judgement other
// than the three the page knows is one to check.
export function conf(i) {
  // Filed, but the file could not leave its folder: filed all the same.
  if (i.status === 'moved' && i.stayed) return 'stayed';
  if (Object.hasOwn(CONF_OF_STATUS, i.status)) return CONF_OF_STATUS[i.status];
  if (i.ok) return 'sure';
  // Filed as the user filed files like it before: the user's habit, not the
  // service's certainty, so it is neither sure nor ticked by itself.
  if (i.before_by) return 'before';
  // Only a choice that files the document stands over the guess: a client
  // set and then taken away again leaves the file as the service judged it.
  if (i.user_set && i.client_id) return 'user';
  if (i.confidence) return Object.hasOwn(KNOWN, i.confidence) ? KNOWN[i.confidence] : 'check';
  return i.read ? 'none' : '';
}

export const PILL = {
  sure: '✓ Sure', check: '! Check', none: '? Not found', user: '✎ Set by you', failed: '✗ Failed',
  moved: '✓ Moved', stayed: '✓ Filed, still in this folder', skip: 'Skipped', before: '↺ As you filed before', '': '…',
};
// The status order: what needs the user most comes first.
export const RANK = { failed: 0, none: 1, check: 2, before: 3, user: 3, sure: 4, skip: 5, stayed: 6, moved: 6, '': 7 };

// The marks that do not fit a narrow column, as a details row shows them;
// the whole mark is in the tooltip.
const SHORT = { before: '↺ As before', stayed: '✓ Filed, still here' };

export function pill(c, i, narrow = false) {
  const text = narrow && SHORT[c] ? SHORT[c] : PILL[c];
  const why = c === 'before' && i ? PILL[c] + ': ' + beforeWhy(i) : text !== PILL[c] ? PILL[c] : '';
  return html`<span class="pill ${c || 'skip'}"${why && html` title="${why}"`}>${text}</span>`;
}

// What a name's files were called, for saying why: its first words, up to
// where the dates and numbers begin ("HDFC stmt 03-2025.pdf": "HDFC stmt …").
function namedLike(example) {
  const stem = String(example || '').replace(/\.[^.]*$/, '');
  const head = stem.split(/[0-9]/)[0].replace(/[\s_\-.,()]+$/, '').trim();
  return (head || stem) + ' …';
}

// Why a file comes as before: how many files like it went where.
export function beforeWhy(i) {
  const c = clientOf(i.client_id);
  const to = c ? c.name : 'the same client';
  const n = Number(i.before_times) || 0;
  const files = n === 1 ? '1 file' : n + ' files';
  if (i.before_by === 'sender') return files + ' from ' + i.from + ' went to ' + to;
  if (i.before_by === 'folder') return files + ' from this folder went to ' + to;
  return files + ' named like \u201c' + namedLike(i.before_example) + '\u201d went to ' + to;
}

// The pane's note on a file that comes as before: why, what the service
// suggested instead, and the two ways out of it.
export function beforeNote(i) {
  if (!i.before_by) return '';
  const c = clientOf(i.service_client_id);
  const t = typeOf(i.service_type);
  const said = [t ? t.label : 'no type', c ? c.name : 'no client'].join(' · ');
  return html`<div class="note before"><div>↺ As you filed before: ${beforeWhy(i)}.</div>
    <div class="muted">Pellaro suggested: ${said}</div>
    <div class="ways"><button class="b" data-act="use-service">Use Pellaro's suggestion</button>
    <button class="b lnk" data-forget-by="${i.before_by}" data-forget-key="${i.before_key}">Forget this choice</button></div></div>`;
}

const IMG = new Set(['jpg', 'jpeg', 'png', 'webp', 'gif']);
const ICON_CLASS = { jpg: 'img', jpeg: 'img', png: 'img', webp: 'img', gif: 'img', doc: 'doc', docx: 'doc', xls: 'xls', xlsx: 'xls', csv: 'xls' };

export function extOf(i) {
  return String(i.ext || '').toLowerCase();
}

export function isImg(i) {
  return IMG.has(extOf(i));
}

// A picture of the file itself can be shown: an image still in its folder
// (a moved one is not there any more).
export function hasPicture(i) {
  return isImg(i) && i.status !== 'moved';
}

// A PDF still in its folder can show its first page.
export function hasFirstPage(i) {
  return extOf(i) === 'pdf' && i.status !== 'moved';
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

// A duplicate: its bytes (or, for a received file, the file itself) were
// filed before from this computer, or an earlier file of this scan has the
// same bytes. Such a file is not ticked by itself, but it can still be moved.
export function isDuplicate(i) {
  return !!(i.filed_run || i.same_as);
}

function filedDay(i) {
  const d = new Date(Number(i.filed_at) * 1000);
  return isNaN(d.getTime()) ? '' : d.toLocaleDateString('en-IN', { day: 'numeric', month: 'short', year: 'numeric' });
}

function sameAsName(i) {
  const other = itemOf(i.same_as);
  return other ? other.name : 'another file';
}

// The line under a duplicate's name, and its short form for the cards.
export function dupLine(i, tag = 'div') {
  let text = '';
  if (i.filed_run) {
    const to = [i.filed_client, i.filed_code].filter(Boolean).join(' · ');
    text = '⧉ Filed before' + (filedDay(i) && ' on ' + filedDay(i)) + (to && ' to ' + to);
  } else if (i.same_as) text = '⧉ Same as ' + sameAsName(i);
  if (!text) return '';
  return tag === 'span' ? html`<span class="dup">${text}</span>` : html`<div class="dup">${text}</div>`;
}

export function dupBadge(i) {
  if (i.filed_run) return html`<span class="pill dup" title="Filed before${filedDay(i) && ' on ' + filedDay(i)}">⧉ Filed before</span>`;
  if (i.same_as) return html`<span class="pill dup" title="Same as ${sameAsName(i)}">⧉ Same as</span>`;
  return '';
}

// The pane's note on a duplicate, with the earlier run one click away.
export function dupNote(i) {
  if (i.filed_run) {
    return html`<div class="note dupn">${dupLine(i)}<div>Ticking it files it a second time.</div>
      <button class="b lnk" data-run-link="${i.filed_run}">See that move in History</button></div>`;
  }
  if (i.same_as) {
    return html`<div class="note dupn">${dupLine(i)}<div>The two files hold the same bytes; moving both files the document twice.</div>
      <button class="b lnk" data-sel="${i.same_as}">Show ${sameAsName(i)}</button></div>`;
  }
  return '';
}

export function groupName(i) {
  const c = clientOf(i.client_id);
  return c ? c.name + ' · ' + c.code : 'No client yet';
}

// Who sent a received file and when, for every view and the pane; "" for a
// local file. A time the service did not give (or gave unreadably) is left out.
export function sentLine(i) {
  if (!i.received_id && !i.from) return '';
  const when = Number(i.mod) > 0 ? fmtDate(new Date(Number(i.mod) * 1000).toISOString()) : '';
  return ['From ' + (i.from || 'a client'), when].filter(Boolean).join(' · ');
}

// A name in two parts for a cut in its middle: the end that stays whole (the
// last characters, the extension with them) and what goes before it.
export function nameParts(name) {
  const chars = Array.from(String(name));
  const keep = Math.min(16, Math.floor(chars.length / 2));
  return [chars.slice(0, chars.length - keep).join(''), chars.slice(chars.length - keep).join('')];
}

// The file's date (its last change, or when it was sent) as the en-IN locale
// writes a day, and its size in the unit that suits it.
// One formatter for all: making one per call costs more than the row it is for.
const DAY = new Intl.DateTimeFormat('en-IN', { day: 'numeric', month: 'short', year: 'numeric' });

export function dayOf(i) {
  const t = Number(i.mod);
  if (!(t > 0)) return '';
  return DAY.format(new Date(t * 1000));
}

export function sizeOf(i) {
  const n = Number(i.size);
  if (!(n >= 0) || i.size === undefined || i.size === null) return '';
  if (n < 1024) return n + ' B';
  if (n < 1024 * 1024) return Math.round(n / 1024) + ' KB';
  return (n / 1024 / 1024).toFixed(1) + ' MB';
}
