// The realistic 2.5D drawing: the same layout, with raised equipment
// blocks, shaded faces, shadows and pipes in place of flat lines.
import { s, pointsOf } from './svg.js';
import { drawBackdrop, drawEdges } from './view2d.js';

function gradients(defs) {
  defs.append(
    s('linearGradient', { id: 'v-front', x1: 0, y1: 0, x2: 0, y2: 1 },
      s('stop', { offset: '0%', 'stop-color': '#334155' }), s('stop', { offset: '100%', 'stop-color': '#1e293b' })),
    s('linearGradient', { id: 'v-top', x1: 0, y1: 0, x2: 1, y2: 0 },
      s('stop', { offset: '0%', 'stop-color': '#64748b' }), s('stop', { offset: '100%', 'stop-color': '#475569' })),
    s('radialGradient', { id: 'v-shadow' },
      s('stop', { offset: '0%', 'stop-color': 'rgba(0,0,0,0.55)' }), s('stop', { offset: '100%', 'stop-color': 'rgba(0,0,0,0)' })),
    s('pattern', { id: 'v-floor', width: 40, height: 40, patternUnits: 'userSpaceOnUse' },
      s('path', { d: 'M40 0 L0 0 0 40', fill: 'none', stroke: 'rgba(148,163,184,0.08)', 'stroke-width': 1 })),
  );
}

function block(n, image) {
  const { x, y, w, h } = n.rect;
  const u = n.unit ?? {};
  const d = Math.max(4, Math.min(14, h * 0.12));
  const g = s('g', { class: 'node vnode', 'data-node': n.id, 'data-unit-alarm': n.id });
  g.append(s('ellipse', { cx: x + w / 2 + d, cy: y + h + 4, rx: w * 0.6, ry: Math.max(6, h * 0.1), fill: 'url(#v-shadow)' }));
  g.append(s('polygon', { points: `${x},${y} ${x + d},${y - d} ${x + w + d},${y - d} ${x + w},${y}`, fill: 'url(#v-top)', class: 'vface' }));
  g.append(s('polygon', { points: `${x + w},${y} ${x + w + d},${y - d} ${x + w + d},${y + h - d} ${x + w},${y + h}`, fill: '#0f172a', class: 'vface' }));
  g.append(s('rect', { x, y, width: w, height: h, fill: 'url(#v-front)', class: 'vfront' }));
  const pts = pointsOf(u).slice(0, 2);
  const plate = 18 + pts.length * 13;
  if (image?.url) {
    g.append(s('image', { href: image.url, x: x + 4, y: y + 4, width: w - 8, height: Math.max(10, h - plate - 6), preserveAspectRatio: 'xMidYMid meet' }));
  }
  g.append(s('rect', { x: x + 3, y: y + h - plate - 2, width: w - 6, height: plate, rx: 4, class: 'vplate' }));
  g.append(s('circle', { cx: x + w - 10, cy: y + 10, r: 5, 'data-unit-status': n.id, 'data-fill': '', fill: '#94a3b8', class: 'vlamp' }));
  g.append(s('text', { x: x + 8, y: y + h - plate + 11, class: 'node-name' }, u.name ?? n.id));
  pts.forEach((p, i) => {
    g.append(s('text', { x: x + 8, y: y + h - plate + 25 + i * 13, class: 'node-value', 'data-point': p.id, 'data-with-label': '' }, p.label));
  });
  return g;
}

export function renderVisual(layout, symbols, { onSelect } = {}) {
  const { width, height } = layout.stage;
  const defs = s('defs');
  gradients(defs);
  const svg = s('svg', { class: 'stage stage-visual', viewBox: `0 0 ${width} ${height}`, preserveAspectRatio: 'xMidYMid meet', 'data-view': 'visual' }, defs);
  svg.append(s('rect', { x: 0, y: 0, width, height, fill: 'url(#v-floor)' }));
  const g = s('g');
  drawBackdrop(g, layout);
  drawEdges(g, layout, defs, { pipe: true });
  const nodes = [...(layout.nodes ?? [])].sort((a, b) => a.rect.y - b.rect.y);
  for (const n of nodes) {
    const b = block(n, symbols?.[n.id]);
    b.addEventListener('click', () => onSelect?.(n.id));
    g.append(b);
  }
  svg.append(g);
  return svg;
}
