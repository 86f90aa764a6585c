// The sources tab with the bundled folder (the build's test fixture, the test
// plug-in program as a driver): it is shown read-only under 本机文件夹, its
// plug-in is offered under 可安装 from "随附插件" and installs through the
// plan preview, and nothing is written into the folder. Skipped without
// VEXA_ORVANTA_BIN.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, watchedPage } from './browser.mjs';
import { orvantaBin, makeDataRoot, startOrvanta, testPluginBin, until } from './orvanta.mjs';

const skip = !orvantaBin && 'VEXA_ORVANTA_BIN is not set';
// vexa_bundled_plugin assembles it in the test plug-in program's tree.
const bundledFixture = process.env.VEXA_TEST_BUNDLED_DIR ?? path.join(path.dirname(testPluginBin), 'tests', 'bundled', 'plugins');

// Every entry below `root` with its size, modification time and mode.
function treeState(root) {
  const out = {};
  for (const name of fs.readdirSync(root, { recursive: true })) {
    const st = fs.lstatSync(path.join(root, name));
    out[name] = `${st.size} ${st.mtimeMs} ${st.mode}`;
  }
  return out;
}

let bundledDir;
let data;
let server;
let browser;
before(async () => {
  if (skip) return;
  bundledDir = fs.realpathSync(bundledFixture);
  data = makeDataRoot({});
  server = await startOrvanta(data.root, { env: { VEXA_BUNDLED_PLUGINS_DIR: bundledDir } });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  data?.remove();
});

test('a bundled plug-in is offered from 随附插件 and installed through its preview', { skip }, async (t) => {
  const before = treeState(bundledDir);
  const page = await watchedPage(browser, t);
  await page.goto(`${server.baseUrl}/plugins`);
  const sources = page.locator('[data-card="sources"]');
  const folder = sources.locator('[data-bundled-dir]');
  await folder.waitFor();
  assert.equal(await folder.getAttribute('data-bundled-dir'), bundledDir);
  assert.match(await folder.textContent(), /随附插件/);
  assert.equal(await folder.locator('[data-action="forget-local"]').count(), 0, 'the bundled folder cannot be forgotten');
  assert.equal(await sources.locator('[data-local-dir]').count(), 0);

  const offered = sources.locator('[data-available="bundled/test-driver"]');
  await offered.waitFor();
  assert.match(await offered.textContent(), /测试驱动[\s\S]*随附插件/);
  await offered.locator('[data-action="install"]').click();
  const plan = page.locator('[data-dialog="plugin-plan"]');
  await plan.waitFor({ timeout: 20000 });
  assert.match(await plan.locator('[data-field="plugin"]').textContent(), /测试驱动（test-driver）v1\.0\.0/);
  await plan.locator('[data-action="confirm"]').click();
  await page.locator('[data-dialog="plugin-plan"][data-applied="true"]').waitFor({ timeout: 20000 });
  assert.equal(await plan.locator('.error-box').count(), 0);
  const listed = async () => (await (await fetch(`${server.baseUrl}/api/plugins`)).json()).plugins.find((p) => p.id === 'test-driver');
  await until(listed, (p) => p?.version === '1.0.0', 'test-driver installed');
  await page.keyboard.press('Escape');
  await page.locator('[data-plugin="test-driver"]').waitFor({ timeout: 15000 });

  // Installed at the bundled version: no longer offered; no local folder remembered.
  const after = await (await fetch(`${server.baseUrl}/api/plugin-sources`)).json();
  assert.deepEqual(after.available.map((e) => e.id), []);
  assert.deepEqual(after.local_dirs, []);
  assert.deepEqual(treeState(bundledDir), before, 'nothing was written into the bundled folder');
});
