// A plug-in's own page against the real server: the framed scaffold page
// gets its context and calls its plug-in's tool through the host page, at
// most eight calls at a time, and messages of other windows are not taken
// for the page's; the theme reaches the frame in the application and in
// the plug-in window; a converted plug-in's page opens through its UI tool.
// Rolling back and uninstalling from the cards go through their previews,
// and the quick-ask panel asks a preset in a new chat of the AI page.
// The plug-ins are run by the test plug-in program. Skipped without
// VEXA_ORVANTA_BIN.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { artifactDir, repoRoot } from './target.mjs';
import { launchBrowser } from './browser.mjs';
import { orvantaBin, makeDataRoot, startOrvanta, installTestPlugin, until } from './orvanta.mjs';
import { startFakeModel, text } from './fakeModel.mjs';

const skip = !orvantaBin && 'VEXA_ORVANTA_BIN is not set';

// The page that the scaffold makes for a plug-in with a page, for the tool demo_hello.
const SCAFFOLD_PAGE = path.join(repoRoot, 'vexa-plugins/tests/data/scaffold/node-ui/web/index.html');
const PRESETS = [
  { title: '巡检报告', sub: '汇总今天的报警', prompt: '请用「演示」插件汇总今天的报警并写成巡检报告' },
  { title: '只有标题', prompt: '请列出所有设备' },
];
// "demo" greets like a scaffolded program and sleeps on demand.
const DEMO = {
  id: 'demo', name: '演示', description: '带页面的插件', version: '1.2.0', tools: ['demo_hello', 'sleep', 'demo_write'],
  run: { command: 'bin/test_plugin', args: ['mcp', 'tools=demo_hello:ro:问好,sleep:ro,demo_write:rw', 'greet=demo_hello', 'no-trace'] },
  ui: { entry: 'web/index.html' },
  provides: { ask: PRESETS },
};
// A plug-in of the foreign flavour: its UI tool names a local web page.
const FOREIGN = {
  id: 'kv', name: '外来', description: '外来插件', version: '2.0.0',
  run: { command: 'bin/test_plugin', args: ['mcp', 'tools=ui:ro', 'no-trace'] },
  ui: { tool: 'ui' },
};
const declarative = (id, name, version, more = {}) => JSON.stringify({
  id, name, version, description: `${name}插件`, provides: { ask: [{ title: `${name}提问`, prompt: `${name}的问题` }] }, ...more,
});
const UNINSTALL_NOTICE = '已同步到 AI 助手的插件技能，要在 AI 助手页点一次「更新」才会清掉';

function modelFile(baseUrl) {
  return JSON.stringify({
    model: {
      id: 'default', name: '测试模型', api: 'chat-completions', base_url: baseUrl, key: 'sk-host-test', model_id: 'fake-model',
      enabled: true, context_tokens: 128000, context_tiers: [128000], supports_tools: true, supports_images: false,
      reasoning: [], thinking: '', timeout_ms: 20000,
    },
    allow_http: false, updated_at: '2026-01-01 08:00:00', last_probe_msg: '',
  });
}

let data;
let server;
let browser;
let fake;
before(async () => {
  if (skip) return;
  fake = await startFakeModel(() => text('好的，', '这就去办'));
  data = makeDataRoot({ 'agent-model.json': modelFile(fake.baseUrl) });
  const plugins = path.join(data.root, 'data', 'plugins');
  const put = (file, body) => {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, body);
  };
  installTestPlugin(path.join(data.root, 'data'), 'demo', JSON.stringify(DEMO));
  put(path.join(plugins, 'demo', 'web', 'index.html'), fs.readFileSync(SCAFFOLD_PAGE, 'utf8').replaceAll('demo_ab_hello', 'demo_hello'));
  installTestPlugin(path.join(data.root, 'data'), 'kv', JSON.stringify(FOREIGN));
  // "old" was upgraded from 1.0.0, which the store keeps for a rollback,
  // marked whole as an upgrade marks it.
  put(path.join(plugins, 'old', 'plugin.json'), declarative('old', '旧版', '1.1.0'));
  put(path.join(plugins, '.prev', 'old', 'plugin.json'), declarative('old', '旧版', '1.0.0'));
  put(path.join(plugins, '.prev', '.old.whole'), '1.0.0');
  put(path.join(plugins, 'plain', 'plugin.json'), declarative('plain', '素', '1.0.0'));
  put(path.join(plugins, 'off', 'plugin.json'), declarative('off', '停用', '1.0.0', { ui: { entry: 'web/index.html' } }));
  put(path.join(plugins, 'off', 'web', 'index.html'), '<p>停用的页面</p>');
  // "gone" has a skill that the AI clients may hold.
  put(path.join(plugins, 'gone', 'plugin.json'), declarative('gone', '带技能', '1.0.0', { skills: ['skills/gone-guide'] }));
  put(path.join(plugins, 'gone', 'skills', 'gone-guide', 'SKILL.md'),
    '---\nname: gone-guide\ndescription: 带技能的使用说明。\n---\n\n# 带技能\n');
  server = await startOrvanta(data.root);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await fake?.close();
  data?.remove();
});

// Every frame below the top records the messages it receives.
const RECORDER = () => {
  if (window === window.top) return;
  window.__seen = [];
  window.addEventListener('message', (ev) => window.__seen.push({ data: ev.data, fromParent: ev.source === window.parent }));
};

// A page of a fresh browser context (or of `context`); the test fails on
// errors thrown in it. `calls` collects the bodies of the ui-call requests.
async function open(t, url, context) {
  const ctx = context ?? (await browser.newContext({ viewport: { width: 1280, height: 900 } }));
  const page = await ctx.newPage();
  const errors = [];
  const calls = [];
  page.on('pageerror', (err) => errors.push(err.message));
  page.on('request', (r) => {
    if (new URL(r.url()).pathname.endsWith('/ui-call')) calls.push(JSON.parse(r.postData()));
  });
  await page.addInitScript(RECORDER);
  t.after(async () => {
    if (!context) await ctx.close();
    else await page.close();
    assert.deepEqual(errors, [], 'errors thrown in the page');
  });
  await page.goto(`${server.baseUrl}${url}`);
  return { page, calls };
}

// The frame of the plug-in's page, once its document has loaded.
async function pluginFrame(page) {
  await page.locator('iframe.plg-frame').waitFor({ timeout: 20000 });
  const handle = await page.locator('iframe.plg-frame').elementHandle();
  const frame = await handle.contentFrame();
  await frame.locator('#run').waitFor();
  return frame;
}

const contexts = (frame) => frame.evaluate(() => window.__seen.filter((m) => m.data?.vexa === 'context'));
const listed = async (id) => (await (await fetch(`${server.baseUrl}/api/plugins`)).json()).plugins.find((p) => p.id === id);


test('the framed page gets its context and its button calls the plug-in\'s tool', { skip }, async (t) => {
  const { page, calls } = await open(t, '/plugins/demo');
  const frame = await pluginFrame(page);
  assert.equal(await page.locator('iframe.plg-frame').getAttribute('sandbox'), 'allow-scripts allow-forms allow-modals allow-downloads allow-popups');
  // The page's "ready" is answered, from the parent, with the context.
  const [first] = await until(() => contexts(frame), (list) => list.length === 1, 'the context');
  assert.deepEqual(first, {
    fromParent: true, data: { vexa: 'context', theme: 'dark', plugin: { id: 'demo', name: '演示', version: '1.2.0' }, local: true },
  });
  assert.equal(await frame.evaluate(() => document.documentElement.dataset.theme), 'dark');

  await frame.locator('#run').click();
  await until(() => frame.locator('#out').textContent(), (s) => s === '收到：你好', 'the answer shown in the page');
  assert.deepEqual(calls, [{ tool: 'demo_hello', arguments: {} }]);
  await page.screenshot({ path: path.join(artifactDir(), 'plugin-framed-page.png'), fullPage: true });

  // A tool that is not the plug-in's is the server's refusal, said to the page.
  const refused = await frame.evaluate(() => new Promise((resolve) => {
    window.addEventListener('message', (ev) => ev.data?.seq === 'x' && resolve(ev.data));
    window.parent.postMessage({ vexa: 'call', seq: 'x', tool: 'nothing', arguments: [] }, '*');
  }));
  assert.deepEqual(refused, { vexa: 'result', seq: 'x', ok: false, error: '插件「演示」没有工具 nothing' });
});

test('a ninth call in flight and a call without a tool are answered at once, the eight are relayed', { skip }, async (t) => {
  const { page, calls } = await open(t, '/plugins/demo');
  const frame = await pluginFrame(page);
  await until(() => contexts(frame), (list) => list.length === 1, 'the context');
  // The plug-in answers one call at a time, each after 2 s: all nine are
  // posted long before the first comes back.
  const results = await frame.evaluate(() => new Promise((resolve, reject) => {
    const got = [];
    setTimeout(() => reject(new Error(`only ${JSON.stringify(got)}`)), 90000);
    window.addEventListener('message', (ev) => {
      if (ev.source !== window.parent || ev.data?.vexa !== 'result' || typeof ev.data.seq !== 'number') return;
      got.push(ev.data);
      if (got.length === 10) resolve(got);
    });
    for (let i = 1; i <= 9; i += 1) window.parent.postMessage({ vexa: 'call', seq: i, tool: 'sleep', arguments: { ms: 2000, i } }, '*');
    window.parent.postMessage({ vexa: 'call', seq: 10, arguments: {} }, '*');
  }));
  // The two refusals come first, before any call has come back.
  assert.deepEqual(results.slice(0, 2).sort((a, b) => a.seq - b.seq), [
    { vexa: 'result', seq: 9, ok: false, error: '调用太频繁，等前面的返回再调' },
    { vexa: 'result', seq: 10, ok: false, error: 'tool 要写本插件的工具名' },
  ]);
  const relayed = results.slice(2).sort((a, b) => a.seq - b.seq);
  assert.deepEqual(relayed.map((r) => [r.seq, r.ok, r.result?.content?.[0]?.text]),
    [1, 2, 3, 4, 5, 6, 7, 8].map((i) => [i, true, JSON.stringify({ i, ms: 2000 })]));
  assert.equal(calls.length, 8, 'the refused calls never reach the server');
  // With the eight back, the page may call again.
  await frame.locator('#run').click();
  await until(() => frame.locator('#out').textContent(), (s) => s === '收到：你好', 'a call after the eight');
});

test('messages of other windows are not taken for the framed page\'s', { skip }, async (t) => {
  const { page, calls } = await open(t, '/plugins/demo');
  const frame = await pluginFrame(page);
  await until(() => contexts(frame), (list) => list.length === 1, 'the context');
  // Each sender posts from its own realm, so the message's source is that window.
  const post = (from) => {
    window.top.postMessage({ vexa: 'ready' }, '*');
    window.top.postMessage({ vexa: 'call', seq: 1, tool: 'demo_hello', arguments: { text: from } }, '*');
  };
  await page.evaluate(() => {
    const beside = document.createElement('iframe');
    beside.name = 'beside';
    document.body.append(beside);
  });
  await until(async () => page.frame({ name: 'beside' }) !== null, Boolean, 'the frame beside it');
  const [popup] = await Promise.all([page.waitForEvent('popup'), page.evaluate(() => void window.open('about:blank', 'other'))]);
  const senders = [
    ['a frame beside it', page.frame({ name: 'beside' })],
    ['the host page itself', page],
    ['a window it opened', popup],
  ];
  for (const [name, where] of senders) {
    await where.evaluate(name === 'a window it opened'
      ? (from) => {
        window.opener.postMessage({ vexa: 'ready' }, '*');
        window.opener.postMessage({ vexa: 'call', seq: 1, tool: 'demo_hello', arguments: { text: from } }, '*');
      }
      : post, name);
  }
  // The page's own call, posted after them, is answered after them.
  const own = await frame.evaluate(() => new Promise((resolve) => {
    window.addEventListener('message', (ev) => ev.data?.seq === 'own' && resolve(ev.data));
    window.parent.postMessage({ vexa: 'call', seq: 'own', tool: 'demo_hello', arguments: { text: '自己' } }, '*');
  }));
  assert.equal(own.result.content[0].text, '收到：自己');
  assert.deepEqual(calls, [{ tool: 'demo_hello', arguments: { text: '自己' } }]);
  assert.equal((await contexts(frame)).length, 1, 'no further context for their "ready"');
  await popup.close();
});

test('the frame gets a new context when the theme changes, in the application and in the plug-in window', { skip }, async (t) => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  t.after(() => context.close());
  const { page: app } = await open(t, '/plugins/demo', context);
  const { page: win } = await open(t, '/plugin-window.html?id=demo', context);
  const frames = [await pluginFrame(app), await pluginFrame(win)];
  for (const f of frames) await until(() => contexts(f), (list) => list.length === 1, 'the first context');
  assert.equal(await win.title(), '插件');
  // The window is the page: its frame takes the window's width.
  const box = await win.locator('iframe.plg-frame').boundingBox();
  assert.ok(box.width > 1200 && box.height > 600, JSON.stringify(box));

  // Switched in the application: its frame hears it at once, the window's
  // through the storage event.
  await app.locator('.theme-toggle').click();
  for (const [name, f] of [['application', frames[0]], ['plug-in window', frames[1]]]) {
    const list = await until(() => contexts(f), (l) => l.length === 2, `the second context in the ${name}`);
    assert.equal(list[1].data.theme, 'light', name);
    assert.deepEqual(list[1].data.plugin, { id: 'demo', name: '演示', version: '1.2.0' }, name);
    assert.equal(await f.evaluate(() => document.documentElement.dataset.theme), 'light', name);
  }
  assert.equal(await win.evaluate(() => document.documentElement.dataset.theme), 'light');
  await win.screenshot({ path: path.join(artifactDir(), 'plugin-window-light.png') });
  // The window's frame calls its tool as well.
  await frames[1].locator('#run').click();
  await until(() => frames[1].locator('#out').textContent(), (s) => s === '收到：你好', 'the answer in the plug-in window');
});

test('a converted plug-in\'s page opens at the address its UI tool answers', { skip }, async (t) => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  t.after(() => context.close());
  // Nothing listens there: the browser is answered in its place.
  await context.route('http://127.0.0.1:17880/**', (route) => route.fulfill({ contentType: 'text/html; charset=utf-8', body: '<title>外来界面</title>' }));
  const { page } = await open(t, '/plugins/kv', context);
  assert.equal(await page.locator('iframe').count(), 0);
  const opened = context.waitForEvent('page', { timeout: 30000 });
  await page.locator('[data-action="open-ui"]').click();
  const popup = await opened;
  await popup.waitForLoadState();
  assert.equal(popup.url(), 'http://127.0.0.1:17880/');
  assert.equal(await popup.title(), '外来界面');
  assert.equal(await page.locator('[data-field="ui-url"]').getAttribute('href'), 'http://127.0.0.1:17880/');
});

test('the page of a plug-in without one, or of one not installed, says so in place of a frame', { skip }, async (t) => {
  const off = await fetch(`${server.baseUrl}/api/plugins/off/enabled`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ enabled: false }),
  });
  assert.equal(off.status, 200);
  const cases = [
    ['/plugins/plain', '.plg-host', '这个插件没有页面'],
    ['/plugins/off', '.plg-host', '插件「停用」已停用'],
    ['/plugins/missing', '.error-box', '没有装插件「missing」'],
    ['/plugin-window.html?id=missing', '.error-box', '没有装插件「missing」'],
  ];
  for (const [url, where, said] of cases) {
    const { page } = await open(t, url);
    await page.locator(where, { hasText: said }).waitFor({ timeout: 20000 });
    assert.equal(await page.locator('iframe').count(), 0, url);
  }
});

test('rolling back from a card goes through its preview; without a kept version it is blocked', { skip }, async (t) => {
  const { page } = await open(t, '/plugins');
  // Without a kept version the card offers no rollback, and the plan the
  // server would make of it is blocked.
  const plain = page.locator('[data-plugin="plain"] [data-action="rollback"]');
  await plain.waitFor();
  assert.equal(await plain.isDisabled(), true);
  assert.equal(await plain.getAttribute('title'), '没有上个版本可回退');
  const blocked = await page.evaluate(() => fetch('/api/plugins/plan', {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ action: 'rollback', id: 'plain' }),
  }).then((r) => r.json()));
  assert.deepEqual([blocked.executable, blocked.summary, blocked.errors], [false, '插件「素」没有上一版可回退', ['没有上一版']]);
  const cases = [
    {
      id: 'old', executable: true, summary: '把插件「旧版」从 1.1.0 回退到 1.0.0（插件 state 数据保留；再回退一次就换回来）',
      fields: { from_version: '1.1.0', to_version: '1.0.0' }, applied: '已把插件「旧版」从 1.1.0 回退到 1.0.0', version: '1.0.0',
    },
  ];
  for (const c of cases) {
    const card = page.locator(`[data-plugin="${c.id}"]`);
    await card.locator('[data-action="rollback"]:enabled').click();
    const plan = page.locator('[data-dialog="plugin-plan"]');
    await plan.waitFor();
    assert.equal(await plan.locator('[data-field="summary"]').textContent(), c.summary, c.id);
    for (const [key, want] of Object.entries(c.fields ?? {})) assert.equal(await plan.locator(`[data-field="${key}"]`).textContent(), want, `${c.id} ${key}`);
    assert.deepEqual(await plan.locator('.plan-errors li').allTextContents(), c.errors ?? [], c.id);
    assert.doesNotMatch(await plan.innerText(), /null|undefined|NaN|\[object/, c.id);
    assert.equal(await plan.locator('[data-action="confirm"]').isEnabled(), c.executable, c.id);
    if (c.id === 'old') await page.screenshot({ path: path.join(artifactDir(), 'plugins-rollback-preview.png') });
    if (c.executable) {
      assert.equal((await listed(c.id)).version, '1.1.0', 'rolled back before the confirmation');
      await plan.locator('[data-action="confirm"]').click();
      await page.locator('[data-dialog="plugin-plan"][data-applied="true"]').waitFor({ timeout: 20000 });
      assert.equal(await plan.locator('.msg-ok').first().textContent(), c.applied);
    }
    await page.keyboard.press('Escape');
    await plan.waitFor({ state: 'detached' });
    await until(async () => (await listed(c.id)).version, (v) => v === c.version, `${c.id} version`);
    await until(() => page.locator(`[data-plugin="${c.id}"] [data-field="version"]`).textContent(), (v) => v === `v${c.version}`, `${c.id} card`);
  }
});

test('uninstalling from a card goes through its preview; a plug-in with skills leaves the notice to update', { skip }, async (t) => {
  const { page } = await open(t, '/plugins');
  const cases = [
    { id: 'gone', name: '带技能', warnings: [UNINSTALL_NOTICE], skills: 'skills/gone-guide', notice: UNINSTALL_NOTICE },
    { id: 'plain', name: '素', warnings: [], skills: '无', notice: null },
  ];
  for (const c of cases) {
    await page.locator(`[data-plugin="${c.id}"] [data-action="uninstall"]:enabled`).click();
    const plan = page.locator('[data-dialog="plugin-plan"]');
    await plan.waitFor();
    assert.match(await plan.locator('[data-field="summary"]').textContent(), new RegExp(`^卸载插件「${c.name}」1\\.0\\.0：`), c.id);
    assert.deepEqual(await plan.locator('.plan-warnings li').allTextContents(), c.warnings, c.id);
    assert.equal(await plan.locator('[data-field="skills"]').textContent(), c.skills, c.id);
    assert.match(await plan.locator('[data-field="trash_dir"]').textContent(), /plugins\/\.trash$/, c.id);
    assert.doesNotMatch(await plan.innerText(), /null|undefined|NaN|\[object/, c.id);
    if (c.id === 'gone') await page.screenshot({ path: path.join(artifactDir(), 'plugins-uninstall-preview.png') });
    assert.ok(await listed(c.id), 'uninstalled before the confirmation');
    await plan.locator('[data-action="confirm"]').click();
    await page.locator('[data-dialog="plugin-plan"][data-applied="true"]').waitFor({ timeout: 20000 });
    assert.match(await plan.locator('.msg-ok').first().textContent(), new RegExp(`^已卸载插件「${c.name}」，文件挪到 `), c.id);
    const notice = plan.locator('[data-field="notice"]');
    assert.equal(await notice.count(), c.notice ? 1 : 0, c.id);
    if (c.notice) assert.equal(await notice.textContent(), c.notice);
    await until(() => listed(c.id), (p) => p === undefined, `${c.id} gone from the list`);
    await page.keyboard.press('Escape');
    await until(() => page.locator(`[data-plugin="${c.id}"]`).count(), (n) => n === 0, `${c.id} card gone`);
  }
});

test('the quick-ask panel lists the presets and asks the chosen one in a new chat', { skip }, async (t) => {
  const { page } = await open(t, '/overview');
  const chats = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/api/agent/chat') chats.push(JSON.parse(r.postData()));
  });
  const panel = page.locator('[data-panel="quick-ask"]');
  // The panel opens on its button and closes on a click elsewhere.
  await page.locator('[data-action="quick-ask"]').click();
  await panel.locator('[data-plugin="demo"]').first().waitFor();
  await page.locator('.page-head h1').click();
  await panel.waitFor({ state: 'hidden' });
  await page.locator('[data-action="quick-ask"]').click();
  const items = panel.locator('[data-plugin="demo"]');
  await items.first().waitFor();
  assert.deepEqual(await items.evaluateAll((els) => els.map((e) => [e.querySelector('[data-field="title"]').textContent, e.querySelector('[data-field="sub"]')?.textContent ?? null])),
    PRESETS.map((p) => [p.title, p.sub ?? null]));
  // Every enabled plug-in's presets are there; "off" was switched off above.
  assert.equal(await panel.locator('[data-plugin="old"]').count(), 1);
  assert.equal(await panel.locator('[data-plugin="off"]').count(), 0);
  await page.screenshot({ path: path.join(artifactDir(), 'quick-ask-panel.png') });

  await items.first().click();
  await page.waitForURL(`${server.baseUrl}/ai`);
  assert.equal(await panel.isHidden(), true);
  const chat = page.locator('[data-card="chat"]');
  await chat.locator('[data-role="user"]', { hasText: PRESETS[0].prompt }).waitFor();
  await until(() => chat.locator('[data-role="assistant"] .chat-text').first().textContent(), (s) => s === '好的，这就去办', 'the answer');
  assert.equal(chats.length, 1);
  assert.equal(chats[0].session_id, null, 'asked in a new conversation');
  assert.equal(chats[0].message, PRESETS[0].prompt);
  const lastAsked = fake.requests.at(-1).body.messages.filter((m) => m.role === 'user').at(-1).content;
  assert.match(typeof lastAsked === 'string' ? lastAsked : JSON.stringify(lastAsked), /汇总今天的报警/);
});
