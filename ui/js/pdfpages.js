// First pages of PDFs for the icon views, drawn in the page by pdf.js (built
// into the program and loaded at the first PDF card seen). Only cards in view
// fetch their file, a couple at a time; a card that leaves the view before its
// turn fetches nothing. A page drawn once is kept as a picture for the cards
// drawn again; a PDF that cannot be drawn keeps its file icon.
import { state } from './state.js';

const AT_ONCE = 2;
const WIDTH = 240;  // drawn at the large card's width, twice for sharp screens

let library = null;

function pdfjs() {
  if (!library) {
    // One worker, from our own origin, reads every PDF in turn.
    library = import('/ui/pdfjs/pdf.min.mjs').then((lib) => {
      lib.GlobalWorkerOptions.workerSrc = '/ui/pdfjs/pdf.worker.min.mjs';
      return { lib, worker: new lib.PDFWorker({ verbosity: lib.VerbosityLevel.ERRORS }) };
    });
  }
  return library;
}

function put(box, picture) {
  const img = document.createElement('img');
  img.alt = '';
  img.className = 'pdfp';
  img.src = picture;
  box.replaceChildren(img);
  box.classList.add('drawn');
}

async function firstPage(url) {
  const { lib, worker } = await pdfjs();
  const task = lib.getDocument({ url, worker, isEvalSupported: false, disableRange: true, disableStream: true,
    disableAutoFetch: true, verbosity: lib.VerbosityLevel.ERRORS });
  try {
    const doc = await task.promise;
    const page = await doc.getPage(1);
    const base = page.getViewport({ scale: 1 });
    const viewport = page.getViewport({ scale: (WIDTH * 2) / base.width });
    const canvas = document.createElement('canvas');
    canvas.width = Math.ceil(viewport.width);
    canvas.height = Math.ceil(viewport.height);
    await page.render({ canvas, canvasContext: canvas.getContext('2d'), viewport }).promise;
    const blob = await new Promise((done) => canvas.toBlob(done, 'image/png'));
    if (!blob) throw new Error('no picture');
    return URL.createObjectURL(blob);
  } finally {
    task.destroy();
  }
}

function next() {
  const p = state.pdfPages;
  while (p.running < AT_ONCE && p.queue.length) {
    const box = p.queue.shift();
    if (!box.isConnected) continue;
    const url = box.getAttribute('data-pdf');
    p.running++;
    firstPage(url).then((picture) => {
      p.drawn.set(url, picture);
      for (const b of document.querySelectorAll('[data-pdf]')) if (b.getAttribute('data-pdf') === url) put(b, picture);
    }, () => {
      p.failed.add(url);
      for (const b of document.querySelectorAll('[data-pdf]')) if (b.getAttribute('data-pdf') === url) b.classList.add('nopage');
    }).finally(() => {
      p.running--;
      next();
    });
  }
}

function onSeen(entries) {
  const p = state.pdfPages;
  for (const e of entries) {
    const box = e.target;
    const at = p.queue.indexOf(box);
    if (!e.isIntersecting) {
      if (at !== -1) p.queue.splice(at, 1);
      continue;
    }
    if (at === -1) p.queue.push(box);
  }
  next();
}

// Watches the PDF cards below el that have no first page yet.
export function lazyPdfPages(el) {
  const p = state.pdfPages;
  if (!p.watcher) p.watcher = new IntersectionObserver(onSeen);
  for (const box of p.watched) {
    if (box.isConnected) continue;
    p.watcher.unobserve(box);
    p.watched.delete(box);
  }
  p.queue = p.queue.filter((box) => box.isConnected);
  for (const box of el.querySelectorAll('[data-pdf]:not(.drawn)')) {
    const url = box.getAttribute('data-pdf');
    if (p.failed.has(url) || p.watched.has(box)) continue;
    if (p.drawn.has(url)) {
      put(box, p.drawn.get(url));
      continue;
    }
    p.watcher.observe(box);
    p.watched.add(box);
  }
}
