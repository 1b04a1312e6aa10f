// Markup as text. `html` escapes every value put into it, unless the value is
// markup made by `html` itself (or marked with `raw`), so a file name or a
// text from the service can never turn into markup. Lists are joined; null,
// undefined and false put nothing in.

class Markup {
  constructor(text) { this.text = text; }
  toString() { return this.text; }
}

export function raw(text) {
  return new Markup(String(text));
}

export function esc(v) {
  if (v === null || v === undefined) return '';
  return String(v).replace(/[&<>"']/g, (c) => ({
    '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
  }[c]));
}

function piece(v) {
  if (v === null || v === undefined || v === false) return '';
  if (v instanceof Markup) return v.text;
  if (Array.isArray(v)) return v.map(piece).join('');
  return esc(v);
}

export function html(strings, ...values) {
  let out = strings[0];
  for (let n = 0; n < values.length; n++) out += piece(values[n]) + strings[n + 1];
  return new Markup(out);
}

export function plural(n, one, many) {
  return n + ' ' + (n === 1 ? one : (many || one + 's'));
}

// A date text as the en-IN locale writes it; "" for anything that is no date
// (new Date(null) would otherwise be 1 January 1970).
function dateOf(t) {
  if (typeof t !== 'string' || t === '') return null;
  const d = new Date(t);
  return isNaN(d.getTime()) ? null : d;
}

export function timeOf(t) {
  const d = dateOf(t);
  return d ? d.getTime() : null;
}

// Made once: a formatter made per call costs more than what it formats.
const DATE_TIME = new Intl.DateTimeFormat('en-IN', { day: 'numeric', month: 'short', year: 'numeric', hour: 'numeric', minute: '2-digit' });

export function fmtDate(t) {
  const d = dateOf(t);
  return d ? DATE_TIME.format(d) : '';
}

export function fmtDay(t) {
  const d = dateOf(t);
  return d ? d.toLocaleDateString('en-IN', { day: 'numeric', month: 'short' }) : '';
}

// A count with the digit grouping of the en-IN locale: 100000 is 1,00,000.
export function fmtNum(n) {
  return Number(n || 0).toLocaleString('en-IN');
}
