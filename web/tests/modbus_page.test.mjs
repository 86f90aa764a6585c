// The Modbus TCP driver plug-in in the browser against the real server:
// offered on the 插件 page under 可安装 from 随附插件 and installed through
// its plan, a channel of protocol
// modbus-tcp added in 设置, tags of every address form made in the tag
// editor (which refuses an address the protocol's rule refuses, in the
// rule's words), their values good in the tag table, bad while the fixture
// device is stopped (the on-demand read and the channel's last error say
// why in Chinese), good again once it is back.
// Skipped without VEXA_ORVANTA_BIN.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { artifactDir } from './target.mjs';
import { launchBrowser, watchedPage } from './browser.mjs';
import { orvantaBin, makeDataRoot, startOrvanta, until, RECOVERY_MS } from './orvanta.mjs';
import { startModbusDevice, modbusTags } from './modbusDevice.mjs';

const skip = !orvantaBin && 'VEXA_ORVANTA_BIN is not set';

let data;
let server;
let device;
let browser;
before(async () => {
  if (skip) return;
  device = await startModbusDevice();
  data = makeDataRoot({});
  server = await startOrvanta(data.root);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await device?.stop();
  data?.remove();
});

const dlg = (page) => page.locator('.dlg');
const tagRow = (page, name) => page.locator(`[data-card="tags"] tr[data-tag="${name}"]`);
const shot = (page, name) => page.screenshot({ path: path.join(artifactDir(), `${name}.png`), fullPage: true });

async function fill(page, values) {
  for (const [name, value] of Object.entries(values)) {
    const el = dlg(page).locator(`[name="${name}"]`);
    if ((await el.evaluate((e) => e.tagName)) === 'SELECT') await el.selectOption(value);
    else await el.fill(value);
  }
}

const qualities = (page, names) => page.evaluate((list) => list.map((n) =>
  document.querySelector(`[data-card="tags"] tr[data-tag="${n}"] [data-quality]`)?.dataset.quality), names);

test('the driver is installed, configured and read in the pages, and follows the device going and coming back', { skip }, async (t) => {
  const page = await watchedPage(browser, t, { width: 1440, height: 1000 });

  // 插件: offered under 可安装 from 随附插件, installed through its plan.
  await page.goto(`${server.baseUrl}/plugins`);
  const offered = page.locator('[data-card="sources"] [data-available="bundled/modbus-tcp"]');
  await offered.waitFor();
  assert.match(await offered.textContent(), /Modbus TCP 采集[\s\S]*随附插件/);
  await offered.locator('[data-action="install"]').click();
  const plan = page.locator('[data-dialog="plugin-plan"]');
  await plan.waitFor({ timeout: 20000 });
  assert.match(await plan.locator('[data-field="plugin"]').textContent(), /Modbus TCP 采集（modbus-tcp）v1\.0\.0/);
  await plan.locator('[data-action="confirm"]').click();
  await page.locator('[data-dialog="plugin-plan"][data-applied="true"]').waitFor({ timeout: 20000 });
  assert.equal(await plan.locator('.error-box').count(), 0);
  await page.keyboard.press('Escape');
  await page.locator('[data-plugin="modbus-tcp"]').waitFor({ timeout: 15000 });
  assert.equal(await page.locator('[data-plugin="modbus-tcp"] h2').textContent(), 'Modbus TCP 采集');

  // 设置: a channel of protocol modbus-tcp on the fixture device.
  await page.click('nav a[href="/settings"]');
  await page.click('[data-action="new-channel"]');
  await dlg(page).locator('[name="protocol"]').selectOption('plugin_driver:modbus-tcp:modbus-tcp');
  await fill(page, { id: 'plc-1' });
  await dlg(page).locator('[data-param="host"]').fill('127.0.0.1');
  await dlg(page).locator('[data-param="port"]').fill(String(device.port));
  await dlg(page).locator('[data-param="timeout_ms"]').fill('500');
  await dlg(page).locator('[data-action="save-channel"]').click();
  await page.locator('tr[data-channel="plc-1"]').waitFor();

  // 变量: the editor refuses what the protocol's address rule refuses.
  await page.click('nav a[href="/tags"]');
  await page.click('[data-action="new-tag"]');
  await fill(page, { name: 'MB_WRONG', kind: 'io', data_type: 'int', channel_id: 'plc-1', address: '40000' });
  await dlg(page).locator('[data-action="save-tag"]').click();
  await dlg(page).locator('.error-box').waitFor();
  assert.match(await dlg(page).locator('.err-msg').textContent(), /地址「40000」偏移量 0 小于区域「保持寄存器（4xxxx）」下限 1/);
  await dlg(page).locator('.dlg-x').click();

  const tags = modbusTags('plc-1');
  for (const { def } of tags) {
    await page.click('[data-action="new-tag"]');
    await fill(page, {
      name: def.name, kind: 'io', data_type: def.data_type, channel_id: 'plc-1', address: def.address,
      collect_mode: def.collect_mode, poll_interval_ms: String(def.poll_interval_ms),
    });
    await dlg(page).locator('[data-action="save-tag"]').click();
    await tagRow(page, def.name).waitFor();
  }
  const names = tags.map((x) => x.def.name);
  await until(() => qualities(page, names), (q) => q.every((x) => x === 'good'), 'every tag good in the table');
  for (const { def, value } of tags) {
    const shown = await page.locator(`[data-live="${def.name}"]`).textContent();
    assert.ok(shown.includes(String(value)) || (typeof value === 'boolean' && shown.length > 0), `${def.name}: ${shown}`);
  }
  await shot(page, 'modbus-tags-good');

  await device.stop();
  await until(() => qualities(page, names), (q) => q.every((x) => x !== 'good'), 'every tag bad while the device is stopped');
  await tagRow(page, 'MB_FLOAT').locator('[data-action="read-tag"]').click();
  await page.locator('.msg-bad', { hasText: /读取结果.*质量 设备断开.*连接被拒绝/ }).waitFor({ timeout: 15000 });
  await shot(page, 'modbus-tags-bad');

  await device.start();
  await until(() => qualities(page, names), (q) => q.every((x) => x === 'good'), 'every tag good again', { timeoutMs: RECOVERY_MS });

  await page.click('nav a[href="/settings"]');
  await page.locator('tr[data-channel="plc-1"]').waitFor();
  assert.doesNotMatch(await page.locator('tr[data-channel="plc-1"]').innerText(), /null|undefined|NaN/);
});
