// SVG element helper and the shared look of unit states.
const NS = 'http://www.w3.org/2000/svg';

export function s(tag, attrs = {}, ...children) {
  const el = document.createElementNS(NS, tag);
  for (const [k, v] of Object.entries(attrs)) if (v !== undefined && v !== null) el.setAttribute(k, v);
  for (const c of children.flat()) {
    if (c === undefined || c === null || c === false) continue;
    el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return el;
}

// The unit status words of a screen, and the switching states of
// electrical units (red closed, green open, as on a single-line diagram).
const STATUS = {
  run: ['#22c55e', '运行'],
  stop: ['#94a3b8', '停止'],
  standby: ['#38bdf8', '备用'],
  fault: ['#ef4444', '故障'],
  maint: ['#a78bfa', '检修'],
  offline: ['#475569', '离线'],
  changeover: ['#f59e0b', '换模 / 换型'],
  closed: ['#ef4444', '合闸'],
  open: ['#22c55e', '分闸'],
  racked_out: ['#94a3b8', '试验 / 抽出位'],
};

export function statusLook(word) {
  const [color, label] = STATUS[word] ?? ['#64748b', word || '—'];
  return { color, label };
}

export const pointsOf = (unit) => (Array.isArray(unit?.points) ? unit.points : []);
