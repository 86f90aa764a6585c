// The OPC UA driver in the browser against the real server: the plug-in of
// the bundled folder beside orvanta is offered under 可安装 from 随附插件 on
// the 插件 page and installed through its plan; a channel of the driver (made over REST) shows
// in 设置 with the driver's protocol, and tags of every address form show
// the OPC UA fixture server's values good in the tag table; the channel's
// browse on 设置 takes a large folder page by page with 加载更多.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { artifactDir, repoRoot } from './target.mjs';
import { launchBrowser, watchedPage } from './browser.mjs';
import { orvantaBin, makeDataRoot, startOrvanta, until } from './orvanta.mjs';

const require = createRequire(import.meta.url);
const { startServer } = require(path.join(repoRoot, 'plugins', 'opcua', 'tests', 'helpers.js'));

let data;
let server;
let device;
let browser;
let crowded;
before(async () => {
  assert.ok(orvantaBin, 'VEXA_ORVANTA_BIN names the server');
  device = await startServer();
  // 2,500 variables right under Objects, where the channel's browse starts.
  crowded = await startServer({ env: { FIXTURE_OBJECTS: '2500' } });
  data = makeDataRoot({});
  // The plug-in runs on the Node of these tests.
  server = await startOrvanta(data.root, { env: { PATH: `${path.dirname(process.execPath)}:${process.env.PATH}` } });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await device?.stop();
  await crowded?.stop();
  data?.remove();
});

const post = async (route, body) => {
  const res = await fetch(`${server.baseUrl}${route}`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  });
  assert.ok(res.ok, `${route}: ${res.status} ${await res.clone().text()}`);
  return res.json();
};

test('OPC UA 采集 installs from the page and its tags read good', async (t) => {
  const bundled = path.join(path.dirname(orvantaBin), 'bundled-plugins');
  assert.ok(fs.existsSync(path.join(bundled, 'opcua', 'plugin.json')), `the bundled plug-in in ${bundled}`);
  const page = await watchedPage(browser, t, { width: 1440, height: 1000 });
  await page.goto(`${server.baseUrl}/plugins`);
  const sources = page.locator('[data-card="sources"]');
  const offered = sources.locator('[data-available="bundled/opcua"]');
  await offered.waitFor();
  assert.match(await offered.textContent(), /OPC UA 采集/);
  assert.match(await offered.textContent(), /随附插件/);
  await offered.locator('[data-action="install"]').click();
  const plan = page.locator('[data-dialog="plugin-plan"]');
  await plan.waitFor();
  assert.match(await plan.locator('[data-field="plugin"]').textContent(), /OPC UA 采集（opcua）v0\.1\.0/);
  assert.match(await plan.locator('[data-field="run_command"]').textContent(), /node src\/main\.js/);
  await plan.locator('[data-action="confirm"]').click();
  await page.locator('[data-dialog="plugin-plan"][data-applied="true"]').waitFor({ timeout: 30000 });
  assert.equal(await plan.locator('.error-box').count(), 0);
  await page.keyboard.press('Escape');

  await post('/api/channels', {
    id: 'ua1', name: 'OPC UA 线一', kind: 'plugin_driver', protocol: 'opcua', plugin_id: 'opcua', enabled: true,
    default_poll_ms: 1000, timeout_ms: 5000,
    params: { endpoint: device.url, auth: 'username', username: 'reader', password: 's3cret-pw', sampling_ms: 200 },
  });
  const forms = [
    ['ua_temp', 'float', 'ns=1;s=Line1.Temp'],
    ['ua_counter', 'int', 'ns=1;i=1001'],
    ['ua_name', 'string', `nsu=${device.namespace};s=Line1.Name`],
    ['ua_running', 'bool', '/1:Line1/1:Running'],
  ];
  for (const [name, dataType, address] of forms) {
    await post('/api/tags', {
      name, desc: '', group: 'OPC UA', kind: 'io', data_type: dataType, access: 'read_only', unit: '', scale: 1,
      offset: 0, channel_id: 'ua1', device: '', address, poll_interval_ms: 1000, collect_mode: 'proactive', expression: '',
    });
  }

  await page.goto(`${server.baseUrl}/settings`);
  const channel = page.locator('[data-channel="ua1"]');
  await channel.waitFor();
  assert.match(await channel.textContent(), /OPC UA 线一/);

  await page.goto(`${server.baseUrl}/tags`);
  for (const [name] of forms) {
    await page.locator(`[data-tag="${name}"] [data-quality="good"]`).waitFor({ timeout: 30000 });
  }
  const live = await until(async () => (await (await fetch(`${server.baseUrl}/api/tags`)).json()),
    (list) => (list.tags ?? list).find((x) => x.name === 'ua_name')?.live?.value === '第一条线', 'the string value');
  assert.ok(live);
  await page.screenshot({ path: path.join(artifactDir(), 'opcua-tags.png'), fullPage: true });
});

test('the channel\'s browse on 设置 follows the driver\'s pages', async (t) => {
  await post('/api/channels', {
    id: 'ua2', name: 'OPC UA 大目录', kind: 'plugin_driver', protocol: 'opcua', plugin_id: 'opcua', enabled: true,
    default_poll_ms: 1000, timeout_ms: 10000, params: { endpoint: crowded.url },
  });
  const page = await watchedPage(browser, t, { width: 1440, height: 1000 });
  await page.goto(`${server.baseUrl}/settings`);
  await page.locator('[data-channel="ua2"] [data-action="probe-channel"]').click();
  const count = page.locator('[data-field="tag_count"]');
  await count.waitFor({ timeout: 30000 });
  const rows = page.locator('[data-field="browse"] tbody tr');
  // The folder's 2,500 variables and the server's own objects: three pages.
  assert.match(await count.textContent(), /^1000（已加载，还有更多）$/);
  assert.equal(await rows.count(), 1000);
  const more = page.locator('[data-action="browse-more"]');
  await more.click();
  await page.locator('[data-field="tag_count"]:text-is("2000（已加载，还有更多）")').waitFor({ timeout: 30000 });
  await more.click();
  await page.locator('[data-field="browse"] tbody tr >> nth=2500').waitFor({ timeout: 30000 });
  assert.equal(await more.count(), 0, 'no more pages');
  const total = await rows.count();
  assert.equal(await count.textContent(), String(total));
  const addresses = await page.locator('[data-field="browse"] tbody tr td:nth-child(4)').allTextContents();
  assert.equal(new Set(addresses).size, total, 'no row twice');
  for (const i of [0, 1234, 2499]) assert.ok(addresses.includes(`ns=1;s=Top.${i}`), `Top.${i}`);
  await page.screenshot({ path: path.join(artifactDir(), 'opcua-browse-pages.png') });
});
