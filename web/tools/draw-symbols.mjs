// Writes the equipment symbol pictures, one per entry of the symbol index:
//   node tools/draw-symbols.mjs     (into public/assets/symbols/)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as p from './symbol-parts.mjs';

const { R, C, P, L } = p.prim;
const legs = p.legs;
const here = path.dirname(fileURLToPath(import.meta.url));
const outDir = path.join(here, '..', 'public', 'assets', 'symbols');

// Name -> picture body. Every index entry needs one.
export const DRAWINGS = {
  光伏阵列: () => p.pvArray(),
  直流汇流箱: () => p.cabinet({ doors: 1, meters: 0, x: 50, w: 60, fill: 'url(#steelV)' }) + Array.from({ length: 4 }, (_, i) => L(58 + i * 14, 20, 58 + i * 14, 6, '#e53e3e', 2)).join(''),
  逆变器: () => p.cabinet({ doors: 2, meters: 0, x: 40, w: 80 }) + P('M56 34 q8 -10 16 0 t16 0', 'none', ' stroke="#2b6cb0" stroke-width="2"'),
  储能电池舱: () => p.battery(),
  狭缝涂布机: () => p.rollers({ n: 1, r: 18, fill: 'url(#steel)' }) + R(60, 22, 40, 14, 'url(#orange)') + L(80, 36, 80, 42, '#d69e2e', 3),
  双辊辊压机: () => p.rollers({ n: 2, r: 18 }),
  化成分容柜: () => p.cabinet({ doors: 3, meters: 0, fill: 'url(#steelV)', x: 26, w: 108 }) + Array.from({ length: 9 }, (_, i) => R(34 + (i % 3) * 36, 30 + Math.floor(i / 3) * 8, 20, 5, '#48bb78')).join(''),
  反渗透机组: () => R(16, 96, 128, 12, '#4a5568') + Array.from({ length: 4 }, (_, i) => R(20, 26 + i * 17, 120, 12, 'url(#steelV)', ' rx="6"')).join('') + p.pumpBody({ cx: 40, cy: 94, r: 8, motor: false }),
  EDI电去离子: () => Array.from({ length: 3 }, (_, i) => R(30 + i * 36, 26, 28, 76, 'url(#paint)', ' rx="3"') + L(44 + i * 36, 30, 44 + i * 36, 98, '#bee3f8', 1)).join('') + R(24, 100, 112, 8, '#4a5568'),
  多效蒸馏水机: () => [30, 62, 94].map((x) => R(x, 30, 24, 62, 'url(#steel)', ' rx="10"')).join('') + L(54, 40, 62, 40, '#2b6cb0', 3) + L(86, 40, 94, 40, '#2b6cb0', 3) + R(20, 92, 120, 16, '#4a5568'),
  层析纯化柱: () => R(64, 14, 32, 84, 'url(#glass)', ' rx="4"') + R(60, 10, 40, 8, 'url(#steel)') + R(60, 94, 40, 8, 'url(#steel)') + L(70, 40, 90, 40, '#d69e2e', 3) + L(70, 60, 90, 60, '#9f7aea', 3) + R(52, 102, 56, 6, '#4a5568'),
  碟片离心机: () => p.centrifuge(),
  UHT杀菌机组: () => p.plateHx({ plates: 6 }) + R(92, 8, 40, 16, 'url(#cream)') + p.coil({ x: 96, y: 12, w: 32, h: 8, turns: 4 }),
  碳酸化混合机: () => p.tankV({ w: 50, h: 66, bands: 2 }) + C(80, 56, 10, '#bee3f8') + C(76, 50, 2, '#fff') + C(84, 60, 2, '#fff') + R(112, 40, 22, 54, 'url(#steelV)', ' rx="8"'),
  旋转吹瓶机: () => p.bottleBlower(),
  工业干燥窑: () => p.kiln({ len: 120, carts: 3, fill: 'url(#cream)' }) + p.coil({ x: 40, y: 60, w: 80, h: 8, turns: 8 }),
  板式换热器: () => p.plateHx({ plates: 12 }),
  活性炭吸附箱: () => R(30, 34, 100, 66, 'url(#steelV)') + R(40, 44, 80, 46, '#1a202c') + Array.from({ length: 24 }, (_, i) => C(46 + (i % 8) * 10, 52 + Math.floor(i / 8) * 14, 3, '#4a5568')).join('') + R(70, 18, 20, 16, 'url(#steel)') + p.prim.R(26, 100, 108, 8, '#4a5568'),
  卧式加工中心: () => p.box({ win: [36, 44, 70, 40] }) + R(42, 56, 14, 18, 'url(#steel)') + R(56, 62, 22, 6, 'url(#steel)'),
  立式加工中心: () => p.box({ x: 30, y: 18, w: 100, h: 90, win: [40, 48, 62, 40] }) + R(62, 26, 16, 28, 'url(#steel)') + P('M66 54 l4 10 l4 -10 z', '#2d3748'),
  滚齿机: () => p.box({ win: [36, 44, 70, 40], fill: 'url(#green)' }) + C(60, 70, 12, 'url(#steel)') + Array.from({ length: 12 }, (_, i) => { const a = (i * Math.PI) / 6; return L(60 + 12 * Math.cos(a), 70 + 12 * Math.sin(a), 60 + 15 * Math.cos(a), 70 + 15 * Math.sin(a), '#2d3748', 2); }).join('') + R(84, 52, 8, 30, 'url(#steel)'),
  磨齿机: () => p.box({ win: [36, 44, 70, 40], fill: 'url(#paint)' }) + C(64, 72, 11, 'url(#steel)') + C(90, 58, 9, '#cbd5e0') + L(84, 64, 70, 68, '#f6ad55', 1.5),
  车铣复合: () => p.box({ x: 18, w: 124, win: [26, 44, 90, 38], fill: 'url(#steelV)' }) + R(30, 56, 16, 16, 'url(#dark)') + R(46, 61, 40, 6, 'url(#steel)') + R(90, 46, 12, 22, 'url(#steel)'),
  拧紧站: () => R(36, 96, 88, 12, '#4a5568') + R(48, 14, 8, 82, 'url(#steelV)') + R(48, 14, 60, 8, 'url(#steelV)') + R(94, 22, 10, 34, 'url(#orange)') + L(99, 56, 99, 70, '#2d3748', 2) + R(70, 80, 50, 16, 'url(#paint)'),
  模组焊接检测: () => p.robotArm({ base: 34 }) + R(100, 78, 44, 18, 'url(#steelV)') + C(126, 74, 4, '#faf089') + P('M120 66 l6 8 l6 -8', 'none', ' stroke="#faf089" stroke-width="1.5"'),
  液冷板预装: () => R(20, 64, 120, 12, '#2d3748') + legs(28, 132, 76, 3) + R(34, 46, 92, 18, 'url(#steel)') + P('M40 52 h20 v6 h20 v-6 h20 v6 h20', 'none', ' stroke="#3182ce" stroke-width="2.5"'),
  入箱合装: () => p.gantry({ boxes: 0 }) + R(40, 78, 80, 26, 'url(#dark)') + R(50, 52, 60, 20, 'url(#paint)') + L(77, 40, 77, 52, '#2d3748', 2),
  气密检测: () => R(34, 40, 92, 60, 'url(#cream)') + R(44, 56, 42, 32, 'url(#glass)') + p.gauge().replace(/cx="80" cy="52"/g, 'cx="108" cy="60"').slice(0, 0) + C(108, 60, 12, '#f7fafc') + L(108, 60, 114, 54, '#e53e3e', 2) + R(30, 100, 100, 8, '#4a5568'),
  'EOL 测试': () => R(24, 24, 112, 76, 'url(#dark)') + R(32, 32, 60, 40, '#1a365d') + P('M36 60 l10 -14 l10 8 l10 -18 l10 12 l10 -6', 'none', ' stroke="#68d391" stroke-width="2"') + [0, 1, 2].map((i) => C(110, 40 + i * 14, 4, ['#48bb78', '#ecc94b', '#e53e3e'][i])).join('') + R(20, 100, 120, 8, '#4a5568'),
  离心风机: () => p.fanBody(),
  卧式锅炉: () => p.tankH({ w: 100, h: 50, y: 44, fill: 'url(#orange)' }) + p.stack({ x: 104, top: 6 }) + R(20, 56, 12, 26, 'url(#dark)') + C(26, 69, 4, '#f6ad55'),
  冷却塔: () => p.coolingTower(),
  冷水机组: () => R(18, 44, 124, 52, 'url(#paint)', ' rx="4"') + R(28, 24, 44, 20, 'url(#steelV)', ' rx="8"') + R(86, 24, 44, 20, 'url(#steelV)', ' rx="8"') + R(30, 56, 30, 30, 'url(#dark)') + C(45, 71, 10, '#63b3ed') + R(18, 96, 124, 12, '#4a5568'),
  管壳式换热器: () => p.shellTube(),
  料仓: () => p.silo(),
  油浸变压器: () => p.transformer(),
  螺杆空压机: () => R(24, 40, 112, 60, 'url(#cream)', ' rx="4"') + Array.from({ length: 6 }, (_, i) => L(34 + i * 8, 50, 34 + i * 8, 80, '#718096', 1.5)).join('') + R(96, 50, 28, 20, 'url(#dark)') + p.prim.R(20, 100, 120, 8, '#4a5568') + C(110, 84, 6, '#f7fafc'),
  反应釜: () => p.reactor(),
  喷淋洗涤塔: () => p.column({ w: 38, trays: 3, fill: 'url(#green)' }) + [36, 48, 60].map((y) => P(`M66 ${y} l4 6 l4 -6 M86 ${y} l4 6 l4 -6`, 'none', ' stroke="#bee3f8" stroke-width="1.5"')).join(''),
  精馏塔: () => p.column({ w: 30, trays: 8 }),
  机械格栅: () => p.grille(),
  板框压滤机: () => p.plateHx({ plates: 14, fill: 'url(#orange)' }) + R(122, 14, 26, 18, 'url(#dark)'),
  隧道窑: () => p.kiln({ len: 140, carts: 5 }),
  立式烘箱: () => R(40, 14, 80, 94, 'url(#steelV)', ' rx="3"') + R(50, 24, 44, 72, 'url(#glass)', ' opacity=".7"') + Array.from({ length: 5 }, (_, i) => L(52, 36 + i * 12, 92, 36 + i * 12, '#2d3748', 1.5)).join('') + R(100, 28, 14, 10, '#1a202c') + C(107, 50, 3, '#e53e3e'),
  卧式储罐: () => p.tankH({ w: 124, h: 46, y: 44 }) + R(74, 34, 12, 10, 'url(#steel)'),
  电加热器: () => R(30, 44, 100, 50, 'url(#steelV)', ' rx="6"') + p.coil({ x: 40, y: 58, w: 80, h: 20, turns: 8 }) + R(120, 30, 18, 14, 'url(#dark)') + legs(40, 120, 94, 2),
  仪表: () => p.gauge(),
  数控机床: () => p.box({ win: [34, 44, 66, 40] }) + R(42, 60, 16, 14, 'url(#dark)') + R(58, 64, 30, 6, 'url(#steel)'),
  液压机: () => p.press(),
  注塑机: () => R(14, 56, 132, 36, 'url(#paint)', ' rx="3"') + R(20, 44, 44, 12, 'url(#steelV)') + P('M108 56 l10 -32 h20 l-6 32 z', 'url(#orange)') + R(24, 62, 40, 20, 'url(#glass)') + R(14, 92, 132, 16, '#4a5568'),
  开关柜: () => p.cabinet({ doors: 3, meters: 3, x: 22, w: 116, fill: 'url(#cream)' }),
  斗式提升机: () => p.elevator(),
  振动筛: () => p.screenDeck(),
  颚式破碎机: () => p.crusher(),
  旋转灌装机: () => p.carousel({ bottles: 9 }),
  码垛工作站: () => p.robotArm({ base: 30 }) + Array.from({ length: 6 }, (_, i) => R(100 + (i % 2) * 20, 88 - Math.floor(i / 2) * 14, 18, 14, '#d69e2e')).join('') + R(96, 102, 46, 6, '#8b5e34'),
  装箱机: () => p.conveyor({ y: 80, items: 0 }) + R(48, 26, 64, 50, 'url(#cream)') + R(56, 36, 48, 30, 'url(#glass)') + R(120, 60, 22, 20, '#d69e2e'),
  'RTO 焚烧炉': () => [26, 66].map((x) => R(x, 30, 32, 66, 'url(#steelV)')).join('') + R(26, 18, 72, 14, 'url(#orange)') + p.stack({ x: 112, top: 6, w: 14 }) + P('M36 84 q6 -14 12 0', '#f6ad55') + R(20, 96, 120, 12, '#4a5568'),
  贴片插件机: () => p.box({ x: 18, w: 124, win: [26, 42, 84, 34] }) + R(36, 50, 30, 8, 'url(#steel)') + R(48, 58, 6, 8, '#2d3748') + R(30, 70, 76, 4, '#38a169'),
  绕线机: () => R(30, 60, 100, 40, 'url(#paint)', ' rx="3"') + C(70, 44, 18, '#c05621') + C(70, 44, 8, 'url(#steel)') + Array.from({ length: 5 }, (_, i) => C(70, 44, 10 + i * 1.6, 'none')).join('') + R(104, 30, 10, 30, 'url(#steel)') + R(26, 100, 108, 8, '#4a5568'),
  放卷机: () => R(52, 40, 10, 68, 'url(#paint)') + C(80, 50, 30, '#d69e2e') + C(80, 50, 8, 'url(#steel)') + P('M110 50 L150 90', 'none', ' stroke="#d69e2e" stroke-width="2.5"') + R(40, 100, 80, 8, '#4a5568'),
  模切机: () => p.rollers({ n: 2, r: 14, fill: 'url(#steelV)' }) + R(40, 16, 80, 10, 'url(#paint)'),
  动态称重机: () => p.conveyor({ y: 70, items: 1 }) + R(60, 80, 40, 20, 'url(#steelV)') + R(116, 24, 28, 22, '#1a202c') + R(119, 27, 22, 10, '#68d391') + L(130, 46, 130, 70, '#4a5568', 2),
  加药装置: () => p.tankV({ w: 40, h: 50, fill: 'url(#cream)', legsOn: false }).replace(/^/, '') + R(96, 82, 30, 18, 'url(#paint)') + C(111, 76, 8, 'url(#steel)') + L(100, 60, 112, 68, '#2b6cb0', 2.5) + R(20, 104, 120, 4, '#4a5568'),
  控制柜: () => p.cabinet({ doors: 2, meters: 1, fill: 'url(#steelV)' }) + R(44, 64, 28, 14, '#1a202c') + R(46, 66, 24, 10, '#63b3ed'),
  电机: () => p.motor(),
  混凝土水池: () => p.basin(),
  离心泵: () => p.pumpBody(),
  立式储罐: () => p.tankV({ w: 62, h: 74, bands: 3, ladder: true, legsOn: false }),
  调节阀: () => p.valveBody(),
  过滤器: () => p.tankV({ w: 40, h: 60, fill: 'url(#paint)' }) + Array.from({ length: 4 }, (_, i) => L(68 + i * 8, 40, 68 + i * 8, 84, '#bee3f8', 1.5)).join('') + R(100, 50, 30, 10, 'url(#steel)') + R(30, 74, 30, 10, 'url(#steel)'),
  皮带输送机: () => p.conveyor(),
  工业机器人: () => p.robotArm(),
  检测工作站: () => R(22, 60, 116, 10, 'url(#steelV)') + legs(30, 130, 70, 3) + R(40, 22, 44, 32, '#1a202c') + R(43, 25, 38, 24, '#63b3ed') + R(96, 18, 8, 42, 'url(#steel)') + R(92, 14, 30, 10, 'url(#dark)') + C(116, 28, 5, '#9f7aea'),
  装配工位: () => R(18, 64, 124, 10, '#8b5e34') + legs(26, 134, 74, 3) + R(32, 16, 6, 48, 'url(#steel)') + R(122, 16, 6, 48, 'url(#steel)') + R(32, 16, 96, 6, 'url(#steel)') + R(52, 50, 26, 14, 'url(#paint)') + R(88, 46, 22, 18, '#d69e2e') + R(60, 24, 40, 6, '#faf089'),
};

export function symbolSvg(name) {
  const body = DRAWINGS[name];
  if (!body) throw new Error(`no drawing for ${name}`);
  return `<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 160 120" width="160" height="120">
<title>${name}</title>
${p.defs}
${p.ground()}
<g stroke-linejoin="round" stroke-linecap="round">
${body()}
</g>
</svg>
`;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const index = JSON.parse(fs.readFileSync(path.join(outDir, 'index.json'), 'utf8'));
  const names = new Set(index.items.map((e) => e.name));
  for (const n of Object.keys(DRAWINGS)) if (!names.has(n)) throw new Error(`drawing without index entry: ${n}`);
  for (const item of index.items) fs.writeFileSync(path.join(outDir, item.id), symbolSvg(item.name));
  console.log(`${index.items.length} symbols written to ${outDir}`);
}
