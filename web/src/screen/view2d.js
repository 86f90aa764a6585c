// The flat 2D drawing: everything where the layout puts it.
import { s, pointsOf } from './svg.js';
import { textSizes, textWidth } from './fit.js';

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

// `t` is the text sizes of the drawing's scale (fit.js); a label is drawn at
// t.size(its base size).
// The free height at the top of `frame` above the rectangles that start
// inside it.
function bandAbove(frame, rects) {
  const inside = rects.filter((r) => r.x >= frame.x && r.x < frame.x + frame.w && r.y >= frame.y && r.y < frame.y + frame.h);
  return Math.min(frame.h, ...inside.map((r) => r.y - frame.y));
}

// A caption's box is about 1.3 times its size high (CJK fonts).
const fitsBand = (text, f, band, width) => band >= f * 1.4 && textWidth(text, f) <= width;
const bandBaseline = (top, band, f) => top + band / 2 + f * 0.35;

// A zone's name and a group's note stand in the band above what they hold,
// which the layout keeps free for them; where a caption does not fit there
// at a readable size it is left out.
export function drawBackdrop(g, layout, t) {
  for (const z of layout.zones ?? []) {
    const f = t.size(13);
    const band = bandAbove(z.rect, (layout.nodes ?? []).map((n) => n.rect));
    g.append(s('g', { class: 'zone' },
      s('rect', { x: z.rect.x, y: z.rect.y, width: z.rect.w, height: z.rect.h, rx: 10 }),
      fitsBand(z.name, f, band, z.rect.w - 16) ? s('text', { x: z.rect.x + 12, y: bandBaseline(z.rect.y, band, f), class: 'zone-name', 'font-size': f }, z.name) : null));
  }
  for (const gr of layout.groups ?? []) {
    const f = t.size(11);
    const band = bandAbove(gr.rect, (gr.members ?? []).map((m) => m.rect));
    const fits = gr.note && t.captions && fitsBand(gr.note, f, band, gr.rect.w - 14);
    g.append(s('g', { class: 'group' },
      s('rect', { x: gr.rect.x, y: gr.rect.y, width: gr.rect.w, height: gr.rect.h, rx: 8 }),
      fits ? s('text', { x: gr.rect.x + 10, y: bandBaseline(gr.rect.y, band, f), class: 'group-note', 'font-size': f }, gr.note) : null));
  }
  for (const b of layout.busbars ?? []) {
    g.append(s('g', { class: `busbar busbar-${b.kind}` },
      s('line', { x1: b.x1, y1: b.y1, x2: b.x2, y2: b.y2, stroke: b.color || '#f59e0b' }),
      b.label ? s('text', { x: Math.min(b.x1, b.x2) + 4, y: Math.min(b.y1, b.y2) - 8, class: 'busbar-label', 'font-size': t.size(12) }, b.label) : null));
  }
}

export function drawEdges(g, layout, defs, t, { pipe = false } = {}) {
  const f = t.size(11);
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
    if (t.captions) {
      if (e.label) eg.append(s('text', { x: mx, y: my - 6, class: 'edge-label', 'font-size': f }, e.label));
      (e.data_points ?? []).forEach((p, i) => {
        eg.append(s('text', { x: mx, y: my + f + 3 + i * f * 1.3, class: 'edge-value', 'font-size': f, 'data-point': p.id, 'data-with-label': '' }, p.label));
      });
    }
    g.append(eg);
  }
  for (const tm of layout.terminals ?? []) {
    g.append(s('g', { class: `terminal terminal-${tm.side}`, 'data-terminal': tm.id },
      s('circle', { cx: tm.x, cy: tm.y, r: 6, fill: tm.color || '#38bdf8' }),
      t.captions ? s('text', { x: tm.x, y: tm.y - 10, class: 'terminal-label', 'font-size': f }, tm.label) : null));
  }
}

// The unit's values that fit below its name: as many lines as the room
// takes (at most `most`), each with its label while label and value fit the
// width. The value texts are clipped to the card.
export function valueLines(u, room, width, t, most) {
  const f = t.size(11);
  const lineH = f * 1.3;
  const count = Math.max(0, Math.min(most, Math.floor(room / lineH)));
  return pointsOf(u).slice(0, count).map((p) => ({
    p, f, lineH,
    withLabel: textWidth(`${p.label} -000.0 ${p.unit ?? ''}`, f) <= width,
  }));
}

export function valueText(x, y, line, clip) {
  return s('text', {
    x, y, class: 'node-value', 'font-size': line.f, 'data-point': line.p.id, 'data-with-label': line.withLabel ? '' : null, 'clip-path': clip,
  }, line.withLabel ? line.p.label : '—');
}

// A clip path of the card's rectangle, so that no text runs out of it.
export function cardClip(defs, id, { x, y, w, h }) {
  defs.append(s('clipPath', { id }, s('rect', { x, y, width: w, height: h })));
  return `url(#${id})`;
}

function card(n, image, t, defs, clipId) {
  const { x, y, w, h } = n.rect;
  const u = n.unit ?? {};
  const clip = cardClip(defs, clipId, n.rect);
  const g = s('g', { class: `node node-style-${n.style || 'card'}`, 'data-node': n.id, 'data-unit-alarm': n.id });
  g.append(s('rect', { x, y, width: w, height: h, rx: 8, class: 'node-card' }));
  const nameF = t.size(12);
  const head = Math.min(Math.max(22, nameF * 1.45), h);
  const dot = Math.min(4, head / 4);
  g.append(s('circle', { cx: x + 10, cy: y + head / 2, r: dot, 'data-unit-status': n.id, 'data-fill': '', fill: '#94a3b8' }));
  g.append(s('text', { x: x + 18, y: y + head / 2 + nameF * 0.36, class: 'node-name', 'font-size': nameF, 'clip-path': clip }, u.name ?? n.id));
  const lines = valueLines(u, h - head - 4, w - 12, t, 3);
  const valuesH = lines.reduce((a, l) => a + l.lineH, 0);
  const imgH = h - head - valuesH - 6;
  if (image?.url && imgH > 12) {
    g.append(s('image', { href: image.url, x: x + 6, y: y + head + 2, width: w - 12, height: imgH, preserveAspectRatio: 'xMidYMid meet' }));
  }
  lines.forEach((l, i) => g.append(valueText(x + 8, y + h - valuesH + i * l.lineH + l.f * 0.95, l, clip)));
  return g;
}

export function render2d(layout, symbols, { onSelect, scale = 1 } = {}) {
  const t = textSizes(scale);
  const { width, height } = layout.stage;
  const defs = s('defs');
  const svg = s('svg', { class: 'stage stage-2d', viewBox: `0 0 ${width} ${height}`, preserveAspectRatio: 'xMidYMid meet', 'data-view': '2d' }, defs);
  const g = s('g');
  drawBackdrop(g, layout, t);
  drawEdges(g, layout, defs, t);
  for (const [i, n] of (layout.nodes ?? []).entries()) {
    const c = card(n, symbols?.[n.id], t, defs, `clip-2d-${i}`);
    c.addEventListener('click', () => onSelect?.(n.id));
    g.append(c);
  }
  svg.append(g);
  return svg;
}
