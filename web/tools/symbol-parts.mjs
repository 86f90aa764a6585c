// Drawing parts of the equipment symbols: each returns SVG markup in a
// 160 x 120 picture whose floor line is y = 108.
export const FLOOR = 108;

export const defs = `<defs>
<linearGradient id="steel" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="#7b8794"/><stop offset=".45" stop-color="#e4e9ef"/><stop offset="1" stop-color="#5d6773"/></linearGradient>
<linearGradient id="steelV" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#e4e9ef"/><stop offset="1" stop-color="#6b7683"/></linearGradient>
<linearGradient id="paint" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#5aa9e6"/><stop offset="1" stop-color="#2b6cb0"/></linearGradient>
<linearGradient id="green" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#6fcf97"/><stop offset="1" stop-color="#2f855a"/></linearGradient>
<linearGradient id="orange" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#f6ad55"/><stop offset="1" stop-color="#c05621"/></linearGradient>
<linearGradient id="cream" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#f7f4ea"/><stop offset="1" stop-color="#c9c3b1"/></linearGradient>
<linearGradient id="dark" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#4a5568"/><stop offset="1" stop-color="#1a202c"/></linearGradient>
<linearGradient id="glass" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#bee3f8"/><stop offset="1" stop-color="#3182ce"/></linearGradient>
<linearGradient id="concrete" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#cbd5e0"/><stop offset="1" stop-color="#8795a8"/></linearGradient>
</defs>`;

// The outline stroke, unless the extra attributes bring their own.
const outline = (extra) => (/\bstroke=/.test(extra) ? '' : ' stroke="#2d3748" stroke-width="1.2"');
const R = (x, y, w, h, fill, extra = '') => `<rect x="${x}" y="${y}" width="${w}" height="${h}" fill="${fill}"${outline(extra)}${extra}/>`;
const C = (cx, cy, r, fill, extra = '') => `<circle cx="${cx}" cy="${cy}" r="${r}" fill="${fill}"${outline(extra)}${extra}/>`;
const P = (d, fill, extra = '') => `<path d="${d}" fill="${fill}"${outline(extra)}${extra}/>`;
const L = (x1, y1, x2, y2, color = '#2d3748', w = 1.2) => `<line x1="${x1}" y1="${y1}" x2="${x2}" y2="${y2}" stroke="${color}" stroke-width="${w}"/>`;
export const prim = { R, C, P, L };

export const ground = () => `<ellipse cx="80" cy="${FLOOR + 4}" rx="70" ry="5" fill="#1a202c" opacity=".18"/>`;
const lamp = (x, y, color) => C(x, y, 2.6, color);
export const legs = (x1, x2, top, n = 2) => Array.from({ length: n }, (_, i) => {
  const x = x1 + ((x2 - x1) * i) / Math.max(1, n - 1);
  return R(x - 2, top, 4, FLOOR - top, '#4a5568');
}).join('');

export function tankV({ w = 56, h = 70, fill = 'url(#steel)', cone = false, legsOn = true, ladder = false, bands = 0 } = {}) {
  const x = 80 - w / 2;
  const bottom = legsOn || cone ? FLOOR - 14 : FLOOR;
  const top = bottom - h;
  let s = P(`M${x} ${top + 8} Q80 ${top - 8} ${x + w} ${top + 8} L${x + w} ${bottom} ${cone ? `L${80 + 6} ${bottom + 12} L${80 - 6} ${bottom + 12}` : ''} L${x} ${bottom} Z`, fill);
  for (let i = 1; i <= bands; i++) s += L(x, top + 8 + ((bottom - top - 8) * i) / (bands + 1), x + w, top + 8 + ((bottom - top - 8) * i) / (bands + 1), '#4a5568', 0.8);
  if (legsOn) s += legs(x + 6, x + w - 6, bottom, 3);
  if (ladder) s += L(x + w + 4, top + 6, x + w + 4, FLOOR, '#4a5568') + L(x + w + 9, top + 6, x + w + 9, FLOOR, '#4a5568');
  return s;
}

export function tankH({ w = 110, h = 46, fill = 'url(#steelV)', saddles = true, y = 50 } = {}) {
  const x = 80 - w / 2;
  let s = P(`M${x + 12} ${y} L${x + w - 12} ${y} Q${x + w + 4} ${y + h / 2} ${x + w - 12} ${y + h} L${x + 12} ${y + h} Q${x - 4} ${y + h / 2} ${x + 12} ${y} Z`, fill);
  if (saddles) s += P(`M${x + 18} ${y + h} l-6 ${FLOOR - y - h} h20 l-6 -${FLOOR - y - h}`, '#4a5568') + P(`M${x + w - 26} ${y + h} l-6 ${FLOOR - y - h} h20 l-6 -${FLOOR - y - h}`, '#4a5568');
  return s;
}

export function box({ x = 26, y = 34, w = 108, h = 74, fill = 'url(#cream)', win = null, screen = true, lamps = true, rx = 3 } = {}) {
  let s = R(x, y, w, h, fill, ` rx="${rx}"`);
  if (win) s += R(win[0], win[1], win[2], win[3], 'url(#glass)', ' rx="2" opacity=".85"');
  if (screen) s += R(x + w - 22, y + 8, 14, 10, '#1a202c') + R(x + w - 20, y + 10, 10, 6, '#63b3ed');
  if (lamps) s += lamp(x + w - 18, y + 26, '#48bb78') + lamp(x + w - 11, y + 26, '#ecc94b');
  s += R(x - 2, FLOOR - 4, w + 4, 4, '#4a5568');
  return s;
}

export function cabinet({ doors = 2, fill = 'url(#cream)', meters = 2, vents = true, x = 34, w = 92 } = {}) {
  let s = R(x, 20, w, 88, fill, ' rx="2"');
  const dw = w / doors;
  for (let i = 0; i < doors; i++) {
    const dx = x + i * dw;
    s += R(dx + 3, 24, dw - 6, 80, 'none');
    s += L(dx + dw - 8, 58, dx + dw - 8, 70, '#2d3748', 2);
    if (i < meters) s += C(dx + dw / 2, 38, 7, '#f7fafc') + L(dx + dw / 2, 38, dx + dw / 2 + 4, 34);
    s += lamp(dx + dw / 2 - 6, 52, '#48bb78') + lamp(dx + dw / 2 + 6, 52, '#e53e3e');
    if (vents) for (let v = 0; v < 3; v++) s += L(dx + 10, 86 + v * 5, dx + dw - 14, 86 + v * 5, '#718096', 1);
  }
  return s;
}

export function pumpBody({ cx = 58, cy = 76, r = 20, motor = true, fill = 'url(#paint)' } = {}) {
  let s = R(20, FLOOR - 8, 124, 8, '#4a5568');
  if (motor) s += R(cx + 14, cy - 14, 54, 28, 'url(#steelV)', ' rx="4"') + Array.from({ length: 6 }, (_, i) => L(cx + 22 + i * 8, cy - 14, cx + 22 + i * 8, cy + 14, '#718096', 0.8)).join('');
  s += C(cx, cy, r, fill) + C(cx, cy, r * 0.35, 'url(#steel)');
  s += R(cx - 6, cy - r - 14, 12, 16, 'url(#steel)') + R(cx - r - 16, cy - 5, 18, 10, 'url(#steel)');
  return s;
}

export function fanBody() {
  let s = R(22, FLOOR - 6, 120, 6, '#4a5568');
  s += P('M50 30 A32 32 0 1 1 30 86 L30 30 Z', 'url(#paint)') + C(58, 64, 16, 'url(#steel)');
  for (let i = 0; i < 6; i++) {
    const a = (i * Math.PI) / 3;
    s += L(58, 64, 58 + 14 * Math.cos(a), 64 + 14 * Math.sin(a), '#2d3748', 2);
  }
  s += R(18, 18, 30, 14, 'url(#steel)') + R(96, 50, 44, 28, 'url(#steelV)', ' rx="4"');
  return s;
}

export function motor({ x = 34, w = 92 } = {}) {
  let s = R(x, 46, w, 50, 'url(#steelV)', ' rx="10"');
  for (let i = 1; i < 10; i++) s += L(x + (w * i) / 10, 48, x + (w * i) / 10, 94, '#718096', 0.9);
  s += R(x + w, 66, 18, 10, 'url(#steel)') + R(x + 30, 36, 24, 12, 'url(#dark)') + R(x + 4, FLOOR - 12, w - 8, 12, '#4a5568');
  return s;
}

export function column({ w = 30, trays = 6, fill = 'url(#steel)', side = true } = {}) {
  const x = 80 - w / 2;
  let s = P(`M${x} 22 Q80 6 ${x + w} 22 L${x + w} 100 L${x} 100 Z`, fill) + R(x - 4, 100, w + 8, 8, '#4a5568');
  for (let i = 1; i <= trays; i++) s += L(x, 22 + (i * 76) / (trays + 1), x + w, 22 + (i * 76) / (trays + 1), '#4a5568', 0.8);
  if (side) s += R(x + w + 14, 40, 16, 36, 'url(#steelV)', ' rx="6"') + L(x + w, 30, x + w + 22, 30, '#2b6cb0', 3) + L(x + w + 22, 30, x + w + 22, 40, '#2b6cb0', 3);
  return s;
}

export function reactor({ fill = 'url(#steel)' } = {}) {
  let s = tankV({ w: 60, h: 58, fill, legsOn: true });
  s += R(74, 10, 12, 18, 'url(#dark)') + L(80, 28, 80, 80, '#2d3748', 2) + P('M70 80 h20 l-4 4 h-12 z', '#2d3748');
  s += P('M48 60 h-6 v30 h6', 'none', ' stroke="#e53e3e" stroke-width="2"');
  return s;
}

export function conveyor({ y = 70, items = 3 } = {}) {
  let s = R(16, y, 128, 10, '#2d3748', ' rx="5"');
  for (let i = 0; i < 7; i++) s += C(22 + i * 19.5, y + 5, 4, 'url(#steel)');
  for (let i = 0; i < items; i++) s += R(30 + i * 38, y - 18, 22, 18, '#d69e2e');
  s += legs(24, 136, y + 10, 4);
  return s;
}

export function valveBody({ actuator = 'dome' } = {}) {
  let s = R(14, 70, 34, 14, 'url(#steel)') + R(112, 70, 34, 14, 'url(#steel)');
  s += P('M48 62 L80 77 L48 92 Z', 'url(#paint)') + P('M112 62 L80 77 L112 92 Z', 'url(#paint)');
  s += L(80, 77, 80, 46, '#2d3748', 3);
  s += actuator === 'dome' ? P('M56 46 Q80 14 104 46 Z', 'url(#steelV)') : R(64, 26, 32, 20, 'url(#dark)');
  return s;
}

export function press({ ram = true } = {}) {
  let s = R(36, 14, 88, 16, 'url(#paint)') + R(36, 30, 14, 68, 'url(#paint)') + R(110, 30, 14, 68, 'url(#paint)') + R(30, 92, 100, 16, 'url(#dark)');
  if (ram) s += R(62, 30, 36, 26, 'url(#steelV)') + R(56, 80, 48, 12, 'url(#steel)');
  return s;
}

export function robotArm({ base = 40 } = {}) {
  let s = R(base - 16, 96, 32, 12, '#4a5568') + R(base - 10, 82, 20, 14, 'url(#orange)');
  s += P(`M${base - 6} 84 L${base + 26} 40 L${base + 36} 46 L${base + 6} 88 Z`, 'url(#orange)');
  s += C(base + 30, 43, 7, 'url(#dark)');
  s += P(`M${base + 28} 38 L${base + 78} 30 L${base + 80} 40 L${base + 32} 48 Z`, 'url(#orange)');
  s += R(base + 78, 28, 8, 16, 'url(#dark)') + L(base + 86, 30, base + 94, 26, '#2d3748', 2) + L(base + 86, 42, base + 94, 46, '#2d3748', 2);
  return s;
}

export function plateHx({ plates = 10, fill = 'url(#paint)' } = {}) {
  let s = R(26, 24, 12, 84, fill) + R(122, 24, 12, 84, fill) + L(26, 26, 134, 26, '#2d3748', 3) + L(26, 100, 134, 100, '#2d3748', 3);
  for (let i = 0; i < plates; i++) s += R(42 + i * (76 / plates), 30, 76 / plates - 2, 66, 'url(#steel)');
  s += R(14, 36, 12, 8, 'url(#steel)') + R(14, 80, 12, 8, 'url(#steel)');
  return s;
}

export function shellTube() {
  let s = tankH({ w: 120, h: 40, y: 46 });
  s += R(34, 34, 10, 12, 'url(#steel)') + R(110, 86, 10, 12, 'url(#steel)') + L(28, 56, 132, 56, '#a0aec0', 0.8) + L(28, 66, 132, 66, '#a0aec0', 0.8) + L(28, 76, 132, 76, '#a0aec0', 0.8);
  s += R(18, 50, 8, 32, 'url(#paint)') + R(134, 50, 8, 32, 'url(#paint)');
  return s;
}

export function kiln({ len = 130, carts = 4, fill = 'url(#orange)' } = {}) {
  const x = 80 - len / 2;
  let s = P(`M${x} 96 L${x} 52 Q80 30 ${x + len} 52 L${x + len} 96 Z`, fill);
  for (let i = 0; i < carts; i++) s += R(x + 8 + i * ((len - 16) / carts), 82, (len - 16) / carts - 6, 12, '#4a5568');
  s += R(x + len / 2 - 5, 22, 10, 22, 'url(#steel)') + R(x - 4, 96, len + 8, 12, '#2d3748');
  return s;
}

export function gauge() {
  return C(80, 52, 34, 'url(#steel)') + C(80, 52, 27, '#f7fafc') + P('M58 64 A26 26 0 1 1 102 64', 'none', ' stroke="#e53e3e" stroke-width="3"')
    + L(80, 52, 96, 38, '#1a202c', 2.4) + C(80, 52, 3, '#1a202c') + R(72, 86, 16, 18, 'url(#steel)') + R(62, 104, 36, 4, '#4a5568');
}

export function pvArray() {
  let s = '';
  for (let r = 0; r < 2; r++) for (let c = 0; c < 3; c++) {
    const x = 18 + c * 44 + r * 8;
    const y = 30 + r * 34;
    s += P(`M${x} ${y + 26} L${x + 10} ${y} L${x + 48} ${y} L${x + 38} ${y + 26} Z`, '#1e3a8a');
    s += L(x + 5, y + 13, x + 43, y + 13, '#93c5fd', 0.7) + L(x + 24, y, x + 19, y + 26, '#93c5fd', 0.7);
  }
  return s + L(30, 96, 30, FLOOR, '#4a5568', 3) + L(130, 96, 130, FLOOR, '#4a5568', 3);
}

export function container({ fill = 'url(#cream)', doors = 4 } = {}) {
  let s = R(12, 38, 136, 66, fill, ' rx="2"');
  for (let i = 0; i < doors; i++) s += R(18 + i * 32, 44, 28, 54, 'none') + L(42 + i * 32, 66, 42 + i * 32, 76, '#2d3748', 2);
  return s + R(12, 104, 136, 4, '#2d3748') + R(20, 28, 30, 10, 'url(#steel)') + R(110, 28, 30, 10, 'url(#steel)');
}

export function rollers({ n = 2, r = 16, web = true, y = 60, fill = 'url(#steel)' } = {}) {
  let s = R(20, 28, 10, 80, 'url(#paint)') + R(130, 28, 10, 80, 'url(#paint)');
  for (let i = 0; i < n; i++) s += C(80, y - r + i * 2 * r + (n === 1 ? r : 0), r, fill) + C(80, y - r + i * 2 * r + (n === 1 ? r : 0), 3, '#2d3748');
  if (web) s += P(`M10 ${y} L${80 - r} ${y} M${80 + r} ${y} L150 ${y}`, 'none', ' stroke="#d69e2e" stroke-width="2.5"');
  return s;
}

export function centrifuge() {
  return R(40, 84, 80, 24, 'url(#dark)') + P('M48 84 L56 44 Q80 30 104 44 L112 84 Z', 'url(#steel)') + R(70, 20, 20, 20, 'url(#steelV)')
    + L(56, 58, 104, 58, '#4a5568', 0.8) + L(54, 70, 106, 70, '#4a5568', 0.8) + R(120, 60, 20, 8, 'url(#steel)');
}

export function screenDeck() {
  return P('M18 52 L142 76 L142 86 L18 62 Z', 'url(#green)') + L(30, 62, 30, 96) + L(130, 84, 130, 96)
    + C(30, 100, 6, '#4a5568') + C(130, 100, 6, '#4a5568') + P('M40 44 l6 -10 l6 10 M60 48 l6 -10 l6 10', 'none', ' stroke="#d69e2e" stroke-width="2"')
    + R(60, 88, 30, 16, 'url(#steelV)', ' rx="3"');
}

export function crusher() {
  return R(36, 24, 88, 80, 'url(#orange)') + P('M52 30 L72 92 L88 92 L108 30 Z', 'url(#dark)') + C(124, 44, 18, 'url(#steel)') + C(124, 44, 4, '#2d3748')
    + R(30, 100, 100, 8, '#2d3748') + P('M60 30 l10 -10 l10 10 M84 28 l8 -8 l8 8', 'none', ' stroke="#a0aec0" stroke-width="2"');
}

export function elevator() {
  let s = R(64, 10, 32, 98, 'url(#steelV)') + R(60, 4, 40, 12, 'url(#paint)', ' rx="3"') + R(96, 8, 26, 10, 'url(#steel)') + R(36, 90, 28, 12, 'url(#steel)');
  for (let i = 0; i < 6; i++) s += P(`M70 ${22 + i * 13} h12 l-2 6 h-8 z`, '#d69e2e');
  return s;
}

export function carousel({ bottles = 9, fill = 'url(#steel)' } = {}) {
  let s = P('M20 80 A60 18 0 0 0 140 80 L140 92 A60 18 0 0 1 20 92 Z', fill) + P('M20 80 A60 18 0 0 1 140 80 A60 18 0 0 1 20 80 Z', 'url(#steelV)');
  for (let i = 0; i < bottles; i++) {
    const a = Math.PI + (i * Math.PI) / (bottles - 1);
    const x = 80 + 52 * Math.cos(a);
    const y = 80 - 14 * Math.sin(a) - 18;
    s += R(x - 4, y, 8, 18, '#90cdf4', ' rx="3"') + R(x - 2, y - 6, 4, 6, '#90cdf4');
  }
  return s + R(74, 20, 12, 44, 'url(#steel)') + R(30, 92, 100, 16, 'url(#dark)');
}

export function gantry({ boxes = 6 } = {}) {
  let s = R(22, 14, 8, 94, 'url(#orange)') + R(130, 14, 8, 94, 'url(#orange)') + R(22, 14, 116, 8, 'url(#orange)') + R(70, 22, 14, 30, 'url(#dark)');
  for (let i = 0; i < boxes; i++) s += R(44 + (i % 3) * 24, 90 - Math.floor(i / 3) * 16, 22, 16, '#d69e2e');
  return s + R(40, 104, 80, 4, '#4a5568');
}

export function basin() {
  return P('M10 56 L150 56 L142 100 L18 100 Z', 'url(#concrete)') + P('M18 62 L142 62 L136 94 L24 94 Z', '#63b3ed', ' opacity=".8"')
    + P('M30 74 q10 -4 20 0 t20 0 t20 0 t20 0', 'none', ' stroke="#ebf8ff" stroke-width="1.5"') + R(8, 100, 144, 8, '#718096');
}

export function grille() {
  let s = P('M14 100 L14 60 L146 60 L146 100 Z', 'url(#concrete)') + P('M20 64 L140 64 L140 96 L20 96 Z', '#4a8db7');
  for (let i = 0; i < 10; i++) s += L(50 + i * 6, 26, 40 + i * 6, 96, '#2d3748', 2);
  return s + R(44, 18, 72, 10, 'url(#paint)') + R(106, 6, 16, 12, 'url(#dark)');
}

export function coil({ x = 50, y = 40, w = 60, h = 50, turns = 6, color = '#e53e3e' } = {}) {
  let d = `M${x} ${y}`;
  for (let i = 0; i < turns; i++) d += ` q${w / turns / 2} ${h} ${w / turns} 0`;
  return P(d, 'none', ` stroke="${color}" stroke-width="2.5"`);
}

export function stack({ x = 110, top = 8, w = 12 } = {}) {
  return R(x, top, w, FLOOR - top - 40, 'url(#steel)') + R(x - 2, top, w + 4, 4, '#4a5568');
}

export function transformer() {
  let s = R(40, 44, 80, 56, 'url(#green)', ' rx="3"') + R(36, 100, 88, 8, '#4a5568');
  for (let i = 0; i < 7; i++) s += R(22, 48 + i * 7, 18, 4, 'url(#green)') + R(120, 48 + i * 7, 18, 4, 'url(#green)');
  for (let i = 0; i < 3; i++) s += R(54 + i * 20, 22, 8, 22, '#e2e8f0') + Array.from({ length: 3 }, (_, k) => R(52 + i * 20, 26 + k * 6, 12, 2, '#a0aec0')).join('');
  return s + R(46, 30, 22, 14, 'url(#green)', ' rx="6"');
}

export function coolingTower() {
  return P('M36 104 Q54 60 48 20 L112 20 Q106 60 124 104 Z', 'url(#concrete)') + R(56, 10, 48, 12, 'url(#steelV)', ' rx="4"')
    + P('M62 10 q6 -8 12 0 M84 10 q6 -8 12 0', 'none', ' stroke="#cbd5e0" stroke-width="2"') + R(30, 100, 100, 8, '#4a5568')
    + L(44, 88, 116, 88, '#718096', 0.8) + L(44, 94, 116, 94, '#718096', 0.8);
}

export function silo() {
  return P('M46 12 Q80 0 114 12 L114 66 L86 92 L74 92 L46 66 Z', 'url(#steel)') + L(46, 28, 114, 28, '#4a5568', 0.8) + L(46, 46, 114, 46, '#4a5568', 0.8)
    + R(74, 92, 12, 8, 'url(#steel)') + legs(48, 112, 66, 2) + R(40, 100, 80, 8, '#2d3748', ' opacity=".6"');
}

export function battery() {
  let s = container({ fill: 'url(#cream)', doors: 4 });
  for (let i = 0; i < 4; i++) s += R(24 + i * 32, 52, 12, 6, '#48bb78');
  return s;
}

export function bottleBlower() {
  return carousel({ bottles: 7, fill: 'url(#paint)' }) + R(126, 40, 24, 52, 'url(#cream)');
}
