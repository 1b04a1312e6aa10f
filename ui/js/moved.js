// The move and what comes after it: the confirmation, the progress, the
// result with its Undo, and the undo itself.
import { html } from './html.js';
import { shell } from './shell.js';

export function renderMoved(root) {
  root.innerHTML = shell(html`<div class="page"><h1>Moved (Undo)</h1></div>`);
}
export function renderMoving() {}
export function undo() {}
export const acts = {};
