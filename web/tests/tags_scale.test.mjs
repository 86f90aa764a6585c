// The tag page with 20,000 tags on the real server: the first rows show soon
// after the answer, only the rows in view are in the page, a refresh costs the
// page little (the figures are printed), the filter and the scrolling reach
// every row, and a hidden tab does not poll. Skipped without VEXA_ORVANTA_BIN.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { artifactDir } from './target.mjs';
import { launchBrowser } from './browser.mjs';
import { orvantaBin, makeDataRoot, startOrvanta } from './orvanta.mjs';

const skip = !orvantaBin && 'VEXA_ORVANTA_BIN is not set';
const COUNT = 20000;
const CSV_HEAD = '变量名,描述,分组,类别,数据类型,读写模式,单位,下限,上限,设定值,缩放,偏移,小数位,设备,地址,采集周期ms,公式';

let data;
let server;
let browser;
before(async () => {
  if (skip) return;
  // A screen binds the first 400 tags, so that those are collected and
  // their values move from refresh to refresh.
  const screen = {
    schema: 'orvanta/screen-v1', id: 'many', title: '多点位', archetype: 'process', zones: [], links: [],
    units: Array.from({ length: 20 }, (_, u) => ({
      id: `u${u}`, name: `设备 ${u}`, kind: 'pump',
      points: Array.from({ length: 20 }, (_, p) => ({ id: `u${u}.p${p}`, label: `点 ${p}`, value: 0, unit: '℃', kind: 'analog', access: 'read_only', tag: `TT${u * 20 + p}` })),
    })),
  };
  data = makeDataRoot({
    'project/collect.json': JSON.stringify({ mode: 'sim', poll_interval_ms: 1000 }),
    'project/screens/many/screen.json': JSON.stringify(screen),
  });
  server = await startOrvanta(data.root);
  const rows = Array.from({ length: COUNT }, (_, i) => `TT${i},${i} 号温度,区域${i % 40},io,float,read_only,℃,0,100,,1,0,1,,,1000,`);
  const res = await fetch(`${server.baseUrl}/api/tags/import?format=csv&mode=replace`, {
    method: 'POST', headers: { 'content-type': 'application/octet-stream' }, body: `${CSV_HEAD}\n${rows.join('\n')}\n`,
  });
  assert.equal(res.status, 200, await res.clone().text());
  assert.equal((await res.json()).total, COUNT);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  data?.remove();
});

// The bytes of GET /api/tags as they cross the wire.
function wireBytes(url, headers) {
  return new Promise((resolve, reject) => {
    http.get(url, { headers }, (res) => {
      let n = 0;
      res.on('data', (b) => (n += b.length));
      res.on('end', () => resolve({ bytes: n, encoding: res.headers['content-encoding'] ?? '', vary: res.headers.vary ?? '' }));
    }).on('error', reject);
  });
}

test('the tag list goes out compressed to a client that accepts gzip', { skip }, async () => {
  const plain = await wireBytes(`${server.baseUrl}/api/tags`, {});
  const packed = await wireBytes(`${server.baseUrl}/api/tags`, { 'accept-encoding': 'gzip, deflate, br' });
  console.log(`# GET /api/tags with ${COUNT} tags: ${plain.bytes} bytes, gzip ${packed.bytes} bytes`);
  assert.deepEqual([plain.encoding, packed.encoding, packed.vary], ['', 'gzip', 'Accept-Encoding']);
  assert.ok(packed.bytes * 5 < plain.bytes);
});

test('20,000 tags: first rows soon after the answer, a cheap refresh, filter and scroll reach every row', { skip }, async (t) => {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  t.after(() => page.close());
  await page.addInitScript(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => window.__longTasks.push(...list.getEntries().map((e) => [e.startTime, e.duration]))).observe({ type: 'longtask', buffered: true });
  });
  await page.goto(`${server.baseUrl}/tags`);
  await page.locator('[data-card="tags"] tr[data-tag="TT0"]').waitFor({ timeout: 30000 });
  const firstRows = await page.evaluate(() => performance.getEntriesByName('tags:answer-to-rows').at(-1).duration);
  console.log(`# first rows ${firstRows.toFixed(0)} ms after the answer`);
  assert.ok(firstRows < 2000, `first rows after ${firstRows} ms`);
  assert.equal(await page.locator('[data-stat="total"] .stat-value').textContent(), String(COUNT));
  const inPage = await page.locator('[data-card="tags"] tr[data-tag]').count();
  assert.ok(inPage > 10 && inPage < 100, `${inPage} rows in the page`);

  // A refresh: only the changed live values are written.
  await page.waitForFunction(() => performance.getEntriesByName('tags:answer-to-update').length > 0, null, { timeout: 20000 });
  const refresh = await page.evaluate(() => {
    const update = performance.getEntriesByName('tags:answer-to-update').at(-1);
    const main = performance.getEntriesByName('tags:main-thread').at(-1);
    const blocked = window.__longTasks.filter(([s, d]) => s + d >= update.startTime - 1000 && s <= update.startTime + update.duration)
      .reduce((a, [, d]) => a + d, 0);
    return { apply: main.duration, blocked, changed: update.detail?.changed };
  });
  console.log(`# refresh: ${refresh.changed} changed values, ${refresh.apply.toFixed(1)} ms applying them, ${refresh.blocked.toFixed(0)} ms of long tasks around it`);
  assert.ok(refresh.changed > 0, 'no live value changed between two answers');
  assert.match(await page.locator('tr[data-tag="TT0"] [data-live]').textContent(), /^\d+(\.\d+)? ℃$/);

  // The filter and the scrolling reach rows that were not drawn.
  await page.locator('[name="search"]').fill('TT1999');
  await page.waitForFunction(() => document.querySelectorAll('[data-card="tags"] tr[data-tag]').length === 11);
  assert.deepEqual(await page.locator('[data-card="tags"] tr[data-tag]').evaluateAll((rs) => rs.map((r) => r.dataset.tag)),
    ['TT1999', ...Array.from({ length: 10 }, (_, i) => `TT1999${i}`)]);
  await page.locator('[name="search"]').fill('');
  await page.locator('[data-card="tags"] .vt-scroll').evaluate((el) => (el.scrollTop = el.scrollHeight));
  const last = await page.evaluate(() => fetch('/api/tags').then((r) => r.json()).then((l) => l.tags.at(-1).name));
  await page.locator(`[data-card="tags"] tr[data-tag="${last}"]`).waitFor();
  await page.screenshot({ path: path.join(artifactDir(), 'tags-20000.png') });

  // A hidden tab does not poll; it refreshes at once when shown again.
  const polls = [];
  page.on('request', (r) => new URL(r.url()).pathname === '/api/tags' && polls.push(Date.now()));
  const setHidden = (hidden) => page.evaluate((hd) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hd });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  await setHidden(true);
  // A refresh already under way may still finish.
  await page.waitForTimeout(3000);
  polls.length = 0;
  await page.waitForTimeout(11000);
  assert.equal(polls.length, 0, 'polled while hidden');
  await setHidden(false);
  await page.waitForTimeout(1500);
  assert.equal(polls.length, 1, 'no refresh once shown again');
  assert.deepEqual(errors, []);
});
