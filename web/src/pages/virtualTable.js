import { h } from '../shell/dom.js';

// A table that draws only the rows in view: every row has the same height,
// the rows above and below are two spacer rows, and a row is found by key.
const ROW_H = 34;
const OVERSCAN = 8;

// `cols` are [header, cell(row), width in px, { sticky }]; a sticky column
// stays at the right edge of the box however far the table scrolls
// sideways (the row actions stay in reach). `key(row)` names a row,
// `rowAttrs(row)` gives its attributes; the box grows with its rows up to
// `maxHeight` (a CSS length) and scrolls beyond it. With `fill` the table
// takes the whole width of its box, the columns sharing what is left over.
export class VirtualTable {
  constructor(cols, { key, rowAttrs, maxHeight, fill = false }) {
    this.cols = cols;
    this.key = key;
    this.rowAttrs = rowAttrs;
    this.rows = [];
    this.drawn = new Map();
    this.body = h('tbody');
    const width = cols.reduce((a, c) => a + c[2], 0);
    this.table = h('table', { class: 'data-table vt', style: fill ? `width:100%;min-width:${width}px` : `width:${width}px` },
      h('colgroup', {}, cols.map((c) => h('col', { style: `width:${c[2]}px` }))),
      h('thead', {}, h('tr', {}, cols.map(([head, , , o]) => h('th', o?.sticky ? { class: 'vt-sticky' } : {}, head)))),
      this.body);
    this.maxHeight = maxHeight;
    this.el = h('div', { class: 'vt-scroll table-scroll' }, this.table);
    this.el.addEventListener('scroll', () => this.draw(), { passive: true });
    this.resize = () => this.draw();
    window.addEventListener('resize', this.resize);
  }

  dispose() {
    window.removeEventListener('resize', this.resize);
  }

  // The box is as high as its rows, up to its limit, before any is drawn,
  // so that the rows in view are known.
  setRows(rows) {
    this.rows = rows;
    this.el.style.height = `min(${rows.length * ROW_H + 40}px, ${this.maxHeight})`;
    for (const tr of this.drawn.values()) tr.remove();
    this.drawn.clear();
    this.shown = null;
    this.draw();
  }

  // The drawn row of `key`, if it is in view.
  row(key) {
    return this.drawn.get(key);
  }

  // Draws the rows in view. Rows that stay in view are left where they are:
  // moving a row out of the document and back, as a scroll event may ask,
  // would lose a click that began on it.
  draw() {
    const n = this.rows.length;
    const view = this.el.clientHeight || 600;
    const top = Math.max(0, this.el.scrollTop - ROW_H);
    const first = Math.max(0, Math.floor(top / ROW_H) - OVERSCAN);
    const last = Math.min(n, Math.ceil((top + view) / ROW_H) + OVERSCAN);
    const shown = this.shown;
    if (shown && shown.rows === this.rows && shown.first === first && shown.last === last) return;
    this.shown = { rows: this.rows, first, last };
    const keep = new Map();
    const trs = [];
    for (let i = first; i < last; i++) {
      const r = this.rows[i];
      const k = this.key(r);
      const tr = this.drawn.get(k) ?? this.makeRow(r);
      keep.set(k, tr);
      trs.push(tr);
    }
    for (const [k, tr] of this.drawn) if (!keep.has(k)) tr.remove();
    this.drawn = keep;
    if (!this.spacers) {
      const spacer = () => h('tr', { class: 'vt-spacer', 'aria-hidden': 'true' }, h('td', { colspan: String(this.cols.length) }));
      this.spacers = [spacer(), spacer()];
      this.body.replaceChildren(this.spacers[0], this.spacers[1]);
    }
    const [above, below] = this.spacers;
    above.hidden = first === 0;
    above.firstChild.style.height = `${first * ROW_H}px`;
    below.hidden = n === last;
    below.firstChild.style.height = `${(n - last) * ROW_H}px`;
    let at = above.nextSibling;
    for (const tr of trs) {
      if (tr === at) at = at.nextSibling;
      else this.body.insertBefore(tr, at);
    }
  }

  makeRow(r) {
    return h('tr', this.rowAttrs?.(r) ?? {}, this.cols.map(([, cell, , o]) => h('td', o?.sticky ? { class: 'vt-sticky' } : {}, cell(r))));
  }

  // Draws one row again from its record, where it is in view.
  redraw(r) {
    const k = this.key(r);
    const old = this.drawn.get(k);
    if (!old) return;
    const tr = this.makeRow(r);
    old.replaceWith(tr);
    this.drawn.set(k, tr);
  }
}
