// The plug-in page as a viewer on another machine sees it: the server
// listens on every address and knows the plant's host name from its
// config.toml, and the browser reaches it by that name (mapped to
// 127.0.0.1), so the server judges the browser's calls by their foreign
// Host as remote. The managing controls are off; the enable switch works.
// Skipped without VEXA_ORVANTA_BIN.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, watchedPage } from './browser.mjs';
import { orvantaBin, makeDataRoot, startOrvanta, installTestPlugin } from './orvanta.mjs';
import { repoRoot } from './target.mjs';

const skip = !orvantaBin && 'VEXA_ORVANTA_BIN is not set';
const HOST = 'plant-hmi.test';

let data;
let server;
let browser;
before(async () => {
  if (skip) return;
  data = makeDataRoot({}, { config: `allowed_hosts = ["${HOST}"]\n` });
  installTestPlugin(path.join(data.root, 'data'), 'demo', JSON.stringify({
    id: 'demo', name: '演示', description: '测试用', version: '1.0.0', tools: ['demo_hello'],
    run: { command: 'bin/test_plugin', args: ['mcp', 'tools=demo_hello:ro', 'no-trace'] },
  }));
  // "paged" has the scaffold's page, a read-only tool and one that changes things.
  installTestPlugin(path.join(data.root, 'data'), 'paged', JSON.stringify({
    id: 'paged', name: '带页面', description: '测试用', version: '1.0.0', tools: ['demo_hello', 'demo_write'], ui: { entry: 'web/index.html' },
    run: { command: 'bin/test_plugin', args: ['mcp', 'tools=demo_hello:ro,demo_write:rw:写值', 'greet=demo_hello', 'no-trace'] },
  }));
  const scaffoldPage = fs.readFileSync(path.join(repoRoot, 'vexa-plugins/tests/data/scaffold/node-ui/web/index.html'), 'utf8');
  fs.mkdirSync(path.join(data.root, 'data', 'plugins', 'paged', 'web'));
  fs.writeFileSync(path.join(data.root, 'data', 'plugins', 'paged', 'web', 'index.html'), scaffoldPage.replaceAll('demo_ab_hello', 'demo_hello'));
  server = await startOrvanta(data.root, { host: '0.0.0.0' });
  browser = await launchBrowser({ args: [`--host-resolver-rules=MAP ${HOST} 127.0.0.1`] });
});
after(async () => {
  await browser?.close();
  await server?.stop();
  data?.remove();
});

const listed = async (id) => (await (await fetch(`${server.baseUrl}/api/plugins`)).json()).plugins.find((p) => p.id === id);

test('a remote viewer gets no managing controls and can still switch a plug-in off and on', { skip }, async (t) => {
  const page = await watchedPage(browser, t);
  await page.goto(`http://${HOST}:${server.port}/plugins`);
  const demo = page.locator('[data-plugin="demo"]');
  await demo.waitFor();
  // The server itself says the caller may not manage.
  assert.equal(await page.evaluate(async () => (await (await fetch('/api/plugins')).json()).local_manageable), false);
  const controls = {
    lending: demo.locator('input[name="lent"]'),
    rollback: demo.locator('[data-action="rollback"]'),
    uninstall: demo.locator('[data-action="uninstall"]'),
    package: page.locator('[data-card="install"] input[name="package"]'),
    upload: page.locator('[data-card="install"] [data-action="upload"]'),
    'source switch': page.locator('[data-source="official"] input[name="source-enabled"]'),
    'source address': page.locator('[data-card="sources"] input[name="source-url"]'),
    'add source': page.locator('[data-card="sources"] [data-action="add-source"]'),
    'add folder': page.locator('[data-card="sources"] [data-action="add-local"]'),
  };
  await controls['source switch'].waitFor();
  for (const [name, el] of Object.entries(controls)) assert.equal(await el.isDisabled(), true, name);
  const enable = demo.locator('input[name="enabled"]');
  assert.equal(await enable.isDisabled(), false);

  for (const want of [false, true]) {
    await page.locator('[data-plugin="demo"] input[name="enabled"]').setChecked(want);
    const deadline = Date.now() + 20000;
    while ((await listed('demo')).enabled !== want && Date.now() < deadline) await new Promise((r) => setTimeout(r, 200));
    assert.equal((await listed('demo')).enabled, want);
    await page.waitForFunction((w) => document.querySelector('[data-plugin="demo"] input[name="enabled"]')?.checked === w && !document.querySelector('[data-plugin="demo"] input[name="enabled"]').disabled, want);
  }
  assert.equal(await page.locator('[data-plugin="demo"] .error-box').count(), 0);
});

test('a remote viewer\'s framed page is told it is not local and calls only read-only tools', { skip }, async (t) => {
  const page = await watchedPage(browser, t);
  await page.addInitScript(() => {
    if (window === window.top) return;
    window.__contexts = [];
    window.addEventListener('message', (ev) => ev.data?.vexa === 'context' && window.__contexts.push(ev.data));
  });
  await page.goto(`http://${HOST}:${server.port}/plugins/paged`);
  await page.locator('iframe.plg-frame').waitFor({ timeout: 20000 });
  const frame = await (await page.locator('iframe.plg-frame').elementHandle()).contentFrame();
  await frame.locator('#run').waitFor();
  await frame.waitForFunction(() => window.__contexts?.length === 1, null, { timeout: 20000 });
  assert.equal(await frame.evaluate(() => window.__contexts[0].local), false);
  await frame.locator('#run').click();
  await frame.locator('#out', { hasText: '收到：你好' }).waitFor({ timeout: 20000 });
  const refused = await frame.evaluate(() => new Promise((resolve) => {
    window.addEventListener('message', (ev) => ev.data?.seq === 7 && resolve(ev.data));
    window.parent.postMessage({ vexa: 'call', seq: 7, tool: 'demo_write', arguments: {} }, '*');
  }));
  assert.deepEqual(refused, { vexa: 'result', seq: 7, ok: false, error: '工具「写值」会改东西，远程访问只能用插件页面里只读的功能' });
});
