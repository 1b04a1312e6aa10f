// Pictures of files (card pictures, thumbnails) load only when they come into
// view: each waits with its address in data-src until it is seen. An address
// that has loaded once is set at once when it is drawn again, as the browser
// keeps the picture.
const seen = new Set();
const waiting = new Set();
let watcher = null;

function show(img) {
  const src = img.getAttribute('data-src');
  img.removeAttribute('data-src');
  img.src = src;
  seen.add(src);
}

function onSeen(entries) {
  for (const e of entries) {
    if (!e.isIntersecting) continue;
    watcher.unobserve(e.target);
    waiting.delete(e.target);
    show(e.target);
  }
}

export function lazyPictures(el) {
  if (!watcher) watcher = new IntersectionObserver(onSeen);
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
