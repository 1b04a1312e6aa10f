// The one way the page calls the local server.
import { KEY, startAsk, noteAsk } from './state.js';

// The tag of the last snapshot the poll received: the server answers 304,
// with no body, while its state is still that one.
let stateTag = '';

// Fails with the answer's error text, or "Error <status>" when it has none.
export async function api(method, path, body) {
  const asked = startAsk();
  return answerOf(await call(method, path, body), asked);
}

function call(method, path, body, headers = {}) {
  const opt = { method, headers: { 'X-Key': KEY, ...headers } };
  if (body !== undefined) {
    opt.headers['Content-Type'] = 'application/json';
    opt.body = JSON.stringify(body);
  }
  return fetch(path, opt);
}

async function answerOf(r, asked) {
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

// The snapshot of the working state, as the start-up load asks for it.
export function getState() {
  return api('GET', '/api/state');
}

// The poll's request: the snapshot, or null when it is the one the poll
// received last (the page then keeps what it has).
export async function pollState() {
  const asked = startAsk();
  const r = await call('GET', '/api/state', undefined, stateTag ? { 'If-None-Match': stateTag } : {});
  if (r.status === 304) return null;
  const data = await answerOf(r, asked);
  stateTag = r.headers.get('ETag') || '';
  return data;
}

// The preview and the pictures load the file directly, with the key in the query.
export function fileUrl(id) {
  return '/file?id=' + encodeURIComponent(id) + '&k=' + encodeURIComponent(KEY);
}

// Not waited for: the view has already changed on screen.
export function sendView(body) {
  api('POST', '/api/view', body).catch(() => {});
}
