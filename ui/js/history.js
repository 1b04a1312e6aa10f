// The runs the service knows, with Undo for this computer's own.
import { html } from './html.js';
import { shell } from './shell.js';

export function renderHistory(root) {
  root.innerHTML = shell(html`<div class="page"><h1>History</h1></div>`);
}
