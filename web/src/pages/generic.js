// Generic rendering of an API answer: lists of records as tables, records
// as key/value lists. Used by the pages whose answers are plain data.
import { h, formatValue } from '../shell/dom.js';

function cell(v) {
  if (v === null || v === undefined) return '—';
  if (typeof v === 'boolean') return v ? '是' : '否';
  if (Array.isArray(v)) return v.length && typeof v[0] !== 'object' ? v.join(', ') : `${v.length} 项`;
  if (typeof v === 'object') return JSON.stringify(v);
  return formatValue(v);
}

export function recordTable(rows, limit = 200) {
  const cols = [];
  for (const r of rows.slice(0, limit)) for (const k of Object.keys(r ?? {})) if (!cols.includes(k)) cols.push(k);
  return h('table', { class: 'data-table' },
    h('thead', {}, h('tr', {}, cols.map((c) => h('th', {}, c)))),
    h('tbody', {}, rows.slice(0, limit).map((r) => h('tr', {}, cols.map((c) => h('td', {}, cell(r?.[c])))))));
}

export function renderValue(v) {
  if (Array.isArray(v)) {
    if (v.length === 0) return h('p', { class: 'muted' }, '暂无数据');
    if (v.every((x) => x && typeof x === 'object' && !Array.isArray(x))) return recordTable(v);
    return h('p', {}, v.map(cell).join(', '));
  }
  if (v && typeof v === 'object') {
    const lists = Object.entries(v).filter(([, x]) => Array.isArray(x) && x.some((y) => y && typeof y === 'object'));
    const plain = Object.entries(v).filter(([k]) => !lists.some(([l]) => l === k));
    return h('div', {},
      plain.length ? h('dl', { class: 'kv' }, plain.flatMap(([k, x]) => [h('dt', {}, k), h('dd', {}, cell(x))])) : null,
      lists.map(([k, x]) => h('div', { class: 'sub' }, h('h3', {}, k), recordTable(x))));
  }
  return h('p', {}, cell(v));
}
