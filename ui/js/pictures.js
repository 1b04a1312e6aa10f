// Pictures of files (card pictures, thumbnails) load only when they come into
// view: each waits with its address in data-src until it is seen. An address
// that has loaded once is set at once when it is drawn again, as the browser
// keeps the picture.
import { state } from './state.js';
import { lazyPdfPages } from './pdfpages.js';

const { seen, waiting } = state.pictures;

function show(img) {
  const src = img.getAttribute('data-src');
  img.removeAttribute('data-src');
  img.src = src;
  seen.add(src);
}

function onSeen(entries) {
  for (const e of entries) {
    if (!e.isIntersecting) continue;
    state.pictures.watcher.unobserve(e.target);
    waiting.delete(e.target);
    show(e.target);
  }
}

export function lazyPictures(el) {
  lazyPdfPages(el);
  if (!state.pictures.watcher) state.pictures.watcher = new IntersectionObserver(onSeen);
  const { watcher } = state.pictures;
  // Pictures of rows that were drawn over are let go.
  for (const img of waiting) {
    if (img.isConnected) continue;
    watcher.unobserve(img);
    waiting.delete(img);
  }
  for (const img of el.querySelectorAll('img[data-src]')) {
    if (seen.has(img.getAttribute('data-src'))) show(img);
    else {
      watcher.observe(img);
      waiting.add(img);
    }
  }
}
