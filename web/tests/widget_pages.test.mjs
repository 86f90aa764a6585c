// Stored drawing pages of the agent chat, served by the real server and
// framed as the chat frames them: their scripts report the height, answer
// theme changes and export requests, and show script errors. Screenshots
// of a chart and an SVG diagram are left as artifacts. VEXA_ORVANTA_BIN
// names the executable; without it the test is skipped.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { artifactDir } from './target.mjs';
import { launchBrowser } from './browser.mjs';
import { orvantaBin as bin, makeDataRoot, startOrvanta } from './orvanta.mjs';

// A page as an older build stored it: the server takes out the title and
// the fragment and wraps them in the current page document.
const stored = (title, fragment) =>
  `<!doctype html><html><head><title>${title}</title></head><body>\n${fragment}\n<script>old()</script></body></html>`;

const DRAWINGS = {
  '1765966800001-近7日OEE对比': stored('近7日OEE对比', `
<h2 class="sr-only">近 7 日三条产线的 OEE 对比</h2>
<div style="position: relative; width: 100%; height: 260px;">
  <canvas id="c1" role="img" aria-label="近 7 日 OEE 柱状图">一线 82，二线 76，三线 69</canvas>
</div>
<div style="font-size: 12px; color: var(--color-text-secondary);"><span style="display:inline-block;width:10px;height:10px;background:#378ADD"></span> OEE %</div>
<script>
new Chart(document.getElementById('c1'), {
  type: 'bar',
  data: { labels: ['一线', '二线', '三线'], datasets: [{ label: 'OEE', data: [82, 76, 69], backgroundColor: '#378ADD' }] },
  options: { responsive: true, maintainAspectRatio: false, plugins: { legend: { display: false } } }
});
</script>`),
  '1765966800002-冷冻站工艺架构': stored('冷冻站工艺架构', `
<svg viewBox="0 0 680 200" width="100%" role="img" xmlns="http://www.w3.org/2000/svg">
  <title>冷冻站工艺架构</title>
  <defs><marker id="arrow" viewBox="0 0 10 10" refX="8" refY="5" markerWidth="6" markerHeight="6" orient="auto-start-reverse"><path d="M2 1L8 5L2 9" fill="none" stroke="#888780" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/></marker></defs>
  <g class="node c-blue"><rect x="40" y="60" width="160" height="56" rx="8" stroke-width="0.5"/>
    <text class="th" x="120" y="78" text-anchor="middle" dominant-baseline="central">冷水机组</text>
    <text class="ts" x="120" y="98" text-anchor="middle" dominant-baseline="central">7℃ 出水</text></g>
  <line class="arr" x1="200" y1="88" x2="260" y2="88"/>
  <g class="node c-teal"><rect x="260" y="60" width="160" height="56" rx="8" stroke-width="0.5"/>
    <text class="th" x="340" y="78" text-anchor="middle" dominant-baseline="central">冷冻水泵</text>
    <text class="ts" x="340" y="98" text-anchor="middle" dominant-baseline="central">变频 45Hz</text></g>
  <line class="arr" x1="420" y1="88" x2="480" y2="88"/>
  <g class="node c-amber"><rect x="480" y="60" width="160" height="56" rx="8" stroke-width="0.5"/>
    <text class="th" x="560" y="78" text-anchor="middle" dominant-baseline="central">空调末端</text>
    <text class="ts" x="560" y="98" text-anchor="middle" dominant-baseline="central">12℃ 回水</text></g>
</svg>`),
  '1765966800003-带图例': stored('带图例', `
<svg viewBox="0 0 680 80" role="img"><title>x</title><rect class="box" x="40" y="20" width="200" height="40"/></svg>
<div>图例：灰框是设备</div>`),
  '1765966800004-出错': stored('出错', `
<p>脚本会出错</p>
<script>notDefinedAnywhere();</script>`),
};

let server;
let browser;
let data;
before(async () => {
  if (!bin) return;
  const files = {};
  for (const [id, text] of Object.entries(DRAWINGS)) files[`widgets/${id}.html`] = text;
  data = makeDataRoot(files);
  server = await startOrvanta(data.root);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  data?.remove();
});

// A page of the server's origin that frames drawings the way the chat
// does: the page text as the frame's document, scripts only, no referrer,
// the height from the frame's messages.
async function chatHost() {
  const page = await browser.newPage({ viewport: { width: 760, height: 1000 } });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(`${server.baseUrl}/api/health`);
  await page.setContent('<!doctype html><html><body style="margin:0;background:#f8fafc"></body></html>');
  await page.evaluate(() => {
    window.frames_ = {};
    window.heights = {};
    addEventListener('message', (e) => {
      for (const [id, f] of Object.entries(window.frames_)) {
        if (f.contentWindow !== e.source || !e.data || e.data.kelvaneWidgetHeight === undefined) continue;
        window.heights[id] = e.data;
        f.style.height = `${Math.min(Math.ceil(e.data.kelvaneWidgetHeight), 1800)}px`;
      }
    });
    window.show = async (id) => {
      const res = await fetch(`/api/agent/widgets/${encodeURIComponent(id)}`, { cache: 'no-store' });
      const f = document.createElement('iframe');
      f.setAttribute('sandbox', 'allow-scripts');
      f.referrerPolicy = 'no-referrer';
      f.style.cssText = 'display:block;width:700px;height:80px;border:0';
      f.srcdoc = await res.text();
      window.frames_[id] = f;
      document.body.appendChild(f);
    };
    window.ask = (id, message) => new Promise((resolve, reject) => {
      const f = window.frames_[id];
      const on = (e) => {
        if (e.source !== f.contentWindow || !e.data || e.data.kelvaneExported !== message.kelvaneExport) return;
        removeEventListener('message', on);
        resolve(e.data);
      };
      addEventListener('message', on);
      f.contentWindow.postMessage(message, '*');
      setTimeout(() => reject(new Error('no export answer in 8 s')), 8000);
    });
    // The size and one pixel of a PNG data address.
    window.pngInfo = (url, x, y) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => {
        const c = document.createElement('canvas');
        c.width = img.width;
        c.height = img.height;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        resolve({ width: img.width, height: img.height, pixel: [...g.getImageData(x, y, 1, 1).data] });
      };
      img.src = url;
    });
  });
  return { page, errors };
}

async function showAndWait(page, id) {
  await page.evaluate((i) => window.show(i), id);
  await page.waitForFunction((i) => window.heights[i] !== undefined, id);
  const frame = page.frames().find((f) => f.parentFrame() === page.mainFrame());
  return { frame, report: await page.evaluate((i) => window.heights[i], id) };
}

const exportOf = (page, id, format, n) => page.evaluate(([i, f, k]) => window.ask(i, { kelvaneExport: `req-${k}`, format: f, scale: 2 }), [id, format, n]);

const skip = !bin && 'VEXA_ORVANTA_BIN is not set';

test('a chart drawing runs Chart.js, follows the theme and exports a bordered PNG', { skip }, async () => {
  const id = '1765966800001-近7日OEE对比';
  const { page, errors } = await chatHost();
  try {
    const { frame, report } = await showAndWait(page, id);
    assert.equal(report.vector, false);
    assert.ok(report.kelvaneWidgetHeight > 260, `height ${report.kelvaneWidgetHeight}`);
    assert.equal(await frame.evaluate(() => Object.keys(Chart.instances).length), 1);
    assert.equal(await frame.evaluate(() => Chart.version), '4.6.2');
    // The frame has an opaque origin and no way out to the server.
    assert.equal(await frame.evaluate(() => origin), 'null');
    assert.equal(await frame.evaluate(() => fetch('/api/health').then(() => 'loaded', () => 'blocked')), 'blocked');

    const bodyWidth = await frame.evaluate(() => Math.ceil(document.body.getBoundingClientRect().width));
    const bodyHeight = await frame.evaluate(() => Math.ceil(document.body.getBoundingClientRect().height));
    const png = await exportOf(page, id, 'png', 1);
    assert.match(png.data, /^data:image\/png;base64,/);
    assert.deepEqual(png.errors, []);
    const info = await page.evaluate(([u]) => window.pngInfo(u, 4, 4), [png.data]);
    assert.equal(info.width, (bodyWidth + 32) * 2);
    assert.equal(info.height, (bodyHeight + 32) * 2);
    assert.deepEqual(info.pixel, [0xf8, 0xfa, 0xfc, 255], 'the border has the light background colour');
    fs.writeFileSync(path.join(artifactDir(), 'widget-chart-export.png'), Buffer.from(png.data.split(',')[1], 'base64'));

    const svg = await exportOf(page, id, 'svg', 2);
    assert.equal(svg.error, '这张图不是矢量图，存不了 SVG');

    await page.locator('iframe').screenshot({ path: path.join(artifactDir(), 'widget-chart.png') });
    await page.evaluate((i) => window.frames_[i].contentWindow.postMessage({ vexaTheme: 'dark' }, '*'), id);
    await frame.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    assert.equal(await frame.evaluate(() => Chart.defaults.color), '#94a3b8');
    const dark = await exportOf(page, id, 'png', 3);
    const darkInfo = await page.evaluate(([u]) => window.pngInfo(u, 4, 4), [dark.data]);
    assert.deepEqual(darkInfo.pixel, [0x0b, 0x12, 0x20, 255], 'the border follows the dark theme');
    // The chat page in its dark theme around the frame.
    await page.evaluate(() => { document.documentElement.style.colorScheme = 'dark'; document.body.style.background = '#0b1220'; });
    await page.locator('iframe').screenshot({ path: path.join(artifactDir(), 'widget-chart-dark.png') });
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('a lone SVG diagram reports itself as vector and exports SVG from its viewBox', { skip }, async () => {
  const id = '1765966800002-冷冻站工艺架构';
  const { page, errors } = await chatHost();
  try {
    const { frame, report } = await showAndWait(page, id);
    assert.equal(report.vector, true);
    assert.ok(report.kelvaneWidgetHeight > 150, `height ${report.kelvaneWidgetHeight}`);
    const svg = await exportOf(page, id, 'svg', 1);
    assert.ok(svg.data.startsWith('<?xml version="1.0" encoding="UTF-8"?>\n<svg'), svg.data.slice(0, 80));
    const doc = await page.evaluate((text) => {
      const d = new DOMParser().parseFromString(text, 'image/svg+xml').documentElement;
      const first = d.firstElementChild;
      return {
        width: d.getAttribute('width'), height: d.getAttribute('height'), xmlns: d.getAttribute('xmlns'), style: d.getAttribute('style'),
        first: [first.localName, first.getAttribute('width'), first.getAttribute('height'), first.getAttribute('fill')],
        blueFill: d.querySelector('rect[x="40"]').getAttribute('style'),
        arrow: d.querySelector('line').getAttribute('style'),
      };
    }, svg.data.split('\n').slice(1).join('\n'));
    assert.deepEqual([doc.width, doc.height, doc.xmlns, doc.style], ['680', '200', 'http://www.w3.org/2000/svg', null]);
    assert.deepEqual(doc.first, ['rect', '100%', '100%', '#f8fafc']);
    assert.match(doc.blueFill, /fill:\s*rgb\(230, 241, 251\)/, 'styles are copied into the export');
    assert.match(doc.arrow, /marker-end:\s*url\("#arrow"\)/, 'arrow lines keep their heads');

    const bodyWidth = await frame.evaluate(() => Math.ceil(document.body.getBoundingClientRect().width));
    const png = await exportOf(page, id, 'png', 2);
    const info = await page.evaluate(([u]) => window.pngInfo(u, 0, 0), [png.data]);
    assert.equal(info.width, bodyWidth * 2, 'a lone SVG is exported without a border');
    fs.writeFileSync(path.join(artifactDir(), 'widget-svg-export.png'), Buffer.from(png.data.split(',')[1], 'base64'));
    await page.locator('iframe').screenshot({ path: path.join(artifactDir(), 'widget-svg.png') });
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('an SVG with a legend is no vector drawing', { skip }, async () => {
  const id = '1765966800003-带图例';
  const { page } = await chatHost();
  try {
    const { frame, report } = await showAndWait(page, id);
    assert.equal(report.vector, false);
    const svg = await exportOf(page, id, 'svg', 1);
    assert.equal(svg.error, '这张图不是矢量图，存不了 SVG');
    const bodyWidth = await frame.evaluate(() => Math.ceil(document.body.getBoundingClientRect().width));
    const png = await exportOf(page, id, 'png', 2);
    const info = await page.evaluate(([u]) => window.pngInfo(u, 10, 10), [png.data]);
    assert.equal(info.width, (bodyWidth + 32) * 2);
    assert.deepEqual(info.pixel, [0xf8, 0xfa, 0xfc, 255]);
  } finally {
    await page.close();
  }
});

test('a script error shows the error box and travels with the next export', { skip }, async () => {
  const id = '1765966800004-出错';
  const { page } = await chatHost();
  try {
    const { frame } = await showAndWait(page, id);
    const box = await frame.locator('.kw-error').textContent();
    assert.match(box, /^图里的脚本出错：.*notDefinedAnywhere/);
    const png = await exportOf(page, id, 'png', 1);
    assert.match(png.data, /^data:image\/png;base64,/);
    assert.equal(png.errors.length, 1);
    assert.match(png.errors[0], /notDefinedAnywhere/);
  } finally {
    await page.close();
  }
});

test('a drawing opened on its own is sandboxed by its headers', { skip }, async () => {
  const page = await browser.newPage();
  try {
    const res = await page.goto(`${server.baseUrl}/api/agent/widgets/${encodeURIComponent('1765966800002-冷冻站工艺架构')}`);
    assert.equal(res.status(), 200);
    assert.equal(res.headers()['content-security-policy'], "sandbox allow-scripts; form-action 'none'");
    assert.equal(res.headers()['x-content-type-options'], 'nosniff');
    assert.equal(await page.evaluate(() => origin), 'null');
    assert.equal(await page.evaluate(() => typeof kelvaneExport), 'function');
    const missing = await page.goto(`${server.baseUrl}/api/agent/widgets/..%2Fsecret`);
    assert.equal(missing.status(), 404);
    assert.deepEqual(await missing.json(), { error: '找不到该画图记录（系统最多保留最近 50 张对话画图）' });
  } finally {
    await page.close();
  }
});
