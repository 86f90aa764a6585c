// The application in the browser: pages, the screen views with live
// values, the live connection's states, and the WebGL fallback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { startTarget, artifactDir } from './target.mjs';
import { launchBrowser } from './browser.mjs';
import { walkNavigation } from './pages.mjs';

let target;
let browser;
before(async () => {
  target = await startTarget();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await target?.close();
});

async function newPage(t, { noWebGL = false } = {}) {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  if (noWebGL) {
    await page.addInitScript(() => {
      const original = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        return /webgl/.test(kind) ? null : original.call(this, kind, ...rest);
      };
    });
  }
  t.after(async () => {
    await page.close();
    assert.deepEqual(errors, [], 'errors thrown in the page');
  });
  return page;
}

const liveText = (page, pointId) => page.locator(`.stage-box [data-point="${pointId}"]`).first().textContent();

// Two different texts of one live value, the second after a new frame.
async function seeValueChange(page, pointId) {
  await page.waitForFunction((id) => /\d/.test(document.querySelector(`.stage-box [data-point="${id}"]`)?.textContent ?? ''), pointId);
  const first = await liveText(page, pointId);
  await page.waitForFunction(([id, before]) => {
    const text = document.querySelector(`.stage-box [data-point="${id}"]`)?.textContent;
    return text && text !== before;
  }, [pointId, first], { timeout: 10000 });
  return [first, await liveText(page, pointId)];
}

test('every page is reached through the navigation, without reloading', async (t) => {
  const page = await newPage(t);
  await walkNavigation(page, target.baseUrl, { forbidden: /\bnull\b|undefined|NaN/ });
  await page.goBack();
  await page.waitForFunction(() => document.querySelector('.page-head h1')?.textContent === 'AI 助手');
});

test('a page whose endpoint fails shows the server error text', async (t) => {
  if (!target.restartLive) return t.skip('needs the fixture server');
  const page = await newPage(t);
  await page.goto(`${target.baseUrl}/history`);
  const box = page.locator('[data-endpoint="/api/history/config"] .error-box');
  await box.waitFor();
  assert.equal(await box.textContent(), '测试服务未提供该接口：GET /api/history/config');
});

test('client-side paths load directly and unknown paths show the overview', async (t) => {
  const page = await newPage(t);
  for (const [path, title] of [['/alarms/', '报警监控'], ['/no/such/page', '工程总览'], ['/plugins/demo', '插件页面']]) {
    await page.goto(`${target.baseUrl}${path}`);
    await page.waitForFunction((t) => document.querySelector('.page-head h1')?.textContent === t, title);
    assert.equal(await page.title(), `${title} · Orvanta`, path);
  }
});

test('the screen list names each archetype', async (t) => {
  const page = await newPage(t);
  await page.goto(`${target.baseUrl}/screens`);
  await page.waitForSelector('.screen-tile');
  const tiles = await page.locator('.screen-tile .archetype').evaluateAll((els) => els.map((e) => [e.dataset.archetype, e.textContent]));
  const labels = { process: '流体与公辅工艺', assembly: '离散装配线', electrical: '电气单线图' };
  assert.ok(tiles.length > 0);
  for (const [word, text] of tiles) assert.equal(text, labels[word] ?? word);
  await page.click(`.screen-tile[data-screen="${target.screenId}"]`);
  await page.waitForSelector('.stage');
  assert.equal(new URL(page.url()).pathname, `/screens/${target.screenId}`);
});

test('the screen in each view shows live values that change between frames', async (t) => {
  const page = await newPage(t);
  await page.goto(`${target.baseUrl}/screens/${target.screenId}`);
  await page.waitForSelector('.ws-state[data-ws-state="open"]');
  const detail = await page.evaluate((id) => fetch(`/api/screens/${id}`).then((r) => r.json()), target.screenId);
  const pointId = detail.layout.nodes.flatMap((n) => n.unit.points ?? []).at(0).id;
  const nodeIds = detail.layout.nodes.map((n) => n.id).sort();
  const shots = artifactDir();
  assert.equal(await page.evaluate(() => typeof window.THREE), 'undefined', 'the 3D library loaded before the 3D view');

  for (const view of ['2d', 'visual', '3d']) {
    await page.click(`.view-switch [data-view="${view}"]`);
    const expected = view;
    await page.waitForFunction((v) => document.querySelector('.stage-box .stage')?.dataset.view === v || document.querySelector('.notice:not([hidden])'), expected, { timeout: 15000 });
    // The test browser has WebGL: every view, 3D too, is drawn as asked.
    const shown = await page.locator('.stage-box .stage').getAttribute('data-view');
    assert.equal(shown, view);
    if (shown !== '3d') {
      const drawn = await page.locator('.stage-box [data-node]').evaluateAll((els) => els.map((e) => e.dataset.node).sort());
      assert.deepEqual(drawn, nodeIds, view);
      assert.equal(await page.locator('.stage-box [data-edge]').count(), detail.layout.edges.length);
      assert.equal(await page.locator('.stage-box [data-terminal]').count(), detail.layout.terminals.length);
      // Every card sits on the rectangle the layout gave it.
      const first = detail.layout.nodes[0];
      const card = page.locator(`.stage-box [data-node="${first.id}"] rect`).first();
      if (view === '2d') assert.deepEqual(await card.evaluate((r) => ['x', 'y', 'width', 'height'].map((k) => Number(r.getAttribute(k)))), [first.rect.x, first.rect.y, first.rect.w, first.rect.h]);
      // Links run along the layout's points; bars stand where it puts them.
      for (const e of detail.layout.edges) {
        const drawn = await page.locator(`.stage-box [data-edge="${e.id}"] polyline`).last().getAttribute('points');
        assert.equal(drawn, e.points_xy.map((p) => p.join(',')).join(' '), e.id);
      }
      const bars = await page.locator('.stage-box .busbar line').evaluateAll((els) => els.map((l) => ['x1', 'y1', 'x2', 'y2'].map((k) => Number(l.getAttribute(k)))));
      assert.deepEqual(bars, detail.layout.busbars.map((b) => [b.x1, b.y1, b.x2, b.y2]));
    } else {
      await page.waitForSelector('.stage-3d canvas');
      assert.equal(await page.evaluate(() => typeof window.createVexa3D), 'function');
      assert.equal(await page.evaluate(() => typeof window.THREE?.WebGLRenderer), 'function');
    }
    assert.doesNotMatch(await page.locator('.content').innerText(), /\bnull\b|undefined|NaN/, view);
    const [a, b] = await seeValueChange(page, pointId);
    assert.notEqual(a, b, view);
    await page.screenshot({ path: path.join(shots, `screen-${view}.png`) });
  }
});

test('the side panels follow the live frames', async (t) => {
  const page = await newPage(t);
  await page.goto(`${target.baseUrl}/screens/${target.screenId}`);
  await page.waitForSelector('.ws-state[data-ws-state="open"]');
  const detail = await page.evaluate((id) => fetch(`/api/screens/${id}`).then((r) => r.json()), target.screenId);
  const panels = detail.screen.panels;
  const expectPanel = async (key, present) => assert.equal(await page.locator(`[data-panel="${key}"]`).count(), present ? 1 : 0, key);
  await page.waitForSelector('[data-panel="alarms"]');
  await expectPanel('unit', true);
  await expectPanel('kpis', panels.kpis.length > 0);
  await expectPanel('trend', !!panels.trend);
  await expectPanel('table', !!panels.table);
  await expectPanel('batch', (panels.batch_steps ?? []).length > 0);
  await expectPanel('ccp', (panels.ccp_checks ?? []).length > 0);
  const selected = panels.default_selected_unit ?? detail.screen.units[0].id;
  const unitName = detail.screen.units.find((u) => u.id === selected).name;
  assert.equal(await page.locator('[data-panel="unit"] h3').textContent(), unitName);
  const before = await page.locator('[data-panel="kpis"]').textContent();
  await page.waitForFunction((b) => document.querySelector('[data-panel="kpis"]')?.textContent !== b, before);
  // The trend is one chart, kept across frames, drawn with each series' samples.
  const trend = page.locator('[data-panel="trend"]');
  await page.waitForFunction(() => Number(document.querySelector('[data-panel="trend"]')?.dataset.samples) > 1);
  assert.equal(await trend.getAttribute('data-series'), String(panels.trend.series.length));
  assert.deepEqual(await trend.locator('.trend-row').evaluateAll((els) => els.map((e) => e.dataset.series)), panels.trend.series);
  await trend.locator('canvas').evaluate((c) => (c.__kept = true));
  const inked = () => trend.locator('canvas').evaluate((c) => {
    const { data } = c.getContext('2d').getImageData(0, 0, c.width, c.height);
    let n = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 0) n += 1;
    return n;
  });
  assert.ok((await inked()) > 200, 'the trend chart drew nothing');
  const tickNow = await page.locator('.tick').getAttribute('data-tick');
  await page.waitForFunction((t) => document.querySelector('.tick')?.dataset.tick !== t, tickNow);
  assert.equal(await trend.locator('canvas').evaluate((c) => c.__kept === true), true, 'a new frame replaced the chart');
  const other = detail.layout.nodes.find((n) => n.id !== selected);
  await page.click(`.stage-box [data-node="${other.id}"]`);
  await page.waitForFunction((n) => document.querySelector('[data-panel="unit"] h3')?.textContent === n, other.unit.name);
});

test('the live connection reconnects after the server drops it', async (t) => {
  if (!target.restartLive) return t.skip('needs a server that can be restarted');
  const page = await newPage(t);
  await page.goto(`${target.baseUrl}/screens/${target.screenId}`);
  await page.waitForSelector('.ws-state[data-ws-state="open"]');
  await page.evaluate(() => {
    window.__states = [];
    const el = document.querySelector('.ws-state');
    new MutationObserver(() => window.__states.push(el.dataset.wsState)).observe(el, { attributes: true });
  });
  await target.restartLive(1500);
  await page.waitForSelector('.ws-state[data-ws-state="open"]', { timeout: 15000 });
  const states = await page.evaluate(() => window.__states);
  assert.equal(states[0], 'reconnecting');
  assert.equal(states.at(-1), 'open');
  assert.ok(!states.includes('connecting'));
  const pointId = (await page.locator('.stage-box [data-point]').first().getAttribute('data-point'));
  await seeValueChange(page, pointId);
});

test('without WebGL the 3D view falls back to 2.5D and says so', async (t) => {
  const page = await newPage(t, { noWebGL: true });
  await page.goto(`${target.baseUrl}/screens/${target.screenId}`);
  await page.waitForSelector('.view-switch [data-view="3d"]');
  await page.click('.view-switch [data-view="3d"]');
  await page.waitForSelector('.notice:not([hidden])');
  assert.equal(await page.locator('.notice').textContent(), '当前浏览器未开启 WebGL，已自动切换到写实 2.5D 视图');
  assert.equal(await page.locator('.stage-box .stage').getAttribute('data-view'), 'visual');
  assert.equal(await page.evaluate(() => typeof window.THREE), 'undefined', 'the 3D library was loaded without WebGL');
  await page.screenshot({ path: path.join(artifactDir(), 'screen-3d-fallback.png') });
});

test('a 3D script that fails to load is reported', async (t) => {
  const page = await newPage(t);
  await page.route('**/vendor/vexa3d.js', (route) => route.abort());
  await page.goto(`${target.baseUrl}/screens/${target.screenId}`);
  await page.waitForSelector('.view-switch [data-view="3d"]');
  const webgl = await page.evaluate(() => !!document.createElement('canvas').getContext('webgl'));
  assert.ok(webgl, 'the test browser has no WebGL');
  await page.click('.view-switch [data-view="3d"]');
  await page.waitForSelector('.notice:not([hidden])');
  assert.match(await page.locator('.notice').textContent(), /^加载离线 3D 脚本失败：/);
  assert.equal(await page.locator('.stage-box .stage').getAttribute('data-view'), 'visual');
});

test('the plug-in window applies the theme when it changes elsewhere', async (t) => {
  const context = await browser.newContext();
  t.after(() => context.close());
  const page = await context.newPage();
  await page.goto(`${target.baseUrl}/plugin-window.html?id=demo`);
  await page.waitForSelector('.plg-window-app > *');
  assert.equal(await page.title(), '插件');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  const second = await context.newPage();
  await second.goto(`${target.baseUrl}/`);
  await second.evaluate(() => localStorage.setItem('vexa.appTheme', 'light'));
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
  await second.close();
});
