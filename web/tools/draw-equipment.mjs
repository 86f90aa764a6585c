// Renders the ten generic equipment pictures (public/assets/equipment/*.png)
// from our own drawings, through the headless browser:
//   node tools/draw-equipment.mjs
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as p from './symbol-parts.mjs';
import { DRAWINGS } from './draw-symbols.mjs';
import { launchBrowser } from '../tests/browser.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const outDir = path.join(here, '..', 'public', 'assets', 'equipment');

// Kind -> the drawing it shows and the tint of its room.
export const EQUIPMENT = {
  cnc: ['数控机床', '#1e3a5f'],
  conveyor: ['皮带输送机', '#2d3a4a'],
  filter: ['过滤器', '#1f3b3a'],
  press: ['液压机', '#3a2f4a'],
  pump: ['离心泵', '#1e3a5f'],
  robot: ['工业机器人', '#3d2f24'],
  station: ['装配工位', '#2a3340'],
  tank: ['立式储罐', '#213547'],
  tester: ['检测工作站', '#2b2f46'],
  valve: ['调节阀', '#1f3a3a'],
};

function scene(name, tint) {
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 480 360" width="480" height="360">
<defs>
<linearGradient id="wall" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${tint}"/><stop offset="1" stop-color="#0b1220"/></linearGradient>
<linearGradient id="floor" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#4a5568"/><stop offset="1" stop-color="#1a202c"/></linearGradient>
<radialGradient id="light" cx=".5" cy=".2" r=".7"><stop offset="0" stop-color="#ffffff" stop-opacity=".28"/><stop offset="1" stop-color="#ffffff" stop-opacity="0"/></radialGradient>
</defs>
<rect width="480" height="250" fill="url(#wall)"/>
<path d="M0 250 L480 250 L480 360 L0 360 Z" fill="url(#floor)"/>
${Array.from({ length: 9 }, (_, i) => `<line x1="${240 + (i - 4) * 40}" y1="250" x2="${240 + (i - 4) * 160}" y2="360" stroke="#718096" stroke-opacity=".35"/>`).join('')}
<line x1="0" y1="290" x2="480" y2="290" stroke="#718096" stroke-opacity=".3"/>
<line x1="0" y1="330" x2="480" y2="330" stroke="#718096" stroke-opacity=".3"/>
<path d="M30 318 h420" stroke="#ecc94b" stroke-width="6" stroke-dasharray="24 16" opacity=".55"/>
<rect width="480" height="360" fill="url(#light)"/>
<g transform="translate(40 -12) scale(2.5)">
${p.defs}
${p.ground()}
<g stroke-linejoin="round" stroke-linecap="round">${DRAWINGS[name]()}</g>
</g>
</svg>`;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  fs.mkdirSync(outDir, { recursive: true });
  const browser = await launchBrowser();
  const page = await browser.newPage({ viewport: { width: 480, height: 360 } });
  for (const [kind, [name, tint]] of Object.entries(EQUIPMENT)) {
    await page.setContent(`<html><body style="margin:0">${scene(name, tint)}</body></html>`);
    await page.screenshot({ path: path.join(outDir, `${kind}.png`), clip: { x: 0, y: 0, width: 480, height: 360 } });
  }
  await browser.close();
  console.log(`${Object.keys(EQUIPMENT).length} pictures written to ${outDir}`);
}
