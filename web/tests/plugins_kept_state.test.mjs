// The plug-in page offers the data that an interrupted upgrade left aside:
// the card's notice, the plan that names what the plug-in wrote meanwhile,
// and after the confirmation the plug-in's own data in place and the other
// files in the trash. Skipped without VEXA_ORVANTA_BIN.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, watchedPage } from './browser.mjs';
import { orvantaBin, makeDataRoot, startOrvanta, installTestPlugin } from './orvanta.mjs';

const skip = !orvantaBin && 'VEXA_ORVANTA_BIN is not set';
const KEEPER = {
  id: 'keeper', name: '证书采集', description: '带自己的证书', version: '1.1.0',
  run: { command: 'bin/test_plugin', args: ['mcp', 'tools=keeper_read:ro', 'no-trace'] }, tools: ['keeper_read'],
};
// A working folder of an upgrade whose process has ended (no pid runs this high).
const KEPT = 'install-keeper-20261230100000-2147483000-1';

let data;
let server;
let browser;
let plugins;
before(async () => {
  if (skip) return;
  data = makeDataRoot({});
  plugins = path.join(data.root, 'data', 'plugins');
  installTestPlugin(path.join(data.root, 'data'), 'keeper', JSON.stringify(KEEPER));
  fs.mkdirSync(path.join(plugins, 'keeper', 'state', 'pki'), { recursive: true });
  fs.writeFileSync(path.join(plugins, 'keeper', 'state', 'pki', 'new-cert.pem'), 'made while its own were aside');
  fs.mkdirSync(path.join(plugins, '.staging', KEPT, 'state', 'pki'), { recursive: true });
  fs.writeFileSync(path.join(plugins, '.staging', KEPT, 'state', 'pki', 'own-cert.pem'), 'its own');
  server = await startOrvanta(data.root);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  data?.remove();
});

test('the kept data of an interrupted upgrade is offered on its card and restored through a plan', { skip }, async (t) => {
  const page = await watchedPage(browser, t, { width: 1280, height: 800 });
  await page.goto(`${server.baseUrl}/plugins`);
  const card = page.locator('[data-plugin="keeper"]');
  const notice = card.locator('[data-field="kept_state"]');
  await notice.waitFor();
  assert.match(await notice.textContent(), /中断的升级或回退留下了这个插件原来的数据（1 个文件/);
  assert.match(await notice.textContent(), /现在的 state 里有 \d+ 个文件，恢复时挪进回收站，不会删除/);

  await notice.locator('[data-action="restore_state"]').click();
  const dlg = page.locator('[data-dialog="plugin-plan"]');
  await dlg.waitFor();
  assert.match(await dlg.locator('[data-field="summary"]').textContent(), /放回插件「证书采集」的 state/);
  assert.match(await dlg.locator('.plan-warnings').textContent(), /挪到 plugins\/\.trash，不会删除/);
  assert.equal(await dlg.locator('[data-field="kept_dir"]').textContent(), path.join(plugins, '.staging', KEPT));
  await dlg.locator('[data-action="confirm"]').click();
  await page.locator('[data-dialog="plugin-plan"][data-applied="true"]').waitFor();
  assert.match(await dlg.locator('.card-result').textContent(), /已把中断操作留下的数据放回插件「证书采集」，原来的 state 挪到/);

  assert.equal(fs.readFileSync(path.join(plugins, 'keeper', 'state', 'pki', 'own-cert.pem'), 'utf8'), 'its own');
  assert.equal(fs.existsSync(path.join(plugins, 'keeper', 'state', 'pki', 'new-cert.pem')), false);
  const trashed = fs.readdirSync(path.join(plugins, '.trash'));
  assert.equal(trashed.length, 1);
  assert.equal(fs.readFileSync(path.join(plugins, '.trash', trashed[0], 'pki', 'new-cert.pem'), 'utf8'), 'made while its own were aside');
  // The list read again after the plan shows no notice.
  await card.locator('[data-field="kept_state"]').waitFor({ state: 'detached' });
});
