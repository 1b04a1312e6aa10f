// The page: one snapshot of the local server's working state, drawn as
// markup, plus a little state of the page's own (js/state.js). Every call
// goes to the local server with the access key that the server wrote into
// the page. This entry module wires the screens to the dispatcher and the
// events to the document, then loads.
import { setScreens, render, load } from './js/render.js';
import { listen } from './js/events.js';
import { renderPair } from './js/pair.js';
import { renderStart } from './js/start.js';
import { renderChoose } from './js/chooser.js';
import { renderScan } from './js/scan.js';
import { renderMain } from './js/review/screen.js';
import { renderMoved, renderMoving } from './js/moved.js';
import { renderHistory } from './js/history.js';

setScreens({
  pair: renderPair,
  start: renderStart,
  choose: renderChoose,
  scan: renderScan,
  review: renderMain,
  moved: renderMoved,
  moving: renderMoving,
  history: renderHistory,
});
listen();
render();
load();
