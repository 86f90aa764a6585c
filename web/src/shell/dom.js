// Small helpers to build DOM nodes without an HTML string.
export function h(tag, attrs = {}, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs ?? {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') el.className = v;
    else if (k.startsWith('on')) el.addEventListener(k.slice(2), v);
    else if (k === 'text') el.textContent = v;
    else el.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children.flat()) {
    if (c === undefined || c === null || c === false) continue;
    el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return el;
}

export function errorBox(err) {
  return h('div', { class: 'error-box', role: 'alert' }, err?.message ?? String(err));
}

// At most two decimals, without trailing zeros, so a value keeps one form
// from frame to frame ("62.7", not "62.70" beside "62").
export function formatValue(v) {
  if (v === null || v === undefined) return '—';
  if (typeof v === 'number') return Number.isFinite(v) ? String(Number(v.toFixed(2))) : String(v);
  if (typeof v === 'boolean') return v ? '开' : '关';
  if (typeof v === 'object') return JSON.stringify(v);
  return String(v);
}
