// The sources tab against a signed plug-in index on loopback (the official
// source pointed at it): a listed package is downloaded, previewed with the
// mark of its unencrypted source, confirmed and installed. Skipped without
// VEXA_ORVANTA_BIN.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { launchBrowser, watchedPage } from './browser.mjs';
import { orvantaBin, makeDataRoot, startOrvanta, testPluginBin } from './orvanta.mjs';
import { startIndexServer } from './indexServer.mjs';
import { storedZip } from './zip.mjs';

const skip = !orvantaBin && 'VEXA_ORVANTA_BIN is not set';

let data;
let index;
let server;
let browser;
before(async () => {
  if (skip) return;
  const manifest = {
    id: 'listed', name: '源里的插件', description: '从订阅源下载', version: '3.1.0', tools: ['listed_read'],
    run: { command: 'bin/test_plugin', args: ['mcp', 'tools=listed_read:ro', 'no-trace'] },
  };
  const zip = storedZip({ 'plugin.json': JSON.stringify(manifest), 'bin/test_plugin': fs.readFileSync(testPluginBin) }, { 'bin/test_plugin': 0o755 });
  index = await startIndexServer({ listed: { name: manifest.name, version: manifest.version, zip } });
  data = makeDataRoot({});
  server = await startOrvanta(data.root, { env: { VEXA_OFFICIAL_PLUGINS_URL: index.url } });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await index?.close();
  data?.remove();
});

test('a package listed by an index source is downloaded and installed through its preview', { skip }, async (t) => {
  const page = await watchedPage(browser, t);
  await page.goto(`${server.baseUrl}/plugins`);
  const sources = page.locator('[data-card="sources"]');
  const official = sources.locator('[data-source="official"]');
  await official.waitFor();
  const offered = sources.locator('[data-available="official/listed"]');
  // The list is read at once; a refresh asks the source again.
  if ((await offered.count()) === 0) await sources.locator('[data-action="refresh-sources"]').click();
  await offered.waitFor({ timeout: 20000 });
  assert.match(await official.textContent(), /测试插件源/);
  assert.equal(await official.locator('[data-field="insecure"]').count(), 1);
  await offered.locator('[data-action="install"]').click();
  const plan = page.locator('[data-dialog="plugin-plan"]');
  await plan.waitFor({ timeout: 20000 });
  assert.match(await plan.locator('[data-field="plugin"]').textContent(), /源里的插件（listed）v3\.1\.0/);
  assert.equal(await plan.locator('[data-field="insecure"]').count(), 1);
  assert.match(await plan.locator('[data-field="registry"]').textContent(), /packages\/listed\.zip/);
  await plan.locator('[data-action="confirm"]').click();
  await page.locator('[data-dialog="plugin-plan"][data-applied="true"]').waitFor({ timeout: 20000 });
  assert.equal(await plan.locator('.error-box').count(), 0);
  const list = await (await fetch(`${server.baseUrl}/api/plugins`)).json();
  assert.equal(list.plugins.find((p) => p.id === 'listed')?.version, '3.1.0');
  await page.keyboard.press('Escape');
  await page.locator('[data-plugin="listed"]').waitFor({ timeout: 15000 });
});
