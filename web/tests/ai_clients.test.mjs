// The desktop AI client cards of the AI page against the real server. The
// server's client home is a temporary folder (VEXA_CLIENT_HOME) in which
// only WorkBuddy is present, and a folder of stand-ins comes first on its
// PATH: the desktop opener `xdg-open` and the clipboard tool `wl-copy`, each
// writing what it was given to a file and exiting 0. The server listens on
// every address and knows a plant host name, so the same server is seen
// from this machine (127.0.0.1) and as a viewer on another one (the name,
// mapped to 127.0.0.1 by the browser). Skipped without VEXA_ORVANTA_BIN.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { artifactDir } from './target.mjs';
import { launchBrowser, watchedPage } from './browser.mjs';
import { orvantaBin, makeDataRoot, startOrvanta } from './orvanta.mjs';

const skip = !orvantaBin && 'VEXA_ORVANTA_BIN is not set';
const HOST = 'plant-hmi.test';
// The catalogue's order; WorkBuddy, Codex and Claude Code are its primary clients.
const ORDER = ['workbuddy', 'codex', 'claude', 'codebuddy', 'commandcode', 'qoder', 'trae', 'kimi', 'qwen', 'antigravity', 'opencode'];
const PRIMARY = ['workbuddy', 'codex', 'claude'];

let dir;
let data;
let server;
let browser;
const files = {};
before(async () => {
  if (skip) return;
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanta-clients-'));
  files.home = path.join(dir, 'home');
  files.opened = path.join(dir, 'opened.txt');
  files.copied = path.join(dir, 'copied.txt');
  fs.mkdirSync(path.join(files.home, '.workbuddy'), { recursive: true });
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${files.opened}'\nexit 0\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(bin, 'wl-copy'), `#!/bin/sh\ncat > '${files.copied}'\nexit 0\n`, { mode: 0o755 });
  data = makeDataRoot({}, { config: `allowed_hosts = ["${HOST}"]\n` });
  server = await startOrvanta(data.root, {
    host: '0.0.0.0',
    env: { VEXA_CLIENT_HOME: files.home, PATH: `${bin}${path.delimiter}${process.env.PATH}` },
  });
  browser = await launchBrowser({ args: [`--host-resolver-rules=MAP ${HOST} 127.0.0.1`] });
});
after(async () => {
  await browser?.close();
  await server?.stop();
  data?.remove();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const clientsCard = (page) => page.locator('[data-card="clients"]');
const clientCard = (page, id) => page.locator(`[data-card="clients"] [data-client="${id}"]`);
const shot = (page, name) => page.screenshot({ path: path.join(artifactDir(), `${name}.png`), fullPage: true });

async function openAi(t, origin, { refuseClipboard = false, grantClipboard = false } = {}) {
  const page = await watchedPage(browser, t);
  if (grantClipboard) await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
  if (refuseClipboard) {
    await page.addInitScript(() => {
      Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new DOMException('refused', 'NotAllowedError')) } });
    });
  }
  const sent = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname.startsWith('/api/clients/')) sent.push({ path: new URL(r.url()).pathname, body: r.postDataJSON() });
  });
  await page.goto(`${origin}/ai`);
  await clientCard(page, 'opencode').waitFor();
  return { page, sent };
}

const listing = async (query = '') => (await fetch(`${server.baseUrl}/api/clients${query}`)).json();
const readJson = (file) => (fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null);

test('the eleven cards come in catalogue order, primary first, with what the listing says', { skip }, async (t) => {
  const { page } = await openAi(t, server.baseUrl);
  const cards = clientsCard(page).locator('.client-card');
  assert.deepEqual(await cards.evaluateAll((els) => els.map((e) => e.dataset.client)), ORDER);
  assert.deepEqual(await cards.evaluateAll((els) => els.filter((e) => e.dataset.primary === 'true').map((e) => e.dataset.client)), PRIMARY);
  const answer = await listing();
  const field = (id, key) => clientCard(page, id).locator(`[data-field="${key}"]`);
  for (const c of answer.clients) {
    assert.equal(await clientCard(page, c.id).locator('h3').textContent(), c.name);
    assert.equal(await field(c.id, 'desc').textContent(), c.desc);
    assert.equal(await field(c.id, 'recommended').count(), c.recommended ? 1 : 0, c.id);
    assert.equal(await field(c.id, 'role_tag').count() ? await field(c.id, 'role_tag').textContent() : '', c.role_tag, c.id);
    assert.equal(await field(c.id, 'detected').getAttribute('data-detected'), String(c.detected), c.id);
    assert.equal(await field(c.id, 'skills').textContent(), `已装 ${c.skills_installed} · 最新 ${c.skills_up_to_date} · 共 ${c.skills_total}`);
    assert.equal(await field(c.id, 'config_path').textContent(), c.config_path);
    assert.equal(await field(c.id, 'effective_mcp_url').textContent(), answer.effective_mcp_url);
    const launch = clientCard(page, c.id).locator('[data-action="launch-client"]');
    assert.equal(await launch.textContent(), c.launch_label);
    assert.equal(await launch.getAttribute('title'), c.launch_hint);
    assert.equal(await launch.isDisabled(), !c.can_launch, c.id);
  }
  // Only WorkBuddy's folder is in the client home.
  assert.deepEqual(answer.clients.filter((c) => c.detected).map((c) => c.id), ['workbuddy']);
  assert.equal(await clientCard(page, 'workbuddy').locator('[data-action="launch-client"]').isDisabled(), false);
  assert.equal(await clientsCard(page).locator('[data-action="install-client"]').count(), 11);
  assert.equal(await clientsCard(page).locator('[data-action="copy-prompt"]').count(), 0);
  assert.deepEqual(await clientsCard(page).locator('[data-skill]').evaluateAll((els) => els.map((e) => e.dataset.skill)), ['orvanta-modeling', 'orvanta-governance']);
  assert.doesNotMatch(await clientsCard(page).innerText(), /本版本尚未提供|undefined|null/);
});

test('installing Claude Code writes its configuration file, removing it takes the entry out', { skip }, async (t) => {
  const { page, sent } = await openAi(t, server.baseUrl);
  const config = path.join(files.home, '.claude.json');
  const other = 'http://192.168.1.50:8620/mcp';
  const claude = clientCard(page, 'claude');
  const state = () => claude.locator('[data-field="state"]').getAttribute('data-state');

  // An address the server refuses is said in its words; the cards stay.
  const bad = 'ftp://192.168.1.50/mcp';
  const refusal = (await (await fetch(`${server.baseUrl}/api/clients?mcp_url=${encodeURIComponent(bad)}`)).json()).error;
  assert.ok(refusal);
  await clientsCard(page).locator('input[name="mcp_url"]').fill(bad);
  await clientsCard(page).locator('[data-action="use-mcp-url"]').click();
  assert.equal(await clientsCard(page).locator('.error-box .err-msg').textContent(), refusal);
  assert.equal(await clientsCard(page).locator('.client-card').count(), 11);

  // An address of the user's own is used by the listing and written by the install.
  await clientsCard(page).locator('input[name="mcp_url"]').fill(other);
  await clientsCard(page).locator('[data-action="use-mcp-url"]').click();
  await page.waitForFunction((u) => document.querySelector('[data-client="claude"] [data-field="effective_mcp_url"]')?.textContent === u, other);
  await claude.locator('[data-action="install-client"]').click();
  await page.waitForSelector('[data-client="claude"][data-installed="true"]');
  assert.equal(await state(), 'installed');
  assert.equal(readJson(config).mcpServers.orvanta.url, other);
  assert.deepEqual(sent.at(-1), { path: '/api/clients/install', body: { client: 'claude', mcp_url: other } });
  const done = clientsCard(page).locator('[data-action-done="installed"]');
  await done.waitFor();
  assert.match(await done.textContent(), /^已加入：/);
  assert.equal(await claude.locator('[data-field="config_path"]').textContent(), config);
  assert.match(await claude.locator('[data-field="configured_url"]').textContent(), /192\.168\.1\.50.*指向本机/);
  await shot(page, 'ai-clients');

  // Back on the server's own address the entry points elsewhere.
  await clientsCard(page).locator('input[name="mcp_url"]').fill('');
  await clientsCard(page).locator('[data-action="use-mcp-url"]').click();
  await page.waitForFunction(() => document.querySelector('[data-client="claude"] [data-field="state"]')?.dataset.state === 'needs_update');
  assert.match(await claude.locator('[data-field="configured_url"]').textContent(), /不是下方地址/);

  await claude.locator('[data-action="uninstall-client"]').click();
  await page.waitForSelector('[data-client="claude"][data-installed="false"]');
  assert.equal(readJson(config)?.mcpServers?.orvanta, undefined);
  assert.equal(await claude.locator('[data-action="uninstall-client"]').count(), 0);
  const removed = clientsCard(page).locator('[data-action-done="removed"]');
  await removed.waitFor();
  // The file existed before the removal, so the answer names its copy.
  const backup = (await removed.locator('[data-field="backup_path"]').textContent()).replace(/^原配置已备份到 /, '');
  assert.equal(readJson(backup).mcpServers.orvanta.url, other);
  assert.deepEqual(sent.at(-1), { path: '/api/clients/uninstall', body: { client: 'claude' } });
});

test('launching WorkBuddy opens workbuddy://home and tells what the answer says', { skip }, async (t) => {
  // The browser's clipboard first; the server copies only when it refused.
  const cases = [
    ['the browser copies', { grantClipboard: true }, false],
    ['the browser refuses', { refuseClipboard: true }, true],
  ];
  const prompt = (await listing()).clients.find((c) => c.id === 'workbuddy').copy_prompt;
  for (const [name, options, serverCopies] of cases) {
    fs.rmSync(files.opened, { force: true });
    fs.rmSync(files.copied, { force: true });
    const { page, sent } = await openAi(t, server.baseUrl, options);
    await clientCard(page, 'workbuddy').locator('[data-action="launch-client"]').click();
    const notice = clientsCard(page).locator('[data-launch="workbuddy"]');
    await notice.waitFor();
    assert.equal(await notice.getAttribute('data-launched'), 'true', name);
    assert.match(await notice.locator('.msg').textContent(), /^已打开 WorkBuddy。接入指令已在剪贴板。已唤起 WorkBuddy，按 Ctrl\+V 粘贴发送即可。$/, name);
    assert.deepEqual(sent.at(-1), { path: '/api/clients/launch', body: { client: 'workbuddy', prompt, copy_to_clipboard: serverCopies } }, name);
    assert.equal(fs.readFileSync(files.opened, 'utf8'), 'workbuddy://home\n', name);
    assert.equal(fs.existsSync(files.copied) ? fs.readFileSync(files.copied, 'utf8') : null, serverCopies ? prompt : null, name);
    assert.equal(await notice.locator('textarea').count(), 0, name);
  }
});

test('a viewer on another machine sees the reason and the copy button, and no install button', { skip }, async (t) => {
  const origin = `http://${HOST}:${server.port}`;
  const { page, sent } = await openAi(t, origin);
  const answer = await page.evaluate(async () => (await fetch('/api/clients')).json());
  assert.equal(answer.local_manageable, false);
  assert.ok(answer.local_reason);
  const cards = clientsCard(page).locator('.client-card');
  assert.deepEqual(await cards.evaluateAll((els) => els.map((e) => e.dataset.client)), ORDER);
  assert.deepEqual(await cards.locator('[data-field="local_reason"]').allTextContents(), ORDER.map(() => answer.local_reason));
  assert.equal(await clientsCard(page).locator('[data-action="copy-prompt"]').count(), 11);
  for (const action of ['install-client', 'uninstall-client']) assert.equal(await clientsCard(page).locator(`[data-action="${action}"]`).count(), 0, action);
  for (const launch of await clientsCard(page).locator('[data-action="launch-client"]').all()) assert.equal(await launch.isDisabled(), true);

  // A page of a plain-http foreign name has no browser clipboard, and the
  // server does not copy for another machine: the text is shown to copy.
  await clientCard(page, 'codex').locator('[data-action="copy-prompt"]').click();
  const box = clientsCard(page).locator('textarea[name="copy-prompt"]');
  await box.waitFor();
  assert.equal(await box.inputValue(), answer.clients.find((c) => c.id === 'codex').copy_prompt);
  assert.equal(await clientsCard(page).locator('.error-box').textContent(), answer.local_reason);
  assert.deepEqual(sent.map((s) => [s.path, s.body.copy_only]), [['/api/clients/launch', true]]);
  assert.equal(fs.existsSync(path.join(files.home, '.codex', 'config.toml')), false);
});
