// The one way the page calls the local server.
import { KEY, startAsk, noteAsk } from './state.js';

// Fails with the answer's error text, or "Error <status>" when it has none.
export async function api(method, path, body) {
  const opt = { method, headers: { 'X-Key': KEY } };
  if (body !== undefined) {
    opt.headers['Content-Type'] = 'application/json';
    opt.body = JSON.stringify(body);
  }
  const asked = startAsk();
  const r = await fetch(path, opt);
  let data = {};
  try {
    data = await r.json();
  } catch {
    data = {};
  }
  if (data === null || typeof data !== 'object') data = {};
  if (r.status < 200 || r.status > 299) throw new Error(data.error || 'Error ' + r.status);
  noteAsk(data, asked);
  return data;
}

// The snapshot of the working state: the start-up load and the poll while a
// job runs both ask for it here.
export function getState() {
  return api('GET', '/api/state');
}

// The preview and the pictures load the file directly, with the key in the query.
export function fileUrl(id) {
  return '/file?id=' + encodeURIComponent(id) + '&k=' + encodeURIComponent(KEY);
}

// Not waited for: the view has already changed on screen.
export function sendView(body) {
  api('POST', '/api/view', body).catch(() => {});
}
