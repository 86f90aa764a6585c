// The flat 2D drawing: everything where the layout puts it.
import { s, pointsOf } from './svg.js';

function marker(id, color) {
  return s('marker', { id, viewBox: '0 0 10 10', refX: 9, refY: 5, markerUnits: 'userSpaceOnUse', markerWidth: 12, markerHeight: 12, orient: 'auto-start-reverse' },
    s('path', { d: 'M0,0 L10,5 L0,10 z', fill: color }));
}

export function midpoint(pts) {
  if (!pts.length) return [0, 0];
  const i = Math.floor((pts.length - 1) / 2);
  const a = pts[i];
  const b = pts[Math.min(i + 1, pts.length - 1)];
  return [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];
}

export function drawBackdrop(g, layout) {
  for (const z of layout.zones ?? []) {
    g.append(s('g', { class: 'zone' },
      s('rect', { x: z.rect.x, y: z.rect.y, width: z.rect.w, height: z.rect.h, rx: 10 }),
      s('text', { x: z.rect.x + 12, y: z.rect.y + 20, class: 'zone-name' }, z.name)));
  }
  for (const gr of layout.groups ?? []) {
    g.append(s('g', { class: 'group' },
      s('rect', { x: gr.rect.x, y: gr.rect.y, width: gr.rect.w, height: gr.rect.h, rx: 8 }),
      gr.note ? s('text', { x: gr.rect.x + 8, y: gr.rect.y + gr.rect.h - 8, class: 'group-note' }, gr.note) : null));
  }
  for (const b of layout.busbars ?? []) {
    g.append(s('g', { class: `busbar busbar-${b.kind}` },
      s('line', { x1: b.x1, y1: b.y1, x2: b.x2, y2: b.y2, stroke: b.color || '#f59e0b' }),
      b.label ? s('text', { x: Math.min(b.x1, b.x2) + 4, y: Math.min(b.y1, b.y2) - 8, class: 'busbar-label' }, b.label) : null));
  }
}

export function drawEdges(g, layout, defs, { pipe = false } = {}) {
  for (const e of layout.edges ?? []) {
    const color = e.color || '#38bdf8';
    const mid = `arrow-${e.id}`;
    defs.append(marker(mid, color));
    const pts = (e.points_xy ?? []).map((p) => p.join(',')).join(' ');
    const eg = s('g', { class: 'edge', 'data-edge': e.id });
    if (pipe) eg.append(s('polyline', { points: pts, class: 'pipe-shell' }));
    eg.append(s('polyline', {
      points: pts, stroke: color, class: pipe ? 'pipe-flow' : 'edge-line',
      'marker-end': `url(#${mid})`, 'marker-start': e.bidirectional ? `url(#${mid})` : null,
    }));
    const [mx, my] = midpoint(e.points_xy ?? []);
    if (e.label) eg.append(s('text', { x: mx, y: my - 6, class: 'edge-label' }, e.label));
    (e.data_points ?? []).forEach((p, i) => {
      eg.append(s('text', { x: mx, y: my + 14 + i * 14, class: 'edge-value', 'data-point': p.id, 'data-with-label': '' }, p.label));
    });
    g.append(eg);
  }
  for (const t of layout.terminals ?? []) {
    g.append(s('g', { class: `terminal terminal-${t.side}`, 'data-terminal': t.id },
      s('circle', { cx: t.x, cy: t.y, r: 6, fill: t.color || '#38bdf8' }),
      s('text', { x: t.x, y: t.y - 10, class: 'terminal-label' }, t.label)));
  }
}

function card(n, image) {
  const { x, y, w, h } = n.rect;
  const u = n.unit ?? {};
  const g = s('g', { class: `node node-style-${n.style || 'card'}`, 'data-node': n.id, 'data-unit-alarm': n.id });
  g.append(s('rect', { x, y, width: w, height: h, rx: 8, class: 'node-card' }));
  const head = Math.min(22, h * 0.22);
  g.append(s('circle', { cx: x + 10, cy: y + head / 2 + 2, r: 4, 'data-unit-status': n.id, 'data-fill': '', fill: '#94a3b8' }));
  g.append(s('text', { x: x + 18, y: y + head / 2 + 6, class: 'node-name' }, u.name ?? n.id));
  const pts = pointsOf(u).slice(0, 3);
  const valuesH = pts.length * 13;
  const imgH = h - head - valuesH - 6;
  if (image?.url && imgH > 12) {
    g.append(s('image', { href: image.url, x: x + 6, y: y + head + 2, width: w - 12, height: imgH, preserveAspectRatio: 'xMidYMid meet' }));
  }
  pts.forEach((p, i) => {
    g.append(s('text', { x: x + 8, y: y + h - valuesH + i * 13 + 8, class: 'node-value', 'data-point': p.id, 'data-with-label': '' }, p.label));
  });
  return g;
}

export function render2d(layout, symbols, { onSelect } = {}) {
  const { width, height } = layout.stage;
  const defs = s('defs');
  const svg = s('svg', { class: 'stage stage-2d', viewBox: `0 0 ${width} ${height}`, preserveAspectRatio: 'xMidYMid meet', 'data-view': '2d' }, defs);
  const g = s('g');
  drawBackdrop(g, layout);
  drawEdges(g, layout, defs);
  for (const n of layout.nodes ?? []) {
    const c = card(n, symbols?.[n.id]);
    c.addEventListener('click', () => onSelect?.(n.id));
    g.append(c);
  }
  svg.append(g);
  return svg;
}
