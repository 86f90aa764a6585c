// The MQTT driver in the browser, against the real server and a real
// broker: the plug-in offered on the 插件 page under 可安装 from 随附插件
// (the bundled folder beside the program) and installed through its plan, a channel of protocol MQTT 订阅 made in 设置 (a wrong password
// named by 测试连接, then the right one), the screen's tags bound to topics
// with JSON paths in the tag table, and their values shown good.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, watchedPage } from './browser.mjs';
import { orvantaBin, makeDataRoot, startOrvanta, until } from './orvanta.mjs';
import { startBroker, USER, PASSWORD } from './mqtt_broker.mjs';
import { artifactDir } from './target.mjs';

const skip = !orvantaBin && 'VEXA_ORVANTA_BIN is not set';
const bundled = orvantaBin ? path.join(path.dirname(orvantaBin), 'bundled-plugins', 'mqtt') : '';
const SCREEN = {
  schema: 'orvanta/screen-v1', id: 'meters', title: '电表', archetype: 'process',
  units: [{ id: 'm7', name: '七号表', kind: 'pump', points: [
    { id: 'm7.kw', label: '功率', tag: 'M7_kW', unit: 'kW' },
    { id: 'm7.state', label: '状态', tag: 'M7_State' }] }],
};

let data;
let server;
let broker;
let browser;
before(async () => {
  if (skip) return;
  if (!fs.existsSync(path.join(bundled, 'plugin.json'))) throw new Error(`the bundled plug-in ${bundled} is not built (target vexa_bundled_mqtt)`);
  data = makeDataRoot({
    'project/collect.json': JSON.stringify({ mode: 'sim', poll_interval_ms: 500 }),
    'project/screens/meters/screen.json': JSON.stringify(SCREEN),
  });
  server = await startOrvanta(data.root);
  broker = await startBroker({ password: true });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await broker?.remove();
  data?.remove();
});

const dlg = (page) => page.locator('.dlg');
const shot = (page, name) => page.screenshot({ path: path.join(artifactDir(), `${name}.png`), fullPage: true });

test('installed through its plan, an MQTT channel and its tags show the broker\'s values good', { skip, timeout: 180000 }, async (t) => {
  const page = await watchedPage(browser, t, { width: 1440, height: 1000 });
  await page.goto(`${server.baseUrl}/plugins`);
  const offered = page.locator('[data-card="sources"] [data-available="bundled/mqtt"]');
  await offered.waitFor();
  assert.match(await offered.textContent(), /MQTT 订阅[\s\S]*随附插件/);
  await offered.locator('[data-action="install"]').click();
  const plan = page.locator('[data-dialog="plugin-plan"]');
  await plan.waitFor({ timeout: 20000 });
  assert.match(await plan.locator('[data-field="plugin"]').textContent(), /MQTT 订阅（mqtt）v0\.1\.0/);
  await plan.locator('[data-action="confirm"]').click();
  await page.locator('[data-dialog="plugin-plan"][data-applied="true"]').waitFor({ timeout: 20000 });
  assert.equal(await plan.locator('.error-box').count(), 0);
  await page.keyboard.press('Escape');
  await page.locator('[data-plugin="mqtt"]').waitFor({ timeout: 15000 });

  await page.goto(`${server.baseUrl}/settings`);
  await page.click('[data-action="new-channel"]');
  await dlg(page).locator('[name="protocol"]').selectOption('plugin_driver:mqtt:mqtt');
  await dlg(page).locator('[name="id"]').fill('mq');
  await dlg(page).locator('[name="name"]').fill('车间 MQTT');
  await dlg(page).locator('[name="default_poll_ms"]').fill('500');
  await dlg(page).locator('[data-param="port"]').fill(String(broker.port));
  await dlg(page).locator('[data-param="username"]').fill(USER);
  await dlg(page).locator('[data-param="password"]').fill('wrong');
  await dlg(page).locator('[data-action="save-channel"]').click();
  const row = page.locator('tr[data-channel="mq"]');
  await row.waitFor();
  await row.locator('[data-action="probe-channel"]').click();
  await dlg(page).locator('.probe').waitFor();
  assert.equal(await dlg(page).locator('.probe').getAttribute('data-online'), 'false');
  assert.match(await dlg(page).locator('.probe .msg').textContent(), /用户名或密码错误/);
  await dlg(page).locator('.dlg-x').click();
  await row.locator('[data-action="edit-channel"]').click();
  assert.equal(await dlg(page).locator('[data-param="password"]').inputValue(), '***', 'the password is shown masked');
  assert.equal(await dlg(page).locator('[data-param="password"]').getAttribute('type'), 'password', 'the password is typed unseen');
  await dlg(page).locator('[data-param="password"]').fill(PASSWORD);
  await dlg(page).locator('[data-action="save-channel"]').click();
  await dlg(page).waitFor({ state: 'detached' });
  await row.locator('[data-action="probe-channel"]').click();
  await dlg(page).locator('.probe[data-online="true"]').waitFor();
  assert.match(await dlg(page).locator('.probe .msg').textContent(), /接受了连接/);
  await dlg(page).locator('.dlg-x').click();

  await page.goto(`${server.baseUrl}/tags`);
  for (const [name, address, type] of [['M7_kW', 'plant/line1/meter7#$.power.kw', 'float'], ['M7_State', 'plant/line1/meter7#$.state', 'string']]) {
    const tagRow = page.locator(`[data-card="tags"] tr[data-tag="${name}"]`);
    await tagRow.locator('[data-action="edit-tag"]').click();
    await dlg(page).locator('[name="channel_id"]').selectOption('mq');
    await dlg(page).locator('[name="address"]').fill(address);
    await dlg(page).locator('[name="data_type"]').selectOption(type);
    await dlg(page).locator('[data-action="save-tag"]').click();
    await dlg(page).waitFor({ state: 'detached' });
  }
  // Once the driver has subscribed the topics, a message shows within a pass.
  await page.locator('[data-card="tags"] tr[data-tag="M7_kW"] [data-quality="bad"]').waitFor({ timeout: 30000 });
  await until(async () => {
    broker.publish('plant/line1/meter7', '{"power":{"kw":12.5},"state":"运行"}');
    return page.locator('[data-card="tags"] tr[data-tag="M7_kW"] [data-live]').textContent();
  }, (v) => v === '12.5 kW', 'the value in the tag table');
  await page.locator('[data-card="tags"] tr[data-tag="M7_kW"] [data-quality="good"]').waitFor();
  assert.equal(await page.locator('[data-card="tags"] tr[data-tag="M7_State"] [data-live]').textContent(), '运行');
  await page.locator('[data-card="tags"] tr[data-tag="M7_State"] [data-quality="good"]').waitFor();
  await shot(page, 'mqtt-tags-good');
  assert.deepEqual([...new Set(broker.publishers())], ['fixture-pub']);
});
