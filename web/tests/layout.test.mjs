// The pages at the three windows a new user meets (1920×1080, 1280×800,
// 390×844) against the real server: a screenshot of every page and of the
// screen view at each, then a table of checks of what such a user saw go
// wrong (controls off the screen, browser words in place of the page's,
// columns hidden, units drawn empty). Skipped without VEXA_ORVANTA_BIN.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { repoRoot, webRoot, artifactDir } from './target.mjs';
import { launchBrowser, watchedPage } from './browser.mjs';
import { orvantaBin, makeDataRoot, startOrvanta, installTestPlugin } from './orvanta.mjs';
import { PAGES } from './pages.mjs';

const skip = !orvantaBin && 'VEXA_ORVANTA_BIN is not set';
const LIVE = fs.readFileSync(path.join(webRoot, 'tests', 'data', 'live-screen.json'), 'utf8');
const LIVE_ID = JSON.parse(LIVE).id;
const FLEET = fs.readFileSync(path.join(repoRoot, 'vexa-design', 'tests', 'data', 'layouts', 'fleet', 'screen.json'), 'utf8');
const FLEET_ID = JSON.parse(FLEET).id;
const WINDOWS = [[1920, 1080], [1280, 800], [390, 844]];
const PHONE = 390;
const PLUGIN = {
  id: 'kit', name: '现场数据采集 Toolkit 助手插件', description: '带快捷提问的插件', version: '1.0.0',
  run: { command: 'bin/test_plugin', args: ['mcp', 'tools=kit_hello:ro', 'no-trace'] }, tools: ['kit_hello'],
  provides: { ask: [{ title: '今天的报警', prompt: '总结今天的报警', sub: '按设备汇总' }, { title: '空压机能耗', prompt: '对比空压机能耗' }] },
};
const tag = (name, kind = 'io') => ({
  name, desc: `${name} 的描述文字`, group: '一号线', kind, data_type: 'float', access: 'read_only', unit: '℃', scale: 1, offset: 0,
  channel_id: '', device: '', address: name, poll_interval_ms: 1000, collect_mode: 'auto', expression: '',
});

let data;
let server;
let browser;
before(async () => {
  if (skip) return;
  data = makeDataRoot({
    'project/tags.json': `${JSON.stringify(['TT_101', 'PT_102', 'FT_103'].map((n) => tag(n)), null, 2)}\n`,
    [`project/screens/${LIVE_ID}/screen.json`]: LIVE,
    [`project/screens/${FLEET_ID}/screen.json`]: FLEET,
  });
  installTestPlugin(path.join(data.root, 'data'), PLUGIN.id, JSON.stringify(PLUGIN));
  server = await startOrvanta(data.root);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  data?.remove();
});

async function settle(page) {
  await page.waitForFunction(() => ![...document.querySelectorAll('.page-body .muted')].some((e) => e.textContent.includes('加载中')));
}

test('screenshots of every page and the screen view at each window', { skip }, async (t) => {
  const shots = artifactDir();
  for (const [width, height] of WINDOWS) {
    const page = await watchedPage(browser, t, { width, height });
    const views = [...PAGES.map(([href]) => [href.slice(1), href]), ['screen-visual', `/screens/${LIVE_ID}?view=visual`],
      ['screen-3d', `/screens/${LIVE_ID}?view=3d`], ['screen-fleet', `/screens/${FLEET_ID}?view=visual`]];
    for (const [name, href] of views) {
      await page.goto(`${server.baseUrl}${href}`);
      await page.locator('.page-head h1').waitFor();
      await settle(page);
      if (name === 'screen-3d') await page.locator('.stage-box canvas, .notice:not([hidden])').first().waitFor();
      await page.screenshot({ path: path.join(shots, `layout-${name}-${width}x${height}.png`), fullPage: true });
    }
  }
});

// Where two boxes overlap.
const overlap = (a, b) => a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;
const inWindow = (r, w, h) => r.left >= -0.5 && r.top >= -0.5 && r.right <= w + 0.5 && r.bottom <= h + 0.5;
const rectOf = (loc) => loc.evaluate((el) => el.getBoundingClientRect().toJSON());

// [what, windows it applies to, check(page, width, height)]
const CHECKS = [
  ['the quick-ask panel and its close button stay on the screen', [PHONE], async (page, w, h) => {
    await page.goto(`${server.baseUrl}/overview`);
    await page.locator('[data-action="quick-ask"]').click();
    const panel = page.locator('[data-panel="quick-ask"]');
    await panel.locator('.quick-ask-item').first().waitFor();
    assert.ok(inWindow(await rectOf(panel), w, h), JSON.stringify(await rectOf(panel)));
    assert.ok(inWindow(await rectOf(panel.locator('.dlg-x')), w, h), 'the close button is off the screen');
  }],
  ['the 3D unit list leaves the scene clear', [PHONE], async (page) => {
    await page.goto(`${server.baseUrl}/screens/${LIVE_ID}?view=3d`);
    await page.locator('.stage-box .value-strip').waitFor();
    const scene = await rectOf(page.locator('.stage-box > :first-child'));
    const list = await rectOf(page.locator('.stage-box .value-strip'));
    assert.ok(!overlap(scene, list), `${JSON.stringify(list)} covers ${JSON.stringify(scene)}`);
  }],
  ['plug-in names break between words only, their cards inside the window', [PHONE], async (page, w) => {
    await page.goto(`${server.baseUrl}/plugins`);
    const name = page.locator(`[data-plugin="${PLUGIN.id}"] .plg-head h2`);
    await name.waitFor();
    const broken = await name.evaluate((el) => {
      const text = el.firstChild;
      const words = [...text.data.matchAll(/[A-Za-z]+|[^\sA-Za-z]+/g)];
      return words.filter((m) => {
        const r = document.createRange();
        r.setStart(text, m.index);
        r.setEnd(text, m.index + m[0].length);
        return new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size > 1;
      }).map((m) => m[0]);
    });
    assert.deepEqual(broken, [], 'words broken across lines');
    assert.ok((await rectOf(page.locator(`[data-plugin="${PLUGIN.id}"]`))).right <= w + 0.5, 'the card runs off the window');
  }],
  ['file choosers speak the page\'s words', [1280], async (page) => {
    const places = [
      ['/tags', async () => page.locator('[data-action="import"]').click()],
      ['/settings', async () => {}],
      ['/plugins', async () => {}],
    ];
    for (const [href, open] of places) {
      await page.goto(`${server.baseUrl}${href}`);
      await settle(page);
      await open();
      const inputs = page.locator('input[type="file"]');
      await inputs.first().waitFor({ state: 'attached' });
      const seen = await inputs.evaluateAll((els) => els.map((e) => [getComputedStyle(e).display, e.closest('label')?.textContent.trim()]));
      for (const [display, label] of seen) {
        assert.equal(display, 'none', `${href}: the browser's own file control is shown`);
        assert.match(label ?? '', /^选择文件/, href);
      }
    }
  }],
  ['the tag page names every fold and the default channel by the page\'s words', [1280], async (page) => {
    await page.goto(`${server.baseUrl}/tags`);
    await page.locator('[data-tag="TT_101"]').first().waitFor();
    const folds = await page.locator('details').evaluateAll((ds) => ds.filter((d) => !d.hidden).map((d) => d.querySelector(':scope > summary')?.textContent.trim() ?? ''));
    for (const f of folds) assert.notEqual(f, '', 'a fold without its own summary shows the browser\'s "Details"');
    await page.locator('[data-tag="TT_101"] [data-action="edit-tag"]').click();
    const channel = await page.locator('.dlg select[name="channel_id"] option').first().textContent();
    assert.doesNotMatch(channel, /default_sim/);
    assert.match(channel, /默认内置仿真/);
  }],
  ['a system service on Linux is not called a Windows service', [1280], async (page) => {
    await page.route('**/api/health', async (route) => {
      const res = await route.fetch();
      route.fulfill({ response: res, json: { ...(await res.json()), service_mode: 'windows_service', platform: 'linux-x86_64' } });
    });
    await page.goto(`${server.baseUrl}/settings`);
    const mode = page.locator('[data-field="service_mode"]');
    await mode.waitFor();
    assert.equal(await mode.textContent(), '系统服务（systemd）');
    await page.unroute('**/api/health');
  }],
  // Both are saved under the server's name; a person tells them apart by the
  // button, each leading to its own package (the backup tests read both).
  ['the two project exports say which package each one downloads', [1280], async (page) => {
    await page.goto(`${server.baseUrl}/settings`);
    const links = await page.locator('[data-export]').evaluateAll((as) => as.map((a) => [a.textContent, new URL(a.href).search, a.hasAttribute('download')]));
    assert.deepEqual(links, [
      ['导出工程（不含数据）', '?with_data=0', true],
      ['导出工程和数据库', '?with_data=1', true],
    ]);
  }],
  ['the live value and its quality are in view beside the actions', [1280, 1920], async (page) => {
    await page.goto(`${server.baseUrl}/tags`);
    const row = page.locator('[data-card="tags"] tr[data-tag="TT_101"]');
    await row.waitFor();
    const heads = await page.locator('[data-card="tags"] thead th').evaluateAll((ths) => ths.map((th) => ({ text: th.textContent, ...th.getBoundingClientRect().toJSON() })));
    const box = await rectOf(page.locator('[data-card="tags"] .vt-scroll'));
    const actions = heads.find((x) => x.text === '');
    for (const want of ['实时值', '质量']) {
      const head = heads.find((x) => x.text === want);
      assert.ok(head.left >= box.left && head.right <= Math.min(box.right, heads.at(-1).left) + 0.5, `${want} at ${head.left}–${head.right}, actions from ${heads.at(-1).left}`);
    }
    assert.ok(actions);
  }],
  ['the tag table fills a wide window', [1920], async (page) => {
    await page.goto(`${server.baseUrl}/tags`);
    await page.locator('[data-card="tags"] tr[data-tag="TT_101"]').waitFor();
    const fit = await page.locator('[data-card="tags"] .vt-scroll').evaluate((el) => ({ box: el.clientWidth, table: el.querySelector('table').getBoundingClientRect().width, scroll: el.scrollWidth }));
    assert.ok(fit.table >= fit.box - 1, `the table is ${fit.table} px in a box of ${fit.box} px`);
    assert.ok(fit.scroll <= fit.box + 1, `the table scrolls sideways (${fit.scroll} in ${fit.box})`);
  }],
  ['every select shows the whole of its chosen label', [1920, 1280, PHONE], async (page) => {
    const cut = () => [...document.querySelectorAll('select')].filter((el) => el.getClientRects().length).map((el) => {
      const st = getComputedStyle(el);
      const pen = document.createElement('canvas').getContext('2d');
      pen.font = `${st.fontSize} ${st.fontFamily}`;
      const label = el.selectedOptions[0]?.textContent ?? '';
      // The label, the padding and the drop-down arrow.
      const need = pen.measureText(label).width + parseFloat(st.paddingLeft) + parseFloat(st.paddingRight) + 20;
      return need > el.getBoundingClientRect().width ? `${el.name}: ${label}` : null;
    }).filter(Boolean);
    for (const [href] of PAGES) {
      await page.goto(`${server.baseUrl}${href}`);
      await settle(page);
      assert.deepEqual(await page.evaluate(cut), [], href);
    }
  }],
  ['every unit of a sample screen has a picture or a drawn one', [1280], async (page) => {
    await page.goto(`${server.baseUrl}/screens/${FLEET_ID}?view=visual`);
    await page.locator('.stage-box [data-node]').first().waitFor();
    const empty = await page.locator('.stage-box [data-node]').evaluateAll((gs) => gs.filter((g) => !g.querySelector('image, .unit-fallback')).map((g) => g.dataset.node));
    assert.deepEqual(empty, [], 'units drawn as empty boxes');
  }],
];

test('what a new user saw go wrong, at each window', { skip }, async (t) => {
  for (const [what, windows, check] of CHECKS) {
    for (const width of windows) {
      const height = WINDOWS.find(([w]) => w === width)[1];
      await t.test(`${what} (${width}×${height})`, async (st) => {
        const page = await watchedPage(browser, st, { width, height });
        await check(page, width, height);
      });
    }
  }
});
