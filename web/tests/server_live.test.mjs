// The application against the real server in simulation mode: every page,
// one screen in each of its three views with values that move from frame to
// frame, and the live connection surviving a server restart. Screenshots of
// the views go to the artifact folder. Skipped without VEXA_ORVANTA_BIN.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { webRoot, artifactDir } from './target.mjs';
import { launchBrowser } from './browser.mjs';
import { orvantaBin, makeDataRoot, startOrvanta } from './orvanta.mjs';
import { walkNavigation } from './pages.mjs';

const SCREEN = fs.readFileSync(path.join(webRoot, 'tests', 'data', 'live-screen.json'), 'utf8');
const SCREEN_ID = JSON.parse(SCREEN).id;
const skip = !orvantaBin && 'VEXA_ORVANTA_BIN is not set';

let data;
let server;
let browser;
before(async () => {
  if (skip) return;
  data = makeDataRoot({
    // The shortest collection pass, so that frames come often.
    'project/collect.json': JSON.stringify({ mode: 'sim', poll_interval_ms: 500 }),
    [`project/screens/${SCREEN_ID}/screen.json`]: SCREEN,
  });
  server = await startOrvanta(data.root);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  data?.remove();
});

// A page that keeps the last frame the server pushed in `window.__frame`,
// notes when its sockets are made, opened and closed in `window.__sockets`, and
// collects the errors thrown in it.
async function newPage(t) {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.addInitScript(() => {
    const Native = window.WebSocket;
    window.__sockets = [];
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        window.__sockets.push(['new', performance.now()]);
        this.addEventListener('open', () => window.__sockets.push(['open', performance.now()]));
        this.addEventListener('message', (ev) => (window.__frame = JSON.parse(ev.data)));
        this.addEventListener('close', () => window.__sockets.push(['close', performance.now()]));
      }
    };
  });
  t.after(async () => {
    await page.close();
    assert.deepEqual(errors, [], 'errors thrown in the page');
  });
  return page;
}

const openScreen = async (page) => {
  await page.goto(`${server.baseUrl}/screens/${SCREEN_ID}`);
  await page.waitForSelector('.ws-state[data-ws-state="open"]', { timeout: 15000 });
};

// What the page shows of one point, with the frame it was drawn from.
const shown = (page, pointId) => page.evaluate((id) => ({
  text: document.querySelector(`.stage-box [data-point="${id}"]`)?.textContent ?? null,
  tick: document.querySelector('.tick')?.dataset.tick,
  frame: window.__frame,
}), pointId);

// Waits for a pushed frame that changes what the point shows; checks that
// the text is the frame's value with the point's label and unit.
async function seeValueChange(page, pointId) {
  await page.waitForFunction((id) => window.__frame && /\d/.test(document.querySelector(`.stage-box [data-point="${id}"]`)?.textContent ?? ''), pointId);
  const first = await shown(page, pointId);
  await page.waitForFunction(([id, before]) => {
    const text = document.querySelector(`.stage-box [data-point="${id}"]`)?.textContent;
    return text && text !== before;
  }, [pointId, first.text], { timeout: 15000 });
  const second = await shown(page, pointId);
  for (const s of [first, second]) {
    const fp = s.frame.points[pointId];
    assert.equal(s.tick, String(s.frame.tick), 'the page shows another frame than the last one pushed');
    assert.equal(typeof fp.value, 'number', pointId);
    const m = s.text.match(/^(\S+) (-?\d+(?:\.\d+)?) (\S+)$/);
    assert.ok(m, `unexpected value text ${s.text}`);
    assert.deepEqual([m[1], m[3]], [fp.label, fp.unit]);
    assert.ok(Math.abs(Number(m[2]) - fp.value) <= 0.005, `${s.text} shows ${fp.value}`);
  }
  assert.ok(second.frame.tick > first.frame.tick || second.frame.timestamp !== first.frame.timestamp);
  return [first.text, second.text];
}

test('every page of the real server is reached through the navigation', { skip }, async (t) => {
  const page = await newPage(t);
  await walkNavigation(page, server.baseUrl);
  // The plug-in page shows what both of its endpoints answer.
  await page.click('nav a[href="/plugins"]');
  await page.waitForFunction(() => {
    const bodies = ['/api/plugins', '/api/plugin-sources'].map((p) => document.querySelector(`[data-endpoint="${p}"] .card-body`));
    return bodies.every((b) => b && b.children.length && !b.textContent.includes('加载中'));
  }, null, { timeout: 15000 });
  assert.equal(await page.locator('.page-body .error-box').count(), 0, '/plugins');
  assert.equal(await page.locator('.page-body [data-not-built]').count(), 0, '/plugins');
  assert.equal(await page.locator('[data-endpoint="/api/plugin-sources"] [data-source="official"]').count(), 1);
  // The alarm page reads every one of its endpoints without an error.
  await page.click('nav a[href="/alarms"]');
  await page.waitForSelector('[data-card="rules"] :is(p, table)');
  await page.waitForSelector('[data-card="devices"] table');
  assert.equal(await page.locator('.page-body .error-box:visible').count(), 0);
  // The history page is served: its chart and groups come without an error.
  await page.click('nav a[href="/history"]');
  await page.waitForSelector('[data-card="trend"] .hist-chart');
  await page.waitForFunction(() => ![...document.querySelectorAll('.page-body .muted')].some((e) => /加载中|查询中/.test(e.textContent)));
  assert.equal(await page.locator('.page-body .error-box').count(), 0, '/history');
  // The OEE page shows its report and settings without an error.
  await page.click('nav a[href="/oee"]');
  await page.waitForSelector('[data-card="filters"] [data-range]');
  await page.waitForFunction(() => !document.querySelector('[data-card="config"]')?.textContent.includes('加载中'));
  assert.equal(await page.locator('[data-card="trend"] .oee-chart').getAttribute('data-points'), '7');
  assert.equal(await page.locator('.page-body .error-box').count(), 0, '/oee');
  // The overview counts the project's one screen, and the list leads to it;
  // its alarm part is served now, so nothing on it is an error.
  await page.click('nav a[href="/overview"]');
  await page.waitForSelector(`.page-body a[href="/screens/${SCREEN_ID}"]`);
  assert.equal(await page.locator('.page-body .error-box').count(), 0);
  await page.click('nav a[href="/screens"]');
  const tile = page.locator(`.screen-tile[data-screen="${SCREEN_ID}"]`);
  assert.equal(await tile.locator('.archetype').textContent(), '流体与公辅工艺');
  await tile.click();
  await page.waitForSelector('.ws-state[data-ws-state="open"]', { timeout: 15000 });
  assert.equal(new URL(page.url()).pathname, `/screens/${SCREEN_ID}`);
  assert.equal(await page.title(), '热水循环 · Orvanta');
});

test('the simulated screen shows moving values in each view', { skip }, async (t) => {
  const page = await newPage(t);
  await openScreen(page);
  const detail = await page.evaluate((id) => fetch(`/api/screens/${id}`).then((r) => r.json()), SCREEN_ID);
  assert.equal(detail.snapshot.comm.mode, 'sim');
  const nodeIds = detail.layout.nodes.map((n) => n.id).sort();
  assert.equal(await page.locator('.comm').textContent(), detail.snapshot.comm.label);
  const shots = artifactDir();
  for (const view of ['2d', 'visual', '3d']) {
    await t.test(view, async () => {
      await page.click(`.view-switch [data-view="${view}"]`);
      await page.waitForFunction((v) => document.querySelector('.stage-box .stage')?.dataset.view === v || document.querySelector('.notice:not([hidden])'), view, { timeout: 15000 });
      // The test browser has WebGL: every view, 3D too, is drawn as asked.
      const drawnView = await page.locator('.stage-box .stage').getAttribute('data-view');
      assert.equal(drawnView, view);
      if (drawnView === '3d') {
        await page.waitForSelector('.stage-3d canvas');
      } else {
        const drawn = await page.locator('.stage-box [data-node]').evaluateAll((els) => els.map((e) => e.dataset.node).sort());
        assert.deepEqual(drawn, nodeIds);
        assert.equal(await page.locator('.stage-box [data-edge]').count(), detail.layout.edges.length);
      }
      // A unit's value and a link's value both follow the frames.
      await seeValueChange(page, 'tank.temp');
      if (drawnView !== '3d') await seeValueChange(page, 'loop.press');
      assert.doesNotMatch(await page.locator('.content').innerText(), /\bnull\b|undefined|NaN/);
      await page.screenshot({ path: path.join(shots, `server-live-${view}.png`) });
    });
  }
});

test('the side panels name the unit states of the real server', { skip }, async (t) => {
  const page = await newPage(t);
  await openScreen(page);
  await page.click('.view-switch [data-view="2d"]');
  const cases = [['pump', '循环泵', 'run', '运行'], ['spare', '备用泵', 'standby', '备用']];
  for (const [id, name, word, label] of cases) {
    await page.click(`.stage-box [data-node="${id}"]`);
    await page.waitForFunction((n) => document.querySelector('[data-panel="unit"] h3')?.textContent === n, name);
    assert.equal(await page.evaluate((i) => window.__frame.units[i].status, id), word);
    assert.match(await page.locator('[data-panel="unit"] .unit-state').textContent(), new RegExp(`^${label}`), id);
  }
  // The KPI tile follows its point.
  await page.waitForFunction(() => {
    const fp = window.__frame?.points['pump.flow'];
    const text = document.querySelector('[data-panel="kpis"] .kpi-value')?.textContent ?? '';
    return fp && Math.abs(parseFloat(text) - fp.value) <= 0.005;
  });
});

// The retries after the connection that was open before `since` closed:
// the first waits 1000 ms, each further one 1.5 times longer, at most
// 5000 ms (a refused attempt closes at once).
function checkRetryDelays(events, since) {
  const openAt = events.filter(([kind, t]) => kind === 'open' && t < since).at(-1)[1];
  const closeAt = events.find(([kind, t]) => kind === 'close' && t > openAt)[1];
  const attempts = events.filter(([kind, t]) => kind === 'new' && t > closeAt).map(([, t]) => t);
  assert.ok(attempts.length >= 2, `only ${attempts.length} attempts while the server was down`);
  let delay = 1000;
  let from = closeAt;
  for (const at of attempts) {
    const waited = at - from;
    assert.ok(waited >= delay - 50 && waited <= delay + 600, `waited ${Math.round(waited)} ms where ${delay} ms were due`);
    // The next wait counts from this attempt's refusal, which follows at once.
    from = events.find(([kind, t]) => kind === 'close' && t >= at)?.[1] ?? at;
    delay = Math.min(delay * 1.5, 5000);
  }
}

// The value-bearing elements of the drawing and the side panels, and how
// many of them are drawn in the stale grey.
const greyedValues = (page) => page.evaluate(() => {
  const els = document.querySelectorAll(['.stage-box [data-point]', '.stage-box [data-unit-status]', '.side-panels .num',
    '.side-panels .kpi-value', '.side-panels .unit-state', '.side-panels .status-dot', '.side-panels .trend-values'].join(','));
  const grey = 'rgb(100, 116, 139)';
  const isGrey = (el) => {
    const st = getComputedStyle(el);
    return el instanceof SVGElement ? st.fill === grey : st.color === grey && (!el.classList.contains('status-dot') || st.backgroundColor === grey);
  };
  return { values: els.length, grey: [...els].filter(isGrey).length };
});

// With the server gone every value, unit state and the trend are grey, and
// the page says since when its data are old.
async function seeEverythingGreyed(page) {
  await page.waitForSelector('.screen-page[data-stale="true"]', { timeout: 2000 });
  const seen = await greyedValues(page);
  assert.ok(seen.values >= 8, `only ${seen.values} values on the page`);
  assert.equal(seen.grey, seen.values, 'values still drawn as live');
  assert.equal(await page.locator('.trend-box').evaluate((el) => getComputedStyle(el).filter), 'grayscale(1) opacity(0.5)');
  assert.match(await page.locator('.stale-note').textContent(), /^无法连接服务端，显示的是 \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} 的数据$/);
  await page.screenshot({ path: path.join(artifactDir(), 'server-screen-stale.png') });
}

test('the live connection comes back after each server restart', { skip }, async (t) => {
  const page = await newPage(t);
  await openScreen(page);
  await page.click('.view-switch [data-view="2d"]');
  await seeValueChange(page, 'tank.level');
  await page.evaluate(() => {
    window.__states = [];
    const el = document.querySelector('.ws-state');
    new MutationObserver(() => window.__states.push(el.dataset.wsState)).observe(el, { attributes: true, attributeFilter: ['data-ws-state'] });
  });
  // Twice: the second outage shows that the delay starts again at 1000 ms.
  for (const round of [1, 2]) {
    await page.evaluate(() => (window.__states.length = 0));
    await server.stop();
    await page.waitForSelector('.ws-state[data-ws-state="reconnecting"]');
    assert.equal(await page.locator('.ws-state').textContent(), '重新连接中');
    if (round === 1) await seeEverythingGreyed(page);
    // Down for longer than the first two waits: the page keeps trying.
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal(await page.locator('.ws-state').getAttribute('data-ws-state'), 'reconnecting', `round ${round}`);
    const downUntil = await page.evaluate(() => performance.now());
    await server.start();
    await page.waitForSelector('.ws-state[data-ws-state="open"]', { timeout: 20000 });
    const states = await page.evaluate(() => window.__states);
    assert.equal(states[0], 'reconnecting');
    assert.equal(states.at(-1), 'open');
    assert.ok(!states.includes('connecting'), states.join(' '));
    checkRetryDelays(await page.evaluate(() => window.__sockets), downUntil);
    await seeValueChange(page, 'tank.level');
    // Live again: the first frame after the reconnect restores every value.
    await page.waitForSelector('.screen-page[data-stale="false"]');
    assert.equal((await greyedValues(page)).grey, 0, 'values still grey after the first frame');
    assert.equal(await page.locator('.stale-note').isHidden(), true);
  }
});

test('a screen that does not exist opens no live connection', { skip }, async (t) => {
  const page = await newPage(t);
  await page.goto(`${server.baseUrl}/screens/no-such-screen`);
  await page.locator('.screen-title .error-box').waitFor();
  assert.equal(await page.locator('.screen-title .error-box').textContent(), '找不到画面：no-such-screen');
  await page.waitForTimeout(1500);
  assert.deepEqual(await page.evaluate(() => window.__sockets), []);
  assert.equal(await page.locator('.ws-state').count(), 0);
});

test('the chosen view is in the address and survives a reload', { skip }, async (t) => {
  const page = await newPage(t);
  await openScreen(page);
  assert.equal(new URL(page.url()).search, '?view=visual');
  await page.click('.view-switch [data-view="2d"]');
  assert.equal(new URL(page.url()).search, '?view=2d');
  await page.reload();
  await page.waitForSelector('.stage-box .stage[data-view="2d"]');
  assert.equal(await page.locator('.view-switch .active').getAttribute('data-view'), '2d');
  // A link may name the view; an unknown one opens the default.
  await page.goto(`${server.baseUrl}/screens/${SCREEN_ID}?view=nonsense`);
  await page.waitForSelector('.stage-box .stage[data-view="visual"]');
  assert.equal(new URL(page.url()).search, '?view=visual');
});

test('the tag page says when its refresh fails and recovers after the restart', { skip }, async (t) => {
  const page = await newPage(t);
  await page.goto(`${server.baseUrl}/tags`);
  await page.locator('.system-tags summary').waitFor();
  await page.waitForFunction(() => /系统内置只读变量（[1-9]/.test(document.querySelector('.system-tags summary')?.textContent ?? ''));
  const banner = page.locator('.stale-banner');
  assert.equal(await banner.isHidden(), true);
  await server.stop();
  try {
    await banner.waitFor({ state: 'visible', timeout: 15000 });
    assert.match(await banner.textContent(), /^无法连接服务端，显示的是 \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} 的数据$/);
    assert.equal(await page.locator('.tags-page').getAttribute('data-stale'), 'true');
    await page.screenshot({ path: path.join(artifactDir(), 'server-tags-stale.png') });
  } finally {
    await server.start();
  }
  await banner.waitFor({ state: 'hidden', timeout: 15000 });
  assert.equal(await page.locator('.tags-page').getAttribute('data-stale'), 'false');
});
