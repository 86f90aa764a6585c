// The symbol library: the index matches the catalogue table, every entry
// has its picture and every picture its entry, each served as SVG and
// drawable by the browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { webRoot, startTarget } from './target.mjs';
import { launchBrowser } from './browser.mjs';

const symbolDir = path.join(webRoot, 'public/assets/symbols');
const index = JSON.parse(fs.readFileSync(path.join(symbolDir, 'index.json'), 'utf8'));
const table = fs.readFileSync(path.join(webRoot, 'tests/data/symbol-table.txt'), 'utf8').trim().split('\n').map((line) => {
  const [n, name, kind, match] = line.split(' | ');
  return { n: Number(n), name, kind: kind === '—' ? null : kind, match: match.split(', ') };
});

let target;
before(async () => {
  target = await startTarget();
});
after(async () => target?.close());

test('the index holds the 75 entries of the catalogue, in order', () => {
  assert.equal(index.source, '插件自绘设备符号（可随插件分发）');
  assert.equal(index.items.length, 75);
  assert.equal(table.length, 75);
  index.items.forEach((item, i) => {
    const row = table[i];
    assert.equal(row.n, i + 1);
    assert.deepEqual(Object.keys(item), ['id', 'name', 'kind', 'match'], item.name);
    assert.deepEqual({ id: item.id, name: item.name, kind: item.kind, match: item.match },
      { id: `${row.name}.svg`, name: row.name, kind: row.kind, match: row.match }, `entry ${i + 1}`);
  });
  assert.equal(index.items.filter((e) => e.kind !== null).length, 21);
});

test('every entry has its picture and no picture lacks an entry', () => {
  const pictures = fs.readdirSync(symbolDir).filter((f) => f !== 'index.json').sort();
  assert.deepEqual(pictures, index.items.map((e) => e.id).sort());
  for (const file of pictures) {
    const svg = fs.readFileSync(path.join(symbolDir, file), 'utf8');
    assert.match(svg, /<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" viewBox="0 0 160 120"/, file);
    assert.ok(svg.includes(`<title>${file.slice(0, -4)}</title>`), file);
  }
  const bodies = new Set(pictures.map((f) => fs.readFileSync(path.join(symbolDir, f), 'utf8').replace(/<title>.*<\/title>/, '')));
  assert.equal(bodies.size, pictures.length, 'two symbols share one drawing');
});

test('each symbol is served as image/svg+xml under its percent-encoded name', async () => {
  for (const item of index.items) {
    const res = await fetch(`${target.baseUrl}/assets/symbols/${encodeURIComponent(item.id)}`);
    assert.equal(res.status, 200, item.id);
    assert.equal(res.headers.get('content-type'), 'image/svg+xml', item.id);
    assert.equal(res.headers.get('cache-control'), null, item.id);
    assert.match(await res.text(), /<svg /, item.id);
  }
});

test('the browser draws every symbol and equipment picture', async () => {
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    await page.goto(`${target.baseUrl}/favicon.svg`);
    const urls = [
      ...index.items.map((e) => `/assets/symbols/${encodeURIComponent(e.id)}`),
      ...['cnc', 'conveyor', 'filter', 'press', 'pump', 'robot', 'station', 'tank', 'tester', 'valve'].map((k) => `/assets/equipment/${k}.png`),
    ];
    const broken = await page.evaluate(async (list) => {
      const load = (src) => new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve(img.naturalWidth > 0 ? null : src);
        img.onerror = () => resolve(src);
        img.src = src;
      });
      return (await Promise.all(list.map(load))).filter(Boolean);
    }, urls);
    assert.deepEqual(broken, []);
  } finally {
    await browser.close();
  }
});
