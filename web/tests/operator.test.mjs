// What an operator meets on the pages of the real server: the overview
// follows the server and greys when it is gone; the tag table's row actions,
// the badges, the phone's navigation and the 3D labels fit the window; the
// pages speak Chinese where the server's words or a reader's field names
// used to show; the history page picks a tag out of 20,000 by name. Needs
// VEXA_WEB_PAGES_TARGET=orvanta (the real server); screenshots at 1280×720
// and 390×844 land in the artifacts folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { artifactDir } from './target.mjs';
import { launchBrowser } from './browser.mjs';
import { onRealServer, startPagesTarget } from './pagesTarget.mjs';
import { makeDataRoot, startOrvanta, freePort } from './orvanta.mjs';
import * as seed from './fixture/seed.mjs';

const skip = !onRealServer && 'these pages are checked against the real server (VEXA_WEB_PAGES_TARGET=orvanta)';
const DESKTOP = { width: 1280, height: 720 };
const PHONE = { width: 390, height: 844 };

let browser;
before(async () => {
  if (!skip) browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function newPage(t, viewport) {
  const page = await browser.newPage({ viewport });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  t.after(async () => {
    await page.close();
    assert.deepEqual(errors, [], 'errors thrown in the page');
  });
  return page;
}

const shot = (page, name) => page.screenshot({ path: path.join(artifactDir(), `${name}.png`) });
const dlg = (page) => page.locator('.dlg');
const sizeName = (v) => `${v.width}x${v.height}`;

async function sendJson(baseUrl, method, url, body) {
  const res = await fetch(`${baseUrl}${url}`, { method, headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
  const answer = await res.json();
  assert.ok(res.ok, `${method} ${url}: ${JSON.stringify(answer)}`);
  return answer;
}

const internal = (name, value) => ({
  name, desc: '储罐液位', group: '储罐', kind: 'internal', data_type: 'float', access: 'read_write', unit: '%', scale: 1, offset: 0,
  channel_id: '', device: '', address: '', poll_interval_ms: 1000, collect_mode: 'auto', expression: '', initial_value: value,
});
const RULE = {
  id: '', name: '液位过高', tag: 'LT01', condition: 'high', threshold: 50, deadband: 0, delay_sec: 0, severity: 'critical', group: '工艺越限',
  message: '', enabled: true, device_name: '', suppress_statuses: [], snapshot_tags: [], notify_after_min: 0, notify_cooldown_min: 30,
};

// Whether the element's centre is the element itself (or inside it) for
// the pointer: in the window and covered by nothing.
function reachable(page, locator) {
  return locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) return false;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return hit === el || el.contains(hit);
  });
}

// Every badge on the page stands on one line.
function brokenBadges(page) {
  return page.evaluate(() => [...document.querySelectorAll('.badge')]
    .filter((b) => b.offsetParent !== null && b.getClientRects().length !== 1).map((b) => b.textContent));
}

test('the overview follows the server without a reload and greys while it is gone', { skip }, async (t) => {
  const data = makeDataRoot({ 'project/tags.json': `${JSON.stringify([internal('LT01', 85)], null, 2)}\n`, 'project/alarms.json': '[]\n' });
  const server = await startOrvanta(data.root);
  t.after(async () => {
    await server.stop();
    data.remove();
  });
  const rule = await sendJson(server.baseUrl, 'POST', '/api/alarms/rules', RULE);
  const page = await newPage(t, DESKTOP);
  await page.goto(`${server.baseUrl}/overview`);
  await page.evaluate(() => (window.__sameDocument = true));
  const active = page.locator('[data-stat="active_alarms"] .stat-value');
  await page.waitForFunction(() => document.querySelector('[data-stat="active_alarms"] .stat-value')?.textContent === '1');
  await page.locator('[data-card="alarms"] [data-alarm]').waitFor();
  await shot(page, `overview-${sizeName(DESKTOP)}`);

  // The alarm recovers: the page shows it on its own.
  await sendJson(server.baseUrl, 'PUT', `/api/alarms/rules/${encodeURIComponent(rule.id)}`, { ...RULE, id: rule.id, threshold: 100 });
  await page.waitForFunction(() => document.querySelector('[data-stat="active_alarms"] .stat-value')?.textContent === '0', null, { timeout: 15000 });
  assert.equal(await page.locator('[data-card="alarms"] p').textContent(), '当前没有报警');
  assert.equal(await page.locator('[data-card="alarms"] [data-alarm]').count(), 0);
  assert.equal(await page.evaluate(() => window.__sameDocument), true, 'the page was reloaded');

  // The server goes away: the figures stay, greyed, and the page says since when.
  await server.stop();
  await page.waitForFunction(() => document.querySelector('.overview-page')?.dataset.stale === 'true', null, { timeout: 15000 });
  assert.match(await page.locator('.stale-banner').textContent(), /^无法连接服务端，显示的是 \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} 的数据$/);
  assert.equal(await active.textContent(), '0');
  assert.equal(await active.evaluate((el) => getComputedStyle(el).color), 'rgb(100, 116, 139)');
  await shot(page, `overview-stale-${sizeName(DESKTOP)}`);

  // Back again: the page is live again.
  await server.start();
  await page.waitForFunction(() => document.querySelector('.overview-page')?.dataset.stale === 'false', null, { timeout: 15000 });
  assert.equal(await page.locator('.stale-banner').isHidden(), true);
});

test('layout: the row actions, whole badges, every navigation entry on a phone, readable 3D labels', { skip }, async (t) => {
  const tags = [...seed.tags, internal('LT01', 85)];
  const target = await startPagesTarget({ files: { 'project/tags.json': `${JSON.stringify(tags, null, 2)}\n`, 'project/alarms.json': '[]\n' } });
  t.after(() => target.close());
  await sendJson(target.baseUrl, 'POST', '/api/alarms/rules', RULE);

  for (const viewport of [DESKTOP, PHONE]) {
    const page = await newPage(t, viewport);
    const size = sizeName(viewport);

    // The tag table scrolls sideways; the row's actions stay in reach.
    await page.goto(`${target.baseUrl}/tags`);
    const row = page.locator('[data-card="tags"] tr[data-tag="TT01"]');
    await row.waitFor();
    for (const action of ['edit-tag', 'read-tag', 'delete-tag']) {
      assert.equal(await reachable(page, row.locator(`[data-action="${action}"]`)), true, `${action} at ${size}`);
    }
    assert.deepEqual(await brokenBadges(page), [], `tag page at ${size}`);
    await shot(page, `tags-${size}`);
    await row.locator('[data-action="edit-tag"]').click();
    await dlg(page).waitFor();
    await page.keyboard.press('Escape');

    await page.goto(`${target.baseUrl}/alarms`);
    await page.locator('[data-card="active"] .badge.sev-critical').waitFor();
    assert.deepEqual(await brokenBadges(page), [], `alarm page at ${size}`);
    await shot(page, `alarms-${size}`);

    // Every navigation entry can be seen and pressed.
    for (const link of await page.locator('nav a[data-page]').all()) {
      assert.equal(await reachable(page, link), true, `${await link.textContent()} at ${size}`);
    }
    await page.locator('nav a[href="/settings"]').click();
    await page.waitForFunction(() => document.querySelector('.page-head h1')?.textContent === '系统设置');
    await shot(page, `settings-${size}`);

    // The 3D view names its units in page text of at least 11 px.
    await page.goto(`${target.baseUrl}/screens/${target.screenId}?view=3d`);
    await page.locator('.stage-3d canvas').waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll('.v3d-label')].some((l) => l.style.display !== 'none' && l.style.transform));
    const labels = await page.locator('.v3d-label').evaluateAll((ls) => ls.map((l) => ({
      text: l.textContent, px: parseFloat(getComputedStyle(l).fontSize), shown: l.style.display !== 'none',
    })));
    assert.deepEqual(labels.map((l) => l.text).sort(), seed.screen.units.map((u) => u.name).sort());
    for (const l of labels) assert.ok(l.px >= 11, `${l.text}: ${l.px} px at ${size}`);
    assert.ok(labels.some((l) => l.shown), `no label in view at ${size}`);
    await shot(page, `screen-3d-${size}`);
  }
});

test('Chinese words where the readers and the server used to show their own', { skip }, async (t) => {
  const target = await startPagesTarget();
  t.after(() => target.close());
  const page = await newPage(t, DESKTOP);
  const sent = [];
  page.on('request', (r) => r.method() !== 'GET' && sent.push(new URL(r.url()).pathname));

  // Number fields that hold no number of their kind are named by their
  // labels, all at once, and nothing is sent.
  await page.goto(`${target.baseUrl}/alarms`);
  await page.click('[data-action="new-rule"]');
  for (const [name, value] of [['name', '规则'], ['tag', 'TT01'], ['delay_sec', '-5'], ['notify_after_min', '1.5']]) {
    await dlg(page).locator(`[name="${name}"]`).fill(value);
  }
  await dlg(page).locator('[data-action="save-rule"]').click();
  await dlg(page).locator('.error-box').waitFor();
  assert.equal(await dlg(page).locator('.err-msg').textContent(), '有 3 处填写不正确');
  assert.deepEqual(await dlg(page).locator('.err-details li').allTextContents(),
    ['报警阈值必须是有效数字', '触发延时（秒）必须是大于等于 0 的整数', '持续未恢复提醒（分钟）必须是大于等于 0 的整数']);
  assert.deepEqual(sent, []);
  await shot(page, 'rule-numbers-refused');
  await page.keyboard.press('Escape');

  await page.goto(`${target.baseUrl}/tags`);
  await page.locator('[data-card="tags"] tr[data-tag="TT01"]').waitFor();
  await page.click('[data-action="new-tag"]');
  for (const [name, value] of [['name', 'TT09'], ['scale', '1e999'], ['decimals', '2.5']]) await dlg(page).locator(`[name="${name}"]`).fill(value);
  await dlg(page).locator('[data-action="save-tag"]').click();
  await dlg(page).locator('.error-box').waitFor();
  assert.deepEqual(await dlg(page).locator('.err-details li').allTextContents(), ['小数位必须是大于等于 0 的整数', '缩放必须是有效数字']);
  assert.deepEqual(sent, []);
  await page.keyboard.press('Escape');

  // A CSV whose quotation never closes is refused where it opened; the
  // table names the whole file in words.
  await page.click('[data-action="import"]');
  const upload = (name, text) => dlg(page).locator('input[type="file"]').setInputFiles({ name, mimeType: 'text/csv', buffer: Buffer.from(text) });
  await upload('broken.csv', '变量名,描述\nTT01,"泵出口\nTT02,备用\n');
  await dlg(page).locator('[data-action="run-import"]').click();
  const errorRow = dlg(page).locator('.row-errors tbody tr');
  await errorRow.waitFor();
  assert.deepEqual(await errorRow.locator('td').allTextContents(),
    ['CSV', '2', '整个文件', '第 2 行的双引号没有闭合：从这里到文件末尾会被读成同一个字段，请补上闭合的双引号后再导入']);
  // A file above the upload limit is refused before it is sent.
  const importsBefore = sent.filter((p) => p === '/api/tags/import').length;
  await upload('big.csv', `变量名,描述\n${'x'.repeat(2.5 * 1024 * 1024)}\n`);
  await dlg(page).locator('[data-action="run-import"]').click();
  await dlg(page).locator('.msg-bad').waitFor();
  assert.match(await dlg(page).locator('.msg-bad').textContent(), /^文件 2\.5 MiB，超过 2 MiB 的上传上限，未上传；.*Excel/);
  assert.equal(sent.filter((p) => p === '/api/tags/import').length, importsBefore);
  await shot(page, 'tag-import-refused');
  await page.keyboard.press('Escape');

  // Cards: the kinds and the platform in words.
  await page.goto(`${target.baseUrl}/settings`);
  const sim = page.locator('[data-card="channels"] tr[data-channel="sim-main"] td').nth(2);
  await sim.waitFor();
  assert.equal(await sim.textContent(), '内置仿真');
  assert.equal(await page.locator('[data-card="channels"] tr[data-channel="gw-1"] td').nth(2).textContent(), 'ZENTRA 网关');
  await page.locator('[data-card="service"] dl').waitFor();
  const service = await page.locator('[data-card="service"]').innerText();
  assert.match(service, /PID \d+ · Linux（x86-64）/);
  await page.goto(`${target.baseUrl}/overview`);
  await page.locator('[data-card="health"] .stats').waitFor();
  assert.match(await page.locator('[data-card="health"]').innerText(), /Linux（x86-64）/);
  for (const url of ['/settings', '/overview']) {
    await page.goto(`${target.baseUrl}${url}`);
    await page.waitForFunction(() => ![...document.querySelectorAll('.muted')].some((e) => e.textContent === '加载中…'));
    assert.doesNotMatch(await page.locator('.content').innerText(), /linux-x86_64|· sim\b|streamable-http/, url);
  }
  await page.goto(`${target.baseUrl}/ai`);
  await page.locator('[data-card="mcp"] [data-field="transport"]').waitFor();
  assert.doesNotMatch(await page.locator('[data-card="mcp"]').innerText(), /streamable-http/);
});

// A model endpoint that answers every request with `status` and no body.
async function bareStatusServer(status) {
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => res.writeHead(status).end());
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { baseUrl: `http://127.0.0.1:${server.address().port}/v1`, close: () => new Promise((r) => server.close(r)) };
}

function modelFile(baseUrl) {
  return `${JSON.stringify({
    model: {
      id: 'default', name: '测试模型', api: 'chat-completions', base_url: baseUrl, key: 'sk-operator-test', model_id: 'fake-model',
      enabled: true, context_tokens: 128000, context_tiers: [128000], supports_tools: true, supports_images: false,
      reasoning: [], thinking: '', timeout_ms: 5000,
    },
    allow_http: false, updated_at: '2026-01-01 08:00:00', last_probe_msg: '',
  }, null, 2)}`;
}

test('a failed connection test says nothing about tool calls and names its cause in Chinese', { skip }, async (t) => {
  const missing = await bareStatusServer(404);
  t.after(() => missing.close());
  const refused = `http://127.0.0.1:${await freePort()}/v1`;
  for (const [name, baseUrl, message] of [
    ['404', missing.baseUrl, '模型服务返回 404 Not Found（没有返回内容）'],
    ['refused', refused, '连不上这个模型服务：连接被拒绝或网络不可达，请确认地址、端口无误且模型服务正在运行'],
  ]) {
    const target = await startPagesTarget({ files: { 'agent-model.json': modelFile(baseUrl) } });
    t.after(() => target.close());
    const page = await newPage(t, DESKTOP);
    await page.goto(`${target.baseUrl}/ai`);
    await page.locator('[data-card="model"] [data-field="configured"]').waitFor();
    await page.locator('[data-card="model"] [data-action="probe-model"]').click();
    const probe = page.locator('[data-card="model"] [data-probe-ok]');
    await probe.waitFor({ timeout: 20000 });
    assert.equal(await probe.getAttribute('data-probe-ok'), 'false', name);
    assert.equal(await probe.getAttribute('data-probe-tools'), 'unknown', name);
    assert.equal(await probe.locator('div').first().textContent(), '连接：失败 · 工具调用：未知（本次未能检测）', name);
    assert.equal(await probe.locator('.probe-msg').textContent(), message, name);
    await probe.scrollIntoViewIfNeeded();
    await shot(page, `ai-probe-${name}`);
  }
});

test('the history page picks one tag out of 20,000 by name and keeps the chart in view', { skip }, async (t) => {
  const COUNT = 20000;
  const data = makeDataRoot({ 'project/collect.json': JSON.stringify({ mode: 'sim', poll_interval_ms: 1000 }) });
  const server = await startOrvanta(data.root);
  t.after(async () => {
    await server.stop();
    data.remove();
  });
  const head = '变量名,描述,分组,类别,数据类型,读写模式,单位,下限,上限,设定值,缩放,偏移,小数位,设备,地址,采集周期ms,公式';
  const rows = Array.from({ length: COUNT }, (_, i) => `TT${i},${i} 号温度,区域${i % 40},io,float,read_only,℃,0,100,,1,0,1,,,1000,`);
  const imported = await fetch(`${server.baseUrl}/api/tags/import?format=csv&mode=replace`, {
    method: 'POST', headers: { 'content-type': 'application/octet-stream' }, body: `${head}\n${rows.join('\n')}\n`,
  });
  assert.equal(imported.status, 200, await imported.clone().text());

  for (const viewport of [DESKTOP, PHONE]) {
    const page = await newPage(t, viewport);
    const queries = [];
    page.on('request', (r) => r.url().includes('/api/history/query') && queries.push(new URL(r.url()).searchParams.get('tags')));
    await page.goto(`${server.baseUrl}/history`);
    const picker = page.locator('[data-card="trend"] [data-picker="tag"]');
    await picker.locator('.picker-count').filter({ hasText: `共 ${COUNT} 个变量` }).waitFor({ timeout: 30000 });
    await page.waitForFunction(() => !document.querySelector('[data-card="trend"] .card-result')?.textContent.includes('查询中'), null, { timeout: 30000 });
    // Only the rows in view are in the page.
    assert.ok(await picker.locator('input[name="tag"]').count() < 100);

    const started = Date.now();
    await picker.locator('input[type="search"]').fill('TT12345');
    const row = picker.locator('tr[data-tag="TT12345"]');
    await row.waitFor();
    console.log(`# history picker at ${sizeName(viewport)}: TT12345 listed ${Date.now() - started} ms after typing its name`);
    assert.match(await picker.locator('.picker-count').textContent(), /筛选出 1 个/);
    await row.locator('input').check();
    await page.waitForFunction(() => document.querySelector('[data-card="trend"] .picker-count')?.textContent.includes('已选'));
    await page.waitForFunction(() => !document.querySelector('[data-card="trend"] .card-result')?.textContent.includes('查询中'), null, { timeout: 30000 });
    assert.ok(queries.at(-1).split(',').includes('TT12345'), queries.at(-1));

    // The chart is on screen without scrolling past the list.
    const chart = await page.locator('[data-card="trend"] .hist-chart').boundingBox();
    const limit = viewport === DESKTOP ? viewport.height : viewport.height * 2;
    assert.ok(chart.y < limit, `the chart starts at ${chart.y} px at ${sizeName(viewport)}`);
    await shot(page, `history-20000-${sizeName(viewport)}`);
  }
});
