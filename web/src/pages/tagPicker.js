// Picking tags out of a long table: a filter by name or description over a
// list that draws only the rows in view (the tag page's table), the number
// chosen and a way to clear them. Twenty thousand tags cost one pass per
// typed word, never one element each.
import { h } from '../shell/dom.js';
import { VirtualTable } from './virtualTable.js';

// `name` is the checkboxes' name; `onChange(names)` is told every change of
// the chosen names (in the order of the tag list). `extra(name)` may mark
// chosen names that the list lacks (they stay chosen and are listed first).
export class TagPicker {
  constructor({ name, onChange, empty = '没有可选的变量', maxHeight = '260px' }) {
    this.name = name;
    this.onChange = onChange;
    this.empty = empty;
    this.tags = [];
    this.words = new Map();
    this.chosen = new Set();
    this.missing = [];
    this.search = h('input', { type: 'search', name: `${name}-filter`, class: 'picker-filter', placeholder: '按变量名或描述筛选' });
    this.count = h('span', { class: 'muted picker-count' });
    this.clear = h('button', { class: 'btn', type: 'button', 'data-action': 'clear-picked', onclick: () => this.set([], true) }, '清空');
    this.table = new VirtualTable([
      ['', (t) => this.box(t.name), 34],
      ['变量名', (t) => h('code', { title: t.name }, t.name), 190],
      ['描述', (t) => h('span', { title: t.desc ?? '' }, t.missing ? '（不在数值点表中）' : t.desc || '—'), 240],
    ], { key: (t) => t.name, rowAttrs: (t) => ({ 'data-tag': t.name, class: `chk${t.missing ? ' missing' : ''}` }), maxHeight });
    this.none = h('p', { class: 'muted' }, empty);
    this.body = h('div', { class: 'picker-list' }, this.none);
    this.el = h('div', { class: 'tag-picker', 'data-picker': name },
      h('div', { class: 'picker-bar' }, this.search, this.count, this.clear), this.body);
    this.search.addEventListener('input', () => this.filter());
  }

  dispose() {
    this.table.dispose();
  }

  box(tag) {
    const c = h('input', { type: 'checkbox', name: this.name, value: tag });
    c.checked = this.chosen.has(tag);
    c.addEventListener('change', () => {
      if (c.checked) this.chosen.add(tag);
      else this.chosen.delete(tag);
      this.changed(true);
    });
    return c;
  }

  // The tags to offer, [{ name, desc }] in their order; the chosen names
  // that are no longer offered stay chosen and are shown first.
  setTags(tags) {
    this.tags = tags;
    this.words = new Map(tags.map((t) => [t.name, `${t.name} ${t.desc ?? ''}`.toLowerCase()]));
    this.filter();
  }

  // Chooses exactly `names`; `tell` passes the change on.
  set(names, tell = false) {
    this.chosen = new Set(names);
    this.filter();
    this.changed(tell);
  }

  // The chosen names, those of the list in its order, the others after them.
  value() {
    const listed = this.tags.filter((t) => this.chosen.has(t.name)).map((t) => t.name);
    return [...listed, ...[...this.chosen].filter((n) => !this.words.has(n))];
  }

  filter() {
    const word = this.search.value.trim().toLowerCase();
    const missing = [...this.chosen].filter((n) => !this.words.has(n)).map((n) => ({ name: n, missing: true }));
    const rows = [...missing, ...this.tags.filter((t) => !word || this.words.get(t.name).includes(word))];
    if (this.tags.length === 0 && missing.length === 0) {
      this.body.replaceChildren(this.none);
    } else {
      if (!this.body.contains(this.table.el)) this.body.replaceChildren(this.table.el);
      this.table.setRows(rows);
    }
    this.showCount();
  }

  showCount() {
    const word = this.search.value.trim();
    const shown = word ? `，筛选出 ${this.table.rows.length} 个` : '';
    this.count.textContent = `共 ${this.tags.length} 个变量${shown}，已选 ${this.chosen.size} 个`;
    this.clear.disabled = this.chosen.size === 0;
  }

  // The drawn boxes follow the chosen set; rows drawn later read it anyway.
  changed(tell) {
    this.showCount();
    for (const [name, row] of this.table.drawn) {
      const box = row.querySelector(`input[name="${this.name}"]`);
      if (box) box.checked = this.chosen.has(name);
    }
    if (tell) this.onChange?.(this.value());
  }
}
