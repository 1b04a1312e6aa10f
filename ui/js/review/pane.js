// The preview pane: the file itself, its neighbours, the suggestion and the
// fields that correct it.
import { html } from '../html.js';
import { state, st, itemOf } from '../state.js';
import { fileUrl } from '../api.js';
import { $ } from '../shell.js';
import { lazyPictures } from '../pictures.js';
import { conf, pill, extOf, isImg, hasPicture, fileIcon, fyOptions, goesLine, dupNote, beforeNote, sentLine, nameParts, dayOf, sizeOf } from './item.js';
import { visible } from './order.js';
import { lockReview } from './lock.js';
import { zoomBy, turn } from './review.js';

function neighbours(v, pos) {
  const from = pos === -1 || pos < 2 ? 0 : pos - 2;
  return v.slice(from, from + 5);
}

function previewBox(i) {
  const { zoom, rot } = state;
  const ext = extOf(i);
  // A moved file is no longer in its folder: the pane says where it went.
  if (i.status === 'moved') {
    return html`<div class="nopv gone">${fileIcon(i)}<div>${i.stayed ? 'This file was filed; it is still in this folder.' : 'This file was moved.'}</div><div class="path">${i.folder_path || ''}</div></div>`;
  }
  if (isImg(i)) {
    return html`<img class="pvimg" alt="${i.name}" src="${fileUrl(i.id)}" style="transform: rotate(${rot}deg) scale(${zoom})">`;
  }
  if (ext === 'pdf') {
    return html`<iframe class="pvpdf" title="Preview" src="${fileUrl(i.id) + '#toolbar=0&navpanes=0&zoom=' + Math.round(zoom * 100)}" style="transform: rotate(${rot}deg)"></iframe>`;
  }
  return html`<div class="nopv">${fileIcon(i)}<div>No preview for this file type.</div><div class="muted">It is sorted by its name.</div></div>`;
}

function thumb(i, on) {
  const pic = hasPicture(i) ? html`<img alt="" data-src="${fileUrl(i.id)}">` : fileIcon(i);
  return html`<button class="tm${on ? ' on' : ''}" data-sel="${i.id}" title="${i.name}" aria-label="${i.name}"${on ? html` aria-current="true"` : ''}>${pic}</button>`;
}

function options(list, chosen) {
  return list.map(([value, label]) => html`<option value="${value}"${value === chosen ? html` selected` : ''}>${label}</option>`);
}

function fields(i) {
  const s = st() || {};
  const off = i.status === 'moved' ? html` disabled` : '';
  const types = [['', '— choose —'], ...(s.types || []).map((t) => [t.code, t.label])];
  const clients = [['', '— choose —'], ...(s.clients || []).map((c) => [c.id, c.name + ' · ' + c.code])];
  let years = '';
  if (s.years) {
    const fys = fyOptions();
    if (i.fy && !fys.includes(i.fy)) fys.push(i.fy);
    years = html`<div class="f"><label for="f-fy">Year</label><select class="field" id="f-fy" data-edit="fy"${off}>${
      options([['', '— not needed'], ...fys.map((y) => [y, 'FY ' + y])], i.fy || '')}</select></div>`;
  }
  return html`<div class="f"><label for="f-type">Type</label><select class="field" id="f-type" data-edit="type"${off}>${options(types, i.type || '')}</select></div>
    <div class="f"><label for="f-client">Client</label><select class="field" id="f-client" data-edit="client_id"${off}>${options(clients, i.client_id || '')}</select></div>
    ${years}<div class="f"><span class="lbl">${i.status === 'moved' ? 'Went to' : 'Goes to'}</span><span class="path" id="goes">${goesLine(i)}</span></div>`;
}

function actions(i) {
  if (i.status === 'moved' && i.stayed) return html`<div class="acts"><span class="pill moved">✓ Filed, still in this folder</span></div>`;
  if (i.status === 'moved') return html`<div class="acts"><span class="pill moved">✓ Moved</span></div>`;
  const skip = i.status === 'skip' ? html`<button class="b" data-act="unskip">Un-skip</button>` : html`<button class="b" data-act="skip">Skip</button>`;
  return html`<div class="acts"><button class="b p" data-act="ok"${i.client_id ? '' : html` disabled`}>Looks right ✓</button>
    ${skip}<span class="sp"></span>
    <span class="muted hint"><span class="kbd">↑</span> <span class="kbd">↓</span> next file · <span class="kbd">Enter</span> = Looks right</span></div>`;
}

// The browser's PDF viewer takes the focus once its document has loaded,
// which can be while the user types in the search field or steps with the
// keys: what had the focus on the page gets it back. A click into the frame
// (the pointer is over it) is the user's own choice and stays.
function keepFocusFrom(frame) {
  if (!frame) return;
  let pointerIn = false;
  frame.addEventListener('pointerenter', () => { pointerIn = true; });
  frame.addEventListener('pointerleave', () => { pointerIn = false; });
  // The page's window loses the focus to the frame's document; the frame's
  // own element shows it a moment later.
  const back = () => {
    if (!frame.isConnected) return window.removeEventListener('blur', back);
    setTimeout(() => {
      const had = state.focusBeforeFrame;
      if (!pointerIn && document.activeElement === frame && had && had !== frame && had.isConnected) had.focus({ preventScroll: true });
    }, 0);
  };
  window.addEventListener('blur', back);
}

export function renderPane(order) {
  const pane = $('#pane');
  if (!pane) return;
  const i = itemOf(state.sel);
  if (!i) {
    pane.innerHTML = html`<div class="muted">Choose a file to see it here.</div>`;
    return;
  }
  const v = order || visible();
  const pos = v.indexOf(i);
  const c = conf(i);
  const pct = Math.round(state.zoom * 100);
  const aiRead = i.ai && [i.ai_type, i.ai_name].filter(Boolean).join(' · ');
  const tools = i.status !== 'moved' && html`<button class="tool" data-zoom="-1" title="Smaller" aria-label="Smaller">−</button>
    <button class="tool" data-zoom="0" title="Actual size" id="pct">${pct}%</button>
    <button class="tool" data-zoom="1" title="Bigger" aria-label="Bigger">+</button>
    <button class="tool" data-act="rotate" title="Rotate" aria-label="Rotate">⟳</button>
    <button class="tool" data-act="full">⛶ Full screen</button>`;
  const line = sentLine(i);
  const [head, tail] = nameParts(i.name);
  const facts = [dayOf(i), sizeOf(i)].filter(Boolean).join(' · ');
  pane.innerHTML = html`<div class="pvbar"><b class="nm" title="${i.name}"><span class="nh">${head}</span><span class="nt">${tail}</span></b><span class="sp"></span>${tools}</div>${
    line && html`<div class="sent muted">${line}</div>`}${facts && html`<div class="facts muted">${facts}</div>`}
    <div class="bigw"><div class="big">${previewBox(i)}</div>${
      pos > 0 && html`<button class="navb prev" data-step="-1" title="Previous file (↑)" aria-label="Previous file">‹</button>`}${
      pos < v.length - 1 && html`<button class="navb next" data-step="1" title="Next file (↓)" aria-label="Next file">›</button>`}</div>
    <div class="thumbs">${neighbours(v, pos).map((n) => thumb(n, n === i))}</div>
    <div class="aih"><b>${i.ai ? '✨ AI suggestion' : 'Suggestion'}</b>${c && pill(c, i)}<span class="sp"></span>
    <span class="muted">${i.ai ? 'Read by AI · you can change it' : 'From the file name · you can change it'}</span></div>
    ${aiRead && html`<div class="muted">AI read: ${aiRead}</div>`}
    ${beforeNote(i)}${dupNote(i)}${i.note && conf(i) !== 'user' && html`<div class="note">${i.note}</div>`}${i.error && html`<div class="err">${i.error}</div>`}
    ${fields(i)}${actions(i)}`;
  keepFocusFrom($('.pvpdf', pane));
  lazyPictures(pane);
  lockReview();
}

// After corrections, the pane's fields show the item as it now is, without
// drawing the file again.
export function syncPane() {
  const i = itemOf(state.sel);
  const pane = $('#pane');
  if (!i || !pane) return;
  for (const el of pane.querySelectorAll('[data-edit]')) el.value = i[el.getAttribute('data-edit')] || '';
  const goes = $('#goes', pane);
  if (goes) goes.textContent = goesLine(i);
  const ok = $('[data-act=ok]', pane);
  if (ok) ok.disabled = !i.client_id;
  // The mark and Skip or Un-skip follow the item; the file on show stays.
  const mark = $('.aih .pill', pane);
  const c = conf(i);
  if (mark && c) mark.outerHTML = String(pill(c, i));
  const acts = $('.acts', pane);
  if (acts) acts.outerHTML = String(actions(i));
  const note = $('.note', pane);
  if (note && c === 'user') note.remove();
}

// ---- Zoom, rotation, full screen -----------------------------------------------

function turnImage(img) {
  img.style.transform = 'rotate(' + state.rot + 'deg) scale(' + state.zoom + ')';
}

export function changeZoom(d) {
  zoomBy(d);
  const img = $('#pane .pvimg');
  if (!img) return renderPane();
  turnImage(img);
  $('#pct').textContent = Math.round(state.zoom * 100) + '%';
}

export function rotate() {
  turn();
  const img = $('#pane .pvimg');
  if (img) return turnImage(img);
  const frame = $('#pane .pvpdf');
  if (frame) frame.style.transform = 'rotate(' + state.rot + 'deg)';
}

export function fullScreen() {
  const box = $('#pane .big');
  if (box && box.requestFullscreen) box.requestFullscreen().catch(() => {});
}
