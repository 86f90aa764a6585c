// Binding a screen point to a tag from the screen view, against the real
// server in simulation mode: the point panel's 绑定变量 opens the tag
// picker, the binding is saved on the screen, and the tag, 未初始化 until a
// screen point shows it, reads good within two collection passes; 解除绑定
// takes it off again. Skipped without VEXA_ORVANTA_BIN.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { webRoot, artifactDir } from './target.mjs';
import { launchBrowser, watchedPage } from './browser.mjs';
import { orvantaBin, makeDataRoot, startOrvanta, until } from './orvanta.mjs';

const SCREEN = fs.readFileSync(path.join(webRoot, 'tests', 'data', 'live-screen.json'), 'utf8');
const SCREEN_ID = JSON.parse(SCREEN).id;
const skip = !orvantaBin && 'VEXA_ORVANTA_BIN is not set';

// An imported tag of the built-in simulation that no point shows yet.
const TAG = {
  name: 'LT_101', desc: '热水罐液位', group: '导入', kind: 'io', data_type: 'float', access: 'read_only', unit: '%', scale: 1, offset: 0,
  channel_id: '', device: '', address: 'LT_101', poll_interval_ms: 1000, collect_mode: 'auto', expression: '',
};

let data;
let server;
let browser;
before(async () => {
  if (skip) return;
  data = makeDataRoot({
    'project/collect.json': JSON.stringify({ mode: 'sim', poll_interval_ms: 500 }),
    'project/tags.json': `${JSON.stringify([TAG], null, 2)}\n`,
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

const tagQuality = async () => (await (await fetch(`${server.baseUrl}/api/tags`)).json()).tags.find((t) => t.name === TAG.name)?.live?.quality;
const storedTag = async (pointId) => {
  const { screen } = await (await fetch(`${server.baseUrl}/api/screens/${SCREEN_ID}`)).json();
  return screen.units.flatMap((u) => u.points ?? []).find((p) => p.id === pointId)?.tag ?? '';
};

test('a point bound to a tag from the screen view and its value good within two passes', { skip }, async (t) => {
  assert.equal(await tagQuality(), 'not_inited', 'no point shows the tag yet');
  const page = await watchedPage(browser, t, { width: 1920, height: 1080 });
  await page.addInitScript(() => {
    const Native = window.WebSocket;
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', (ev) => (window.__frame = JSON.parse(ev.data)));
      }
    };
  });
  await page.goto(`${server.baseUrl}/screens/${SCREEN_ID}?view=2d`);
  await page.locator('.stage-box [data-node="tank"]').click();
  const row = page.locator('[data-panel="unit"] [data-point-row="tank.level"]');
  await row.locator('[data-action="bind-point"]').click();
  const dlg = page.locator('[data-dialog="bind-point"]');
  await dlg.locator(`[data-tag="${TAG.name}"] input[type="checkbox"]`).check();
  await dlg.locator('[data-action="save-binding"]').click();
  await dlg.waitFor({ state: 'detached' });
  await page.waitForFunction(() => window.__frame);
  const tickSaved = await page.evaluate(() => window.__frame.tick);

  // The panel names the bound tag, the screen stores it, and the tag reads
  // good no later than the second pass after the save.
  await row.locator('code.pt-tag').filter({ hasText: TAG.name }).waitFor();
  assert.equal(await storedTag('tank.level'), TAG.name);
  await until(tagQuality, (q) => q === 'good', 'the tag reads good');
  const tickGood = await page.evaluate(() => window.__frame.tick);
  assert.ok(tickGood - tickSaved <= 2, `good at pass ${tickGood}, the save answered at pass ${tickSaved}`);
  await page.screenshot({ path: path.join(artifactDir(), 'screen-bind-point.png') });

  await row.locator('[data-action="unbind-point"]').click();
  await row.locator('[data-action="bind-point"]').waitFor();
  assert.equal(await storedTag('tank.level'), '');
});
