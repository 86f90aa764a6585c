// The realistic 2.5D drawing: the same layout, with raised equipment
// blocks, shaded faces and pipes in place of flat lines.
import { s } from './svg.js';
import { drawBackdrop, drawEdges, valueLines, valueText, cardClip } from './view2d.js';
import { textSizes } from './fit.js';

function gradients(defs) {
  defs.append(
    s('linearGradient', { id: 'v-front', x1: 0, y1: 0, x2: 0, y2: 1 },
      s('stop', { offset: '0%', 'stop-color': '#334155' }), s('stop', { offset: '100%', 'stop-color': '#1e293b' })),
    s('linearGradient', { id: 'v-top', x1: 0, y1: 0, x2: 1, y2: 0 },
      s('stop', { offset: '0%', 'stop-color': '#64748b' }), s('stop', { offset: '100%', 'stop-color': '#475569' })),
    s('pattern', { id: 'v-floor', width: 40, height: 40, patternUnits: 'userSpaceOnUse' },
      s('path', { d: 'M40 0 L0 0 0 40', fill: 'none', stroke: 'rgba(148,163,184,0.08)', 'stroke-width': 1 })),
  );
}

// The drawn stand-in of a unit without a picture: a machine housing with a
// vent grille and a motor disc, centred in `box` at its largest square.
function machineGlyph(box) {
  const side = Math.min(box.w, box.h);
  const x = box.x + (box.w - side) / 2;
  const y = box.y + (box.h - side) / 2;
  const k = side / 100;
  const g = s('g', { class: 'unit-fallback', fill: 'none', stroke: '#94a3b8', 'stroke-width': Math.max(1, 3 * k), 'stroke-linecap': 'round' });
  g.append(s('rect', { x: x + 8 * k, y: y + 18 * k, width: 84 * k, height: 64 * k, rx: 6 * k, fill: '#1e293b' }));
  for (const gy of [34, 44, 54]) g.append(s('line', { x1: x + 18 * k, y1: y + gy * k, x2: x + 46 * k, y2: y + gy * k }));
  g.append(s('circle', { cx: x + 68 * k, cy: y + 48 * k, r: 14 * k }));
  g.append(s('circle', { cx: x + 68 * k, cy: y + 48 * k, r: 3 * k, fill: '#94a3b8' }));
  g.append(s('line', { x1: x + 20 * k, y1: y + 82 * k, x2: x + 20 * k, y2: y + 90 * k }));
  g.append(s('line', { x1: x + 80 * k, y1: y + 82 * k, x2: x + 80 * k, y2: y + 90 * k }));
  return g;
}

// A raised block drawn inside the layout's rectangle: the top and side
// faces take the back of it, so that nothing reaches a neighbour's space.
function block(n, image, t, defs, clipId) {
  const { x, y, w, h } = n.rect;
  const u = n.unit ?? {};
  const d = Math.max(4, Math.min(14, h * 0.12, w * 0.12));
  const clip = cardClip(defs, clipId, n.rect);
  const g = s('g', { class: 'node vnode', 'data-node': n.id, 'data-unit-alarm': n.id });
  const fx = x;
  const fy = y + d;
  const fw = w - d;
  const fh = h - d;
  g.append(s('polygon', { points: `${fx},${fy} ${fx + d},${y} ${x + w},${y} ${fx + fw},${fy}`, fill: 'url(#v-top)', class: 'vface' }));
  g.append(s('polygon', { points: `${fx + fw},${fy} ${x + w},${y} ${x + w},${y + fh} ${fx + fw},${y + h}`, fill: '#0f172a', class: 'vface' }));
  g.append(s('rect', { x: fx, y: fy, width: fw, height: fh, fill: 'url(#v-front)', class: 'vfront' }));
  const nameF = t.size(12);
  const nameH = nameF * 1.35;
  const lines = valueLines(u, fh - nameH - 8, fw - 12, t, 2);
  const plate = nameH + 4 + lines.reduce((a, l) => a + l.lineH, 0);
  if (fh - plate - 10 > 10) {
    const box = { x: fx + 4, y: fy + 4, w: fw - 8, h: fh - plate - 10 };
    g.append(image?.url
      ? s('image', { href: image.url, x: box.x, y: box.y, width: box.w, height: box.h, preserveAspectRatio: 'xMidYMid meet' })
      : machineGlyph(box));
  }
  const py = fy + fh - plate - 2;
  g.append(s('rect', { x: fx + 3, y: py, width: fw - 6, height: plate, rx: 4, class: 'vplate' }));
  const lamp = Math.min(5, fh / 6);
  g.append(s('circle', { cx: fx + fw - 10, cy: fy + 10, r: lamp, 'data-unit-status': n.id, 'data-fill': '', fill: '#94a3b8', class: 'vlamp' }));
  g.append(s('text', { x: fx + 8, y: py + nameF * 1.05, class: 'node-name', 'font-size': nameF, 'clip-path': clip }, u.name ?? n.id));
  let ly = py + nameH + 2;
  for (const l of lines) {
    g.append(valueText(fx + 8, ly + l.f * 0.95, l, clip));
    ly += l.lineH;
  }
  return g;
}

export function renderVisual(layout, symbols, { onSelect, scale = 1 } = {}) {
  const t = textSizes(scale);
  const { width, height } = layout.stage;
  const defs = s('defs');
  gradients(defs);
  const svg = s('svg', { class: 'stage stage-visual', viewBox: `0 0 ${width} ${height}`, preserveAspectRatio: 'xMidYMid meet', 'data-view': 'visual' }, defs);
  svg.append(s('rect', { x: 0, y: 0, width, height, fill: 'url(#v-floor)' }));
  const g = s('g');
  drawBackdrop(g, layout, t);
  drawEdges(g, layout, defs, t, { pipe: true });
  const nodes = [...(layout.nodes ?? [])].sort((a, b) => a.rect.y - b.rect.y);
  for (const [i, n] of nodes.entries()) {
    const b = block(n, symbols?.[n.id], t, defs, `clip-v-${i}`);
    b.addEventListener('click', () => onSelect?.(n.id));
    g.append(b);
  }
  svg.append(g);
  return svg;
}
