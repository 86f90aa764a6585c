// The plug-in page against the real server: a card per installed plug-in
// with its state, the enable switch and tool lending as the server then
// lists them, the detail view with the recent log and the log viewer, an
// install from an uploaded package through its preview, and one offered
// by a local folder of the sources tab.
// The plug-ins are run by the test plug-in program. Skipped without
// VEXA_ORVANTA_BIN.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { artifactDir } from './target.mjs';
import { launchBrowser, watchedPage } from './browser.mjs';
import { orvantaBin, makeDataRoot, startOrvanta, installTestPlugin, testPluginBin, until } from './orvanta.mjs';
import { storedZip } from './zip.mjs';

const skip = !orvantaBin && 'VEXA_ORVANTA_BIN is not set';

// "demo" writes twenty numbered lines a second to its log while it runs.
const DEMO = {
  id: 'demo', name: '演示', description: '测试用的演示插件', version: '1.2.0',
  run: { command: 'bin/test_plugin', args: ['mcp', 'tools=demo_hello:ro:问好,demo_sum:ro', 'stderr-flood=20', 'no-trace'] },
  tools: ['demo_hello', 'demo_sum'],
};

let data;
let server;
let browser;
before(async () => {
  if (skip) return;
  data = makeDataRoot({});
  const dataDir = path.join(data.root, 'data');
  installTestPlugin(dataDir, 'demo', JSON.stringify(DEMO));
  // A manifest that does not load: its card says so and shows why.
  installTestPlugin(dataDir, 'broken', '{"id": "broken", ');
  server = await startOrvanta(data.root);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  data?.remove();
});

async function open(t) {
  const page = await watchedPage(browser, t, { width: 1440, height: 1000 });
  const logCalls = [];
  page.on('request', (r) => {
    const url = new URL(r.url());
    if (url.pathname.endsWith('/logs')) logCalls.push(`${url.pathname}${url.search}`);
  });
  await page.goto(`${server.baseUrl}/plugins`);
  return { page, logCalls };
}

const card = (page, id) => page.locator(`[data-plugin="${id}"]`);
const listed = async (id) => (await (await fetch(`${server.baseUrl}/api/plugins`)).json()).plugins.find((p) => p.id === id);


test('each installed plug-in has a card with its state, facts and tools', { skip }, async (t) => {
  const { page } = await open(t);
  // The page reads the list again by itself until the program runs.
  await page.locator('[data-plugin="demo"][data-state="running"]').waitFor({ timeout: 20000 });
  const demo = card(page, 'demo');
  const field = (key) => demo.locator(`[data-field="${key}"]`).first().textContent();
  const cases = [
    ['state_label', '运行中'],
    ['version', 'v1.2.0'],
    ['kind', '进程插件'],
    ['extension_points', '工具'],
    ['run_command', /bin\/test_plugin mcp tools=demo_hello/],
    ['restarts', '0'],
    ['uptime_sec', /^\d+ 秒$|分/],
  ];
  for (const [key, want] of cases) {
    const got = await field(key);
    if (want instanceof RegExp) assert.match(got, want, key);
    else assert.equal(got, want, key);
  }
  // A titled tool shows its title, the other its name; both are lent.
  assert.match(await demo.locator('[data-tool="demo_hello"]').textContent(), /问好.*plugin__demo__demo_hello/);
  assert.match(await demo.locator('[data-tool="demo_sum"]').textContent(), /demo_sum/);
  assert.deepEqual(await demo.locator('input[name="lent"]').evaluateAll((els) => els.map((e) => [e.checked, e.disabled])), [[true, false], [true, false]]);
  assert.equal(await demo.locator('input[name="enabled"]').isChecked(), true);

  const broken = card(page, 'broken');
  assert.equal(await broken.getAttribute('data-state'), 'broken');
  assert.equal(await broken.locator('[data-field="state_label"]').textContent(), '说明书损坏');
  assert.match(await broken.locator('[data-field="last_error"]').textContent(), /\S/);
  assert.equal(await page.locator('.page-body [data-not-built]').count(), 0);
  await page.screenshot({ path: path.join(artifactDir(), 'plugins-page.png'), fullPage: true });
});

test('the enable switch and the lending boxes change what the server lists', { skip }, async (t) => {
  const { page } = await open(t);
  const demo = card(page, 'demo');
  await demo.waitFor();
  const steps = [
    ['disable', () => demo.locator('input[name="enabled"]').uncheck(), (p) => p.enabled === false && p.state === 'disabled', 'disabled'],
    ['enable', () => card(page, 'demo').locator('input[name="enabled"]').check(), (p) => p.enabled === true && p.state !== 'disabled', null],
    ['lend off', () => card(page, 'demo').locator('[data-tool="demo_sum"] input[name="lent"]').uncheck(),
      (p) => p.tools.find((x) => x.name === 'demo_sum').lent === false && p.tools.find((x) => x.name === 'demo_sum').lent_overridden === true, null],
    ['lend on', () => card(page, 'demo').locator('[data-tool="demo_sum"] input[name="lent"]').check(),
      (p) => p.tools.find((x) => x.name === 'demo_sum').lent === true, null],
  ];
  for (const [name, act, ok, cardState] of steps) {
    await act();
    await until(() => listed('demo'), ok, name);
    if (cardState) await page.locator(`[data-plugin="demo"][data-state="${cardState}"]`).waitFor();
    // The card is drawn again from the answer, its boxes usable again.
    await page.waitForFunction(() => [...document.querySelectorAll('[data-plugin="demo"] input')].every((e) => !e.disabled));
  }
  assert.equal(await card(page, 'demo').locator('[data-tool="demo_hello"] input[name="lent"]').isChecked(), true);
  assert.equal(await page.locator('[data-plugin="demo"] .error-box').count(), 0);
});

test('the detail view shows the recent log and the log viewer reads the chosen count', { skip }, async (t) => {
  const { page, logCalls } = await open(t);
  const demo = card(page, 'demo');
  await demo.waitFor();
  await until(async () => (await listed('demo')).state, (s) => s === 'running', 'demo running');
  // Lines come in while the program runs; wait until some are in the log.
  await until(async () => (await (await fetch(`${server.baseUrl}/api/plugins/demo/logs?lines=5`)).json()).lines.length, (n) => n >= 2, 'log lines');

  await demo.locator('[data-action="detail"]').click();
  const detail = page.locator('[data-dialog="plugin-detail"]');
  await detail.locator('[data-log]').waitFor();
  assert.equal(await detail.locator('[data-field="description"]').textContent(), '测试用的演示插件');
  assert.match(await detail.locator('h3').textContent(), /^最近日志（\d+ 行）$/);
  assert.notEqual(await detail.locator('[data-log]').textContent(), '（日志为空）');
  await page.keyboard.press('Escape');

  await demo.locator('[data-action="logs"]').click();
  const viewer = page.locator('[data-dialog="plugin-logs"]');
  await viewer.locator('[data-log]').waitFor();
  await viewer.locator('select[name="lines"]').selectOption('50');
  await until(async () => logCalls, (calls) => calls.includes('/api/plugins/demo/logs?lines=50'), 'the log call of 50 lines');
  assert.deepEqual(logCalls.slice(0, 2), ['/api/plugins/demo/logs?lines=200', '/api/plugins/demo/logs?lines=50']);
  // The program has written more than 50 lines by now: the viewer shows 50.
  await until(async () => (await (await fetch(`${server.baseUrl}/api/plugins/demo/logs?lines=60`)).json()).lines.length, (n) => n > 50, 'over 50 log lines');
  await viewer.locator('button', { hasText: '刷新' }).click();
  await until(async () => (await viewer.locator('[data-log]').textContent()).split('\n').length, (n) => n === 50, 'a log of 50 lines');
});

test('a package uploaded in the page is installed through its preview and gets its card', { skip }, async (t) => {
  const { page } = await open(t);
  const install = page.locator('[data-card="install"]');
  await install.locator('[data-action="upload"]:enabled').waitFor();
  // What is not a zip is refused before any plan, in the server's words.
  await install.locator('input[name="package"]').setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') });
  await install.locator('[data-action="upload"]').click();
  await install.locator('.error-box', { hasText: '只收 .zip 压缩包' }).waitFor();

  const manifest = {
    id: 'fresh', name: '新插件', description: '上传安装的插件', version: '0.9.0', tools: ['fresh_read'],
    run: { command: 'bin/test_plugin', args: ['mcp', 'tools=fresh_read:ro', 'no-trace'] },
  };
  const zip = storedZip({ 'plugin.json': JSON.stringify(manifest), 'bin/test_plugin': fs.readFileSync(testPluginBin) }, { 'bin/test_plugin': 0o755 });
  await install.locator('input[name="package"]').setInputFiles({ name: '新插件 0.9.0.zip', mimeType: 'application/zip', buffer: zip });
  await install.locator('[data-action="upload"]').click();
  const plan = page.locator('[data-dialog="plugin-plan"]');
  await plan.waitFor();
  assert.match(await plan.locator('[data-field="summary"]').textContent(), /新插件|fresh/);
  assert.equal(await plan.locator('[data-field="mode"]').textContent(), '全新安装');
  assert.match(await plan.locator('[data-field="plugin"]').textContent(), /新插件（fresh）v0\.9\.0/);
  assert.match(await plan.locator('[data-field="run_command"]').textContent(), /bin\/test_plugin mcp/);
  assert.match(await plan.locator('[data-tool="fresh_read"]').textContent(), /fresh_read是是/);
  assert.equal(await plan.locator('[data-field="insecure"]').count(), 0);
  assert.doesNotMatch(await plan.innerText(), /null|undefined|NaN/);
  assert.equal(await listed('fresh'), undefined, 'installed before the confirmation');
  await page.screenshot({ path: path.join(artifactDir(), 'plugins-install-preview.png'), fullPage: true });

  await plan.locator('[data-action="confirm"]').click();
  await page.locator('[data-dialog="plugin-plan"][data-applied="true"]').waitFor({ timeout: 20000 });
  assert.equal(await plan.locator('.error-box').count(), 0);
  await until(() => listed('fresh'), (p) => p?.version === '0.9.0', 'fresh installed');
  await page.keyboard.press('Escape');
  await card(page, 'fresh').waitFor({ timeout: 15000 });
  assert.equal(await card(page, 'fresh').locator('[data-field="version"]').textContent(), 'v0.9.0');
});

test('a plug-in offered by a local folder of the sources tab is installed through its preview', { skip }, async (t) => {
  const folder = path.join(data.root, 'offered');
  const dir = path.join(folder, 'local-demo');
  fs.mkdirSync(path.join(dir, 'bin'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'plugin.json'), JSON.stringify({
    id: 'local-demo', name: '本地插件', description: '文件夹里的插件', version: '2.0.0', tools: ['local_read'],
    run: { command: 'bin/test_plugin', args: ['mcp', 'tools=local_read:ro', 'no-trace'] },
  }));
  fs.copyFileSync(testPluginBin, path.join(dir, 'bin', 'test_plugin'));
  fs.chmodSync(path.join(dir, 'bin', 'test_plugin'), 0o755);

  const { page } = await open(t);
  const sources = page.locator('[data-card="sources"]');
  await sources.locator('[data-source="official"]').waitFor();
  // The official source cannot be deleted; a bad folder is refused in the server's words.
  assert.equal(await sources.locator('[data-source="official"] [data-action="delete-source"]').count(), 0);
  await sources.locator('input[name="local-dir"]').fill(path.join(data.root, 'no-such-folder'));
  await sources.locator('[data-action="add-local"]').click();
  await sources.locator('.card-result .error-box').waitFor();
  assert.equal(await sources.locator('[data-local-dir]').count(), 0);

  await sources.locator('input[name="local-dir"]').fill(folder);
  await sources.locator('[data-action="add-local"]').click();
  await sources.locator('[data-local-dir]').waitFor();
  const offered = sources.locator('[data-available="local/local-demo"]');
  await offered.waitFor();
  await offered.locator('[data-action="install"]').click();
  const plan = page.locator('[data-dialog="plugin-plan"]');
  await plan.waitFor();
  assert.match(await plan.locator('[data-field="plugin"]').textContent(), /本地插件（local-demo）v2\.0\.0/);
  await plan.locator('[data-action="confirm"]').click();
  await page.locator('[data-dialog="plugin-plan"][data-applied="true"]').waitFor({ timeout: 20000 });
  await until(() => listed('local-demo'), (p) => p?.version === '2.0.0', 'local-demo installed');
  await page.keyboard.press('Escape');
  await card(page, 'local-demo').waitFor({ timeout: 15000 });
  // Forgetting the folder takes it off the list.
  await sources.locator('[data-action="forget-local"]').click();
  await until(() => sources.locator('[data-local-dir]').count(), (n) => n === 0, 'folder forgotten');
  await page.screenshot({ path: path.join(artifactDir(), 'plugins-sources.png'), fullPage: true });
});
