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

const STATUS = {
  running: ['#22c55e', '运行'],
  run: ['#22c55e', '运行'],
  ok: ['#22c55e', '正常'],
  normal: ['#22c55e', '正常'],
  idle: ['#94a3b8', '待机'],
  stopped: ['#94a3b8', '停机'],
  stop: ['#94a3b8', '停机'],
  warning: ['#f59e0b', '预警'],
  maintenance: ['#a78bfa', '检修'],
  fault: ['#ef4444', '故障'],
  alarm: ['#ef4444', '报警'],
  error: ['#ef4444', '故障'],
  offline: ['#475569', '离线'],
};

export function statusLook(word) {
  const [color, label] = STATUS[word] ?? ['#38bdf8', word || '—'];
  return { color, label };
}

export const pointsOf = (unit) => (Array.isArray(unit?.points) ? unit.points : []);
