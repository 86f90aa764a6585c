// The settings, channel and tag pages and the screen deletion dialog in the
// browser, against a server that starts from the seed project (the fixture
// server, or the real one with VEXA_WEB_PAGES_TARGET=orvanta). Each test
// gets a fresh server, so what one test changes never reaches another.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { artifactDir } from './target.mjs';
import { launchBrowser } from './browser.mjs';
import { startPagesTarget, onRealServer } from './pagesTarget.mjs';
import * as seed from './fixture/seed.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// A page on a fresh target; page errors fail the test.
async function open(t, route, { clock = false, files, plugins } = {}) {
  const target = await startPagesTarget({ files, plugins });
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  t.after(async () => {
    await page.close();
    await target.close();
    assert.deepEqual(errors, [], 'errors thrown in the page');
  });
  if (clock) await page.clock.install();
  await page.goto(`${target.baseUrl}${route}`);
  return { page, target };
}

const fetchJson = (page, url, init) => page.evaluate(async ([u, i]) => {
  const res = await fetch(u, i);
  return { status: res.status, body: await res.json() };
}, [url, init]);
const shot = (page, name) => page.screenshot({ path: path.join(artifactDir(), `${name}.png`), fullPage: true });
const dlg = (page) => page.locator('.dlg');
// A connection failure names how long the attempt took, which differs between two attempts.
const timeless = (message) => message.replace(/after \d+ ms/g, 'after … ms');
const tagRow = (page, name) => page.locator(`[data-card="tags"] tr[data-tag="${name}"]`);

async function tagNames(page) {
  const { body } = await fetchJson(page, '/api/tags');
  return body.tags.map((x) => x.name);
}

// Fills the open tag dialog; `values` maps field names to texts or choices.
async function fillTag(page, values) {
  for (const [name, value] of Object.entries(values)) {
    const el = dlg(page).locator(`[name="${name}"]`);
    if ((await el.evaluate((e) => e.tagName)) === 'SELECT') await el.selectOption(value);
    else await el.fill(value);
  }
}

const sourceFields = ['mode', 'zentra_url', 'poll_interval_ms'];
const disabledFields = (page) => page.evaluate((names) => names.filter((n) => document.querySelector(`[data-card="datasource"] [name="${n}"]`).disabled), sourceFields);

test('settings: the enabled channel decides the data source fields, saving keeps every channel, the heartbeat runs every 10 s', async (t) => {
  const { page, target } = await open(t, '/settings', { clock: true });
  const beats = [];
  page.on('request', (r) => r.url().endsWith('/api/datasource/heartbeat') && beats.push(JSON.parse(r.postData() || '{}')));
  await page.waitForFunction(() => document.querySelector('[name="zentra_url"]')?.value !== '');
  const strip = page.locator('.hb-strip');
  await page.waitForFunction(() => document.querySelector('.hb-strip')?.dataset.heartbeat !== 'idle');
  assert.equal(await page.locator('[name="zentra_url"]').inputValue(), seed.collect.zentra_url);
  assert.match(await strip.textContent(), /往返 \d+ ms/);
  assert.doesNotMatch(await page.locator('.content').innerText(), /\bnull\b|undefined|NaN/);

  // The enabled gateway channel decides all three fields: they are read-only
  // and the page says which channel decides and how to go back.
  const gateway = seed.collect.channels.find((c) => c.kind === 'zentra');
  assert.deepEqual(await disabledFields(page), sourceFields);
  const why = page.locator('[data-card="datasource"] .channels-note');
  assert.equal(await why.getAttribute('data-decided-by'), gateway.id);
  assert.equal(await why.textContent(), `数据源模式、ZENTRA 地址、采集周期由已启用的通道「${gateway.name}」（${gateway.id}）决定，此处不可修改；要在此设置，请在下方采集通道中取消该通道的「启用」或删除该通道。保存时采集通道（2 条）一并提交。`);

  // One heartbeat per 10 s while the page is open, with the field's address.
  const first = beats.length;
  await page.clock.runFor(10000);
  await page.waitForTimeout(200);
  assert.equal(beats.length, first + 1, 'no heartbeat after 10 s');
  await page.clock.runFor(10000);
  await page.waitForTimeout(200);
  assert.equal(beats.length, first + 2);
  assert.deepEqual(beats.at(-1), { zentra_url: seed.collect.zentra_url });

  // Save: the channels that were there are all still there.
  await page.click('[data-action="save-datasource"]');
  await page.locator('[data-card="datasource"] .msg').waitFor();
  assert.equal(await page.locator('[data-card="datasource"] .msg').textContent(), '数据源配置已保存');
  const { body } = await fetchJson(page, '/api/channels');
  assert.deepEqual(body.channels.map((c) => c.id), seed.collect.channels.map((c) => c.id));
  if (target.fixture) {
    const saved = target.fixture.calls.filter((c) => c.method === 'PUT' && c.path === '/api/datasource');
    assert.equal(saved.length, 1);
    assert.deepEqual(saved[0].body.channels.map((c) => c.id), ['sim-main', 'gw-1']);
  }
  await shot(page, 'settings');

  // Unticking the gateway's 启用 leaves the simulation channel deciding the
  // mode and the period; the address is the form's again, and a new one is
  // tried at once, trimmed.
  await page.locator(`tr[data-channel="${gateway.id}"] [data-action="edit-channel"]`).click();
  await dlg(page).locator('[name="enabled"]').uncheck();
  await dlg(page).locator('[data-action="save-channel"]').click();
  await page.waitForFunction(() => document.querySelector('[data-card="datasource"] .channels-note')?.dataset.decidedBy === 'sim-main');
  assert.deepEqual(await disabledFields(page), ['mode', 'poll_interval_ms']);
  await page.locator('[name="zentra_url"]').fill('  127.0.0.1:7/  ');
  await page.locator('[name="zentra_url"]').dispatchEvent('change');
  await page.waitForFunction(() => /127\.0\.0\.1:7\b/.test(document.querySelector('.hb-strip')?.textContent ?? ''));
  assert.deepEqual(beats.at(-1), { zentra_url: '127.0.0.1:7/' });
});

test('settings: the connection test, the service status and the data folder', async (t) => {
  const { page } = await open(t, '/settings');
  await page.waitForFunction(() => document.querySelector('[name="zentra_url"]')?.value !== '');
  // The test goes to the address in the field, here the gateway channel's.
  await page.click('[data-action="probe-datasource"]');
  await page.locator('[data-card="datasource"] .probe').waitFor();
  const { body: probe } = await fetchJson(page, '/api/datasource/probe', {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ zentra_url: seed.collect.zentra_url }),
  });
  assert.equal(await page.locator('[data-card="datasource"] .probe').getAttribute('data-online'), String(probe.online));
  assert.equal(timeless(await page.locator('[data-card="datasource"] .probe .msg').textContent()), timeless(probe.message));
  const dir = page.locator('[data-card="service"] [data-data-dir]');
  await dir.waitFor();
  const { body: health } = await fetchJson(page, '/api/health');
  assert.equal(await dir.textContent(), health.data_dir);
  await page.click('[data-action="open-data-dir"]');
  // A local browser opens the folder; elsewhere the server says why not.
  await page.locator('[data-card="service"] .card-result > *').waitFor();
  assert.match(await page.locator('[data-card="service"] .card-result').textContent(), /^已打开数据目录：|当前为远程或系统服务访问|打开数据目录失败：/);
});

test('channels: create from the protocol catalogue, edit, probe, delete with its bound tags', async (t) => {
  const { page } = await open(t, '/settings');
  const card = page.locator('[data-card="channels"]');
  await card.locator('tr[data-channel="sim-main"]').waitFor();

  // The gateway protocol asks for its address; without it the channel is refused.
  await page.click('[data-action="new-channel"]');
  await dlg(page).locator('[name="protocol"]').selectOption('zentra');
  const urlField = dlg(page).locator('[data-param="base_url"]');
  await urlField.waitFor();
  assert.equal(await urlField.inputValue(), '');
  assert.equal(await urlField.getAttribute('placeholder'), 'http://192.0.2.10:8080');
  assert.match(await dlg(page).locator('.proto-meta').textContent(), /ZENTRA 默认按点位变量名直读/);
  await dlg(page).locator('[name="id"]').fill('gw-2');
  await dlg(page).locator('[name="name"]').fill('二号网关');
  await dlg(page).locator('[data-action="save-channel"]').click();
  await dlg(page).locator('.error-box').waitFor();
  assert.equal(await dlg(page).locator('.err-msg').textContent(), '缺少必填连接参数「ZENTRA 地址」(base_url)');
  await urlField.fill('http://127.0.0.1:10');
  await dlg(page).locator('[data-action="save-channel"]').click();
  await card.locator('tr[data-channel="gw-2"]').waitFor();
  assert.equal(await dlg(page).count(), 0);
  // The data source card counts the channel that its save will send along.
  await page.waitForFunction(() => /采集通道（3 条）一并提交/.test(document.querySelector('[data-card="datasource"]')?.textContent ?? ''));

  // Edit keeps the id and the parameters.
  await card.locator('tr[data-channel="gw-2"] [data-action="edit-channel"]').click();
  await dlg(page).locator('[name="name"]').fill('备用网关');
  await dlg(page).locator('[data-action="save-channel"]').click();
  await page.waitForFunction(() => document.querySelector('tr[data-channel="gw-2"]')?.textContent.includes('备用网关'));
  let { body } = await fetchJson(page, '/api/channels');
  const gw2 = body.channels.find((c) => c.id === 'gw-2');
  assert.equal(gw2.params.base_url, 'http://127.0.0.1:10');
  assert.deepEqual(body.channels.map((c) => c.id), ['sim-main', 'gw-1', 'gw-2']);

  // Probe: the simulation answers at once.
  await card.locator('tr[data-channel="sim-main"] [data-action="probe-channel"]').click();
  await dlg(page).locator('.probe').waitFor();
  assert.equal(await dlg(page).locator('.probe').getAttribute('data-online'), 'true');
  assert.equal(await dlg(page).locator('.probe .msg').textContent(), '内置工业仿真通道运行正常（只读）');
  await dlg(page).locator('.dlg-x').click();
  // A gateway channel shows what the gateway answered, with its tag list.
  await card.locator('tr[data-channel="gw-1"] [data-action="probe-channel"]').click();
  await dlg(page).locator('.probe').waitFor();
  const { body: probe } = await fetchJson(page, '/api/channels/gw-1/probe', { method: 'POST' });
  assert.equal(timeless(await dlg(page).locator('.probe .msg').textContent()), timeless(probe.message));
  assert.equal(await dlg(page).locator('.probe tbody tr').count(), probe.tags.length);
  await shot(page, 'channel-probe');
  await dlg(page).locator('.dlg-x').click();

  // gw-1 still has an explicitly bound tag: refused with the list, then forced.
  await card.locator('tr[data-channel="gw-1"] [data-action="delete-channel"]').click();
  const health = body.healths.find((x) => x.id === 'gw-1');
  // The count includes the tags that reach the default channel without naming it.
  const asDefault = body.default_channel_id === 'gw-1' ? '（它是默认通道，含未指定通道、经默认通道归入的变量）' : '';
  assert.equal(await dlg(page).locator('[data-tag-count]').textContent(), `该通道当前采集 ${health.tag_count} 个变量${asDefault}。`);
  await dlg(page).locator('[data-action="confirm-delete-channel"]').click();
  await dlg(page).locator('[data-bound-tag]').first().waitFor();
  const bound = seed.tags.filter((x) => x.channel_id === 'gw-1').map((x) => x.name);
  assert.deepEqual(await dlg(page).locator('[data-bound-tag]').allTextContents(), bound);
  assert.equal(await dlg(page).locator('.err-msg').textContent(), `通道「gw-1」下仍有 ${bound.length} 个显式绑定变量，请先改绑或传 force=true 退回默认通道`);
  await shot(page, 'channel-delete-409');
  await dlg(page).locator('[data-action="force-delete-channel"]').click();
  await card.locator('tr[data-channel="gw-1"]').waitFor({ state: 'detached' });
  ({ body } = await fetchJson(page, '/api/channels'));
  assert.deepEqual(body.channels.map((c) => c.id), ['sim-main', 'gw-2']);

  // The bound tag still names the removed channel; its editor keeps that
  // choice instead of quietly moving it, and the server says what is wrong.
  await page.click('nav a[href="/tags"]');
  await tagRow(page, bound[0]).locator('[data-action="edit-tag"]').click();
  assert.equal(await dlg(page).locator('[name="channel_id"]').inputValue(), 'gw-1');
  await dlg(page).locator('[data-action="save-tag"]').click();
  await dlg(page).locator('.error-box').waitFor();
  assert.equal(await dlg(page).locator('.err-msg').textContent(), `变量 '${bound[0]}' 指定的通道「gw-1」不存在`);
  await fillTag(page, { channel_id: 'gw-2' });
  await dlg(page).locator('[data-action="save-tag"]').click();
  await dlg(page).waitFor({ state: 'detached' });
  const { body: tags } = await fetchJson(page, '/api/tags');
  assert.equal(tags.tags.find((x) => x.name === bound[0]).channel_id, 'gw-2');
});

test('tags: the table shows live values, quality, references and the collect policy', async (t) => {
  const { page } = await open(t, '/tags');
  await tagRow(page, 'TT01').waitFor();
  // A scroll event that keeps the same rows in view moves none of them: a
  // row taken out of the document and put back between press and release
  // loses the click.
  const moved = await page.evaluate(async () => {
    const box = document.querySelector('[data-card="tags"] .vt-scroll');
    let removed = 0;
    const watch = new MutationObserver((ms) => { for (const m of ms) removed += m.removedNodes.length; });
    watch.observe(box, { subtree: true, childList: true });
    box.dispatchEvent(new Event('scroll'));
    await new Promise((r) => setTimeout(r, 50));
    watch.disconnect();
    return removed;
  });
  assert.equal(moved, 0, 'rows moved by a scroll that changed nothing');
  const { body } = await fetchJson(page, '/api/tags');
  assert.deepEqual(await page.locator('[data-card="tags"] tr[data-tag]').evaluateAll((rs) => rs.map((r) => r.dataset.tag)), body.tags.map((x) => x.name));
  for (const tag of body.tags) {
    const row = tagRow(page, tag.name);
    assert.equal(await row.locator('[data-quality]').getAttribute('data-quality'), tag.live.quality, tag.name);
    assert.equal(await row.locator('details.refs').count(), tag.references.length ? 1 : 0, tag.name);
    if (tag.collect_policy) {
      // The policy words are shown by their labels; the word itself stays on the cell.
      assert.equal(await row.locator('[data-effective]').getAttribute('data-effective'), tag.collect_policy.effective, tag.name);
      assert.doesNotMatch(await row.textContent(), /→ (proactive|reactive|on_demand|idle|internal|calc|system)\b/, tag.name);
    }
  }
  assert.equal(await page.locator('[data-stat="total"] .stat-value').textContent(), String(body.summary.total));
  // The filters hide the rows of other groups and of other words.
  const visible = () => page.locator('[data-card="tags"] tr[data-tag]:not([hidden])').evaluateAll((rs) => rs.map((r) => r.dataset.tag));
  await page.locator('[name="group-filter"]').selectOption('管网');
  assert.deepEqual(await visible(), body.tags.filter((x) => x.group === '管网').map((x) => x.name));
  await page.locator('[name="group-filter"]').selectOption('');
  await page.locator('[name="search"]').fill('华氏');
  assert.deepEqual(await visible(), ['TT01_F']);
  await page.locator('[name="search"]').fill('');
  assert.doesNotMatch(await page.locator('.content').innerText(), /\bnull\b|undefined|NaN/);
  await tagRow(page, 'TT01').locator('details.refs summary').click();
  assert.equal(await tagRow(page, 'TT01').locator('details.refs').evaluate((d) => d.open), true);
  assert.ok(await tagRow(page, 'TT01').locator('[data-ref-kind="screen_unit_point"]').count() >= 1);
  // Live values follow without redrawing the table: the open reference
  // list and a ticked row stay as they are. The system clock's value moves
  // every second; a simulated value may rest on one reading for a while.
  await tagRow(page, 'TT02').locator('[data-pick]').check();
  const first = await page.locator('tr[data-tag="System_Time"] [data-live]').textContent();
  assert.match(first, /^\d\d:\d\d:\d\d$/);
  const listed = [];
  page.on('request', (r) => r.url().endsWith('/api/tags') && listed.push(r.method()));
  await page.waitForFunction((b) => document.querySelector('tr[data-tag="System_Time"] [data-live]')?.textContent !== b, first, { timeout: 20000 });
  assert.ok(listed.length >= 1);
  assert.equal(await tagRow(page, 'TT01').locator('details.refs').evaluate((d) => d.open), true);
  assert.equal(await tagRow(page, 'TT02').locator('[data-pick]').isChecked(), true);
  // Read now answers from the tag's channel.
  await tagRow(page, 'TT01').locator('[data-action="read-tag"]').click();
  await page.locator('.page-msg .msg').waitFor();
  assert.match(await page.locator('.page-msg').textContent(), /「TT01」读取结果：.*质量/);
  await shot(page, 'tags');
});

test('tags: create, edit with rename, delete, and the 409 impact of a bound tag', async (t) => {
  const { page } = await open(t, '/tags');
  await tagRow(page, 'TT01').waitFor();

  // A refused record shows every message of the check.
  await page.click('[data-action="new-tag"]');
  await fillTag(page, { name: 'TT05', desc: '回水温度', scale: '0', decimals: '7' });
  await dlg(page).locator('[data-action="save-tag"]').click();
  await dlg(page).locator('.err-details').waitFor();
  // Every message once: the first as the error, the others below it.
  assert.equal(await dlg(page).locator('.err-msg').textContent(), "变量 'TT05' 的缩放系数 scale 必须是非零有限数");
  assert.deepEqual(await dlg(page).locator('.err-details li').allTextContents(), [
    "变量 'TT05' 的小数位 decimals 需在 0..=6 之间",
  ]);
  await shot(page, 'tag-create-400');
  await fillTag(page, { scale: '1', decimals: '1', unit: '℃', channel_id: 'sim-main', poll_interval_ms: '2000' });
  await dlg(page).locator('[data-action="save-tag"]').click();
  await tagRow(page, 'TT05').waitFor();
  let { body } = await fetchJson(page, '/api/tags');
  const made = body.tags.find((x) => x.name === 'TT05');
  assert.deepEqual([made.desc, made.unit, made.decimals, made.channel_id, made.poll_interval_ms, made.scale], ['回水温度', '℃', 1, 'sim-main', 2000, 1]);

  // A second create of the same name is refused.
  await page.click('[data-action="new-tag"]');
  await fillTag(page, { name: 'TT05' });
  await dlg(page).locator('[data-action="save-tag"]').click();
  await dlg(page).locator('.error-box').waitFor();
  assert.equal(await dlg(page).locator('.err-msg').textContent(), '变量「TT05」已存在，不能重复创建');
  await dlg(page).locator('.dlg-x').click();

  // Edit: a new description and a new name.
  await tagRow(page, 'TT05').locator('[data-action="edit-tag"]').click();
  assert.equal(await dlg(page).locator('[name="desc"]').inputValue(), '回水温度');
  await fillTag(page, { desc: '二次回水温度', name: 'TT06' });
  await dlg(page).locator('[name="name"]').dispatchEvent('change');
  await dlg(page).locator('.rename-impact .msg').waitFor();
  await dlg(page).locator('[data-action="save-tag"]').click();
  await tagRow(page, 'TT06').waitFor();
  assert.equal(await tagRow(page, 'TT05').count(), 0);
  ({ body } = await fetchJson(page, '/api/tags'));
  assert.equal(body.tags.find((x) => x.name === 'TT06').desc, '二次回水温度');

  // Delete an unused tag: the preview says it is safe.
  await tagRow(page, 'TT06').locator('[data-action="delete-tag"]').click();
  await dlg(page).locator('.delete-preview .msg').waitFor();
  assert.equal(await dlg(page).locator('.delete-preview .msg').textContent(), '变量「TT06」未被任何画面、计算点、报警规则、历史归档或设备统计引用，可安全删除');
  await dlg(page).locator('[data-action="confirm-delete-tag"]').click();
  await tagRow(page, 'TT06').waitFor({ state: 'detached' });
  assert.ok(!(await tagNames(page)).includes('TT06'));

  // A bound tag: the preview lists its references and offers no delete;
  // the server refuses a delete anyway with 409 and its impact.
  await tagRow(page, 'TT01').locator('[data-action="delete-tag"]').click();
  const blocked = dlg(page).locator('.delete-preview');
  await blocked.locator('.ref-list').waitFor();
  assert.equal(await dlg(page).locator('[data-action="confirm-delete-tag"]').count(), 0);
  const kinds = await blocked.locator('[data-ref-kind]').evaluateAll((els) => els.map((e) => e.dataset.refKind));
  assert.ok(kinds.includes('screen_unit_point'), kinds.join());
  assert.ok(kinds.includes('calc_tag'), kinds.join());
  assert.equal(await blocked.locator('.msg').textContent(), `变量「TT01」正在被 ${kinds.length} 处引用，禁止直接删除，请先解除引用`);
  await shot(page, 'tag-delete-409');
  const refused = await page.evaluate(() => fetch('/api/tags/TT01', { method: 'DELETE' }).then(async (r) => [r.status, (await r.json()).impact?.blocked]));
  assert.deepEqual(refused, [409, true]);
  assert.ok((await tagNames(page)).includes('TT01'));
});

const CSV_HEAD = '变量名,描述,分组,类别,数据类型,读写模式,单位,下限,上限,设定值,缩放,偏移,小数位,设备,地址,采集周期ms,公式';

async function importFile(page, name, content, mode = 'update') {
  await page.click('[data-action="import"]');
  await dlg(page).locator('[name="file"]').setInputFiles({ name, mimeType: 'text/csv', buffer: Buffer.from(content) });
  await dlg(page).locator('[name="mode"]').selectOption(mode);
  await dlg(page).locator('[data-action="run-import"]').click();
}

test('tags: an import with one bad row shows its row error and changes nothing', async (t) => {
  const { page } = await open(t, '/tags');
  await tagRow(page, 'TT01').waitFor();
  const before = await tagNames(page);
  const rows = [
    'LT01,液位,罐区,io,float,read_only,%,0,100,,1,0,1,,,1000,',
    'LT02,液位二,罐区,io,decimal,read_only,%,0,100,,1,0,1,,,1000,',
  ];
  await importFile(page, 'tags.csv', `${CSV_HEAD}\n${rows.join('\n')}\n`);
  const errRows = dlg(page).locator('.row-errors tr[data-row]');
  await errRows.first().waitFor();
  assert.equal(await dlg(page).locator('.err-msg').textContent(), '导入校验未通过，共 1 处错误');
  assert.equal(await errRows.count(), 1);
  assert.deepEqual(await errRows.first().locator('td').allTextContents(), ['CSV', '3', '数据类型', "不支持的数据类型 'decimal'（可选 float/int/bool/string）"]);
  await shot(page, 'tag-import-row-error');
  assert.deepEqual(await tagNames(page), before);

  // The same file without the bad row is merged into the table.
  await dlg(page).locator('.dlg-x').click();
  await importFile(page, 'tags.csv', `${CSV_HEAD}\n${rows[0]}\n`);
  await page.locator('.page-msg .msg').waitFor();
  assert.equal(await page.locator('.page-msg').textContent(), `导入完成（合并更新）：新增 1，更新 0，删除 0，共 ${before.length + 1} 个变量`);
  await tagRow(page, 'LT01').waitFor();
});

test('tags: export links download the table', async (t) => {
  const { page } = await open(t, '/tags');
  await tagRow(page, 'TT01').waitFor();
  assert.equal(await page.locator('[data-action="export-csv"]').getAttribute('href'), '/api/tags/export?format=csv');
  assert.equal(await page.locator('[data-action="export-xlsx"]').getAttribute('href'), '/api/tags/export?format=xlsx');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('[data-action="export-csv"]')]);
  assert.equal(download.suggestedFilename(), 'vexa-tags.csv');
  const text = await new Promise((resolve, reject) => {
    download.createReadStream().then((s) => {
      const chunks = [];
      s.on('data', (c) => chunks.push(c)).on('end', () => resolve(Buffer.concat(chunks).toString('utf8'))).on('error', reject);
    }, reject);
  });
  assert.equal(text.replace(/^\uFEFF/, '').split('\n')[0], CSV_HEAD);
  assert.match(text, /\nTT01,/);
});

test('tags: batch rename applies only a preview that is ok', async (t) => {
  const { page } = await open(t, '/tags');
  await tagRow(page, 'TT01').waitFor();
  for (const n of ['TT01', 'TT02']) await tagRow(page, n).locator('[data-pick]').check();
  await page.click('[data-action="batch-rename"]');
  const apply = dlg(page).locator('[data-action="apply-rename"]');
  const plan = dlg(page).locator('.rename-plan');

  // TT01 → PT01 would collide with the unselected PT01.
  await dlg(page).locator('[name="find"]').fill('TT');
  await dlg(page).locator('[name="replace"]').fill('PT');
  await dlg(page).locator('[data-action="preview-rename"]').click();
  await page.waitForFunction(() => document.querySelector('.rename-plan')?.dataset.ok === 'false');
  assert.equal(await plan.locator('tr[data-item="TT01"] td').nth(3).textContent(), '与未选中的已有变量重名');
  assert.equal(await apply.isDisabled(), true);

  await dlg(page).locator('[name="find"]').fill('');
  await dlg(page).locator('[name="replace"]').fill('');
  await dlg(page).locator('[name="prefix"]').fill('B_');
  assert.equal(await apply.isDisabled(), true, 'a changed rule needs a new preview');
  await dlg(page).locator('[data-action="preview-rename"]').click();
  await page.waitForFunction(() => document.querySelector('.rename-plan')?.dataset.ok === 'true');
  assert.deepEqual(await plan.locator('tr[data-item] td:nth-child(2)').allTextContents(), ['B_TT01', 'B_TT02']);
  await shot(page, 'tag-batch-rename');
  await apply.click();
  await page.locator('.page-msg .msg').waitFor();
  // The summary counts the formula that followed TT01.
  assert.match(await page.locator('.page-msg').textContent(), /^已改名 2 个变量，更新 \d+ 个画面、1 个公式、\d+ 条报警规则$/);
  const names = await tagNames(page);
  assert.ok(names.includes('B_TT01') && names.includes('B_TT02') && !names.includes('TT01'), names.join());
  // The formula followed its tag.
  const { body } = await fetchJson(page, '/api/tags');
  assert.match(body.tags.find((x) => x.name === 'TT01_F').expression, /\bB_TT01\b/);
});

test('tags: batch create and sync from screens add tags', async (t) => {
  const { page } = await open(t, '/tags');
  await tagRow(page, 'TT01').waitFor();
  await page.click('[data-action="batch-create"]');
  await fillTag(page, { count: '3', name: 'TT10', desc: '1号温度', channel_id: 'sim-main' });
  await dlg(page).locator('[data-action="run-batch-create"]').click();
  await page.locator('.page-msg .msg').waitFor();
  assert.equal(await page.locator('.page-msg').textContent(), '已生成 3 个变量：TT10、TT11、TT12');
  for (const n of ['TT10', 'TT11', 'TT12']) await tagRow(page, n).waitFor();
  const before = (await tagNames(page)).length;

  await page.click('[data-action="sync-screens"]');
  await page.waitForFunction(() => /已从画面同步/.test(document.querySelector('.page-msg')?.textContent ?? ''));
  assert.equal(await page.locator('.page-msg').textContent(), `已从画面同步：新增 1 个变量，共 ${before + 1} 个`);
  await tagRow(page, 'FT09').waitFor();
  // A second run has nothing to add and says why.
  await page.click('[data-action="sync-screens"]');
  await page.waitForFunction(() => /没有需要新增/.test(document.querySelector('.page-msg')?.textContent ?? ''));
  assert.equal(await page.locator('.page-msg').textContent(), `已从画面同步：没有需要新增的变量（画面测点未绑定变量名，或绑定的变量已在点表中），共 ${before + 1} 个`);
});

test('screens: the deletion dialog shows the impact and cleans up on request', async (t) => {
  const { page, target } = await open(t, '/screens');
  const del = page.locator(`[data-delete-screen="${target.screenId}"]`);
  await del.waitFor();
  await del.click();
  await dlg(page).locator('.screen-impact').waitFor();
  const { body: impact } = await fetchJson(page, `/api/screens/${target.screenId}/delete-check`);
  assert.match(await dlg(page).locator('.screen-impact').textContent(),
    new RegExp(`含 ${impact.unit_count} 台设备、${impact.point_count} 个测点，绑定 ${impact.used_tag_count} 个变量`));
  for (const rule of impact.alarm_rules) assert.match(await dlg(page).locator('.screen-impact').textContent(), new RegExp(rule.name));
  await dlg(page).locator('[name="cleanup_related"]').check();
  await shot(page, 'screen-delete');
  await dlg(page).locator('[data-action="confirm-delete-screen"]').click();
  await page.locator('.page-msg .msg').waitFor();
  assert.match(await page.locator('.page-msg').textContent(), new RegExp(`清理报警规则 ${impact.alarm_rules.length} 条`));
  await del.waitFor({ state: 'detached' });
  // The real server takes a manual snapshot first and the message names it.
  if (!target.fixture) assert.match(await page.locator('.page-msg').textContent(), /，删除前已备份为 project-\d{8}-\d{6}-manual(-\d+)?\.vexa\.zip/);
  if (target.fixture) assert.ok(target.fixture.calls.some((c) => c.method === 'DELETE' && c.path === `/api/screens/${target.screenId}?cleanup_related=true`));
});

test('screens: the deletion message names the snapshot taken first, or says that none could be made', async (t) => {
  if (!onRealServer) return t.skip('needs the real server and its backup folder');
  const cases = [
    { name: 'a folder', dir: (data) => path.join(data, 'snapshots'), says: /^画面「[^」]+」已删除，删除前已备份为 (project-\d{8}-\d{6}-manual(-\d+)?\.vexa\.zip)$/ },
    // A regular file where the folder should be: no snapshot, also for root.
    { name: 'a regular file', dir: (data) => path.join(data, 'project', 'tags.json'), says: /^画面「[^」]+」已删除（未能生成删除前备份）$/ },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const { page, target } = await open(st, '/screens');
      const dir = c.dir(target.dataDir);
      fs.writeFileSync(path.join(target.dataDir, 'backup.json'), JSON.stringify({ dir }));
      const del = page.locator(`[data-delete-screen="${target.screenId}"]`);
      await del.click();
      await dlg(page).locator('.screen-impact').waitFor();
      await dlg(page).locator('[data-action="confirm-delete-screen"]').click();
      await page.locator('.page-msg .msg').waitFor();
      const message = await page.locator('.page-msg').textContent();
      const said = message.match(c.says);
      assert.ok(said, message);
      await del.waitFor({ state: 'detached' });
      if (said[1]) assert.ok(fs.existsSync(path.join(dir, said[1])), `${said[1]} is not in ${dir}`);
    });
  }
});

test('channels: a driver protocol builds its form from the declared parameters', async (t) => {
  const { page } = await open(t, '/settings', { plugins: ['modbus-drv'] });
  await page.locator('tr[data-channel="sim-main"]').waitFor();
  await page.click('[data-action="new-channel"]');
  const { body: view } = await fetchJson(page, '/api/channels');
  const driver = view.protocols.find((p) => p.kind === 'plugin_driver');
  await dlg(page).locator('[name="protocol"]').selectOption(`plugin_driver:${driver.plugin_id}:${driver.protocol}`);
  // One input per declared parameter, of its type, with its default.
  const kinds = await dlg(page).locator('[data-param]').evaluateAll((els) => els.map((e) => [e.dataset.param, e.tagName, e.type, e.type === 'checkbox' ? e.checked : e.value]));
  assert.deepEqual(kinds, [['host', 'INPUT', 'text', ''], ['port', 'INPUT', 'number', '502'], ['framing', 'SELECT', 'select-one', 'tcp'], ['keepalive', 'INPUT', 'checkbox', false]]);
  assert.match(await dlg(page).locator('.addr-rule').textContent(), /保持寄存器 40001 起（必填）/);
  await dlg(page).locator('[name="id"]').fill('plc-1');
  await dlg(page).locator('[data-action="save-channel"]').click();
  await dlg(page).locator('.error-box').waitFor();
  assert.equal(await dlg(page).locator('.err-msg').textContent(), '缺少必填连接参数「主机」(host)');
  await dlg(page).locator('[data-param="host"]').fill('10.0.0.5');
  await dlg(page).locator('[data-param="port"]').fill('1502');
  await dlg(page).locator('[data-param="framing"]').selectOption('rtu_over_tcp');
  await dlg(page).locator('[data-param="keepalive"]').check();
  await dlg(page).locator('[data-action="save-channel"]').click();
  await page.locator('tr[data-channel="plc-1"]').waitFor();
  const { body } = await fetchJson(page, '/api/channels');
  const made = body.channels.find((c) => c.id === 'plc-1');
  assert.deepEqual([made.kind, made.plugin_id, made.protocol], ['plugin_driver', driver.plugin_id, driver.protocol]);
  assert.deepEqual(made.params, { host: '10.0.0.5', port: 1502, framing: 'rtu_over_tcp', keepalive: true });
});

test('a dialog with unsaved input asks before the page is left', async (t) => {
  const { page } = await open(t, '/tags');
  await tagRow(page, 'TT01').waitFor();
  const asked = [];
  page.on('dialog', async (d) => {
    asked.push(d.type());
    await d.dismiss();
  });
  // An untouched dialog lets the page go; typed input makes it ask.
  await page.click('[data-action="new-tag"]');
  await page.reload();
  assert.deepEqual(asked, []);
  await tagRow(page, 'TT01').waitFor();
  await page.click('[data-action="new-tag"]');
  await fillTag(page, { name: 'TT77' });
  await page.evaluate(() => (window.__stayed = true));
  await page.reload({ timeout: 3000 }).catch(() => {});
  assert.deepEqual(asked, ['beforeunload']);
  assert.equal(await page.evaluate(() => window.__stayed), true, 'the page was left without asking');
  // Once closed, the dialog no longer holds the page.
  await dlg(page).locator('.dlg-x').click();
  await page.reload();
  assert.deepEqual(asked, ['beforeunload']);
});

// The history and OEE endpoints are the real server's; the fixture server has none.
const realOnly = onRealServer ? {} : { skip: 'the history and OEE pages run against the real server' };

test('history: the chart of the default tags, the window, the CSV export and the group editor', realOnly, async (t) => {
  const { page } = await open(t, '/history');
  const chart = page.locator('[data-card="trend"] .hist-chart');
  // The first query ran one collection pass; later cycles add samples.
  for (let i = 0; i < 20 && Number(await chart.getAttribute('data-points')) === 0; i++) {
    await page.waitForTimeout(500);
    await page.click('[data-action="query"]');
    await page.waitForFunction(() => !document.querySelector('[data-card="trend"] .card-result')?.textContent.includes('查询中'));
  }
  const { body } = await fetchJson(page, '/api/history/query');
  assert.deepEqual(body.series.map((s) => s.tag), ['PT01', 'TT01', 'TT01_F']);
  assert.equal(await chart.getAttribute('data-series'), String(body.series.length));
  assert.ok(Number(await chart.getAttribute('data-points')) > 0, 'no points drawn');
  assert.deepEqual(await page.locator('[data-picker] input[name="tag"]:checked').evaluateAll((els) => els.map((e) => e.value)), ['PT01', 'TT01', 'TT01_F']);
  assert.equal(await page.locator('.hist-stats tr[data-series]').count(), 3);
  assert.equal(await page.locator('[data-card="groups"] tr[data-group="grp_core_process"]').count(), 1);
  assert.doesNotMatch(await page.locator('.content').innerText(), /\bnull\b|undefined|NaN/);
  await shot(page, 'history');

  // Another window queries again over that window.
  const requery = page.waitForRequest((r) => r.url().includes('/api/history/query'));
  await page.locator('[name="window"]').selectOption('8');
  const asked = new URL((await requery).url());
  assert.equal(Number(asked.searchParams.get('end_ms')) - Number(asked.searchParams.get('start_ms')), 8 * 3600 * 1000);
  assert.equal(asked.searchParams.get('tags'), 'PT01,TT01,TT01_F');

  // Ticking one tag off queries the two others.
  await page.locator('[data-picker] [data-tag="TT01_F"] input').uncheck();
  await page.waitForFunction(() => document.querySelector('.hist-chart')?.dataset.series === '2');

  // The export opens the CSV download in a new window.
  const exported = page.context().waitForEvent('request', (r) => r.url().includes('/api/history/export'));
  await page.click('[data-action="export"]');
  const url = new URL((await exported).url());
  assert.equal(url.searchParams.get('max_points'), '2000');
  assert.equal(url.searchParams.get('tags'), 'PT01,TT01');
  const csv = await page.evaluate(async (u) => {
    const res = await fetch(u);
    return { type: res.headers.get('content-type'), disposition: res.headers.get('content-disposition'), bytes: [...new Uint8Array(await res.arrayBuffer())].slice(0, 3) };
  }, url.pathname + url.search);
  assert.deepEqual(csv, { type: 'text/csv; charset=utf-8', disposition: 'attachment; filename="vexa-history.csv"', bytes: [0xef, 0xbb, 0xbf] });

  // A group with interval 0 and retention 0 is refused with every problem;
  // corrected, it is saved with an id made of its name.
  await page.click('[data-action="new-group"]');
  await dlg(page).locator('[name="name"]').fill('Line 1');
  await dlg(page).locator('[name="interval_sec"]').fill('0');
  await dlg(page).locator('[name="retention_days"]').fill('0');
  await dlg(page).locator('[data-tag="TT02"] input').check();
  await dlg(page).locator('[data-action="save-group"]').click();
  const refusal = dlg(page).locator('.error-box');
  await refusal.waitFor();
  assert.equal(await refusal.locator('.err-msg').textContent(), '定时记录间隔需在 1 秒至 86400 秒之间');
  assert.deepEqual(await refusal.locator('.err-details li').allTextContents(), ['历史保留天数需在 1 天至 3650 天之间']);
  await shot(page, 'history-group-refused');
  await dlg(page).locator('[name="interval_sec"]').fill('60');
  await dlg(page).locator('[name="retention_days"]').fill('30');
  await dlg(page).locator('[data-action="save-group"]').click();
  await page.locator('[data-card="groups"] tr[data-group="grp_line1"]').waitFor();
  assert.equal(await dlg(page).count(), 0);
  const config = await fetchJson(page, '/api/history/config');
  assert.deepEqual(config.body.groups.find((g) => g.id === 'grp_line1').tags, ['TT02']);

  // The purge answers with the storage figures.
  await page.click('[data-action="purge"]');
  await page.locator('[data-card="storage"] .msg').waitFor();
  assert.equal(await page.locator('[data-card="storage"] .msg').textContent(), '已清理 0 个日文件');
  assert.equal(await page.locator('[data-card="storage"] [data-key="day_files"]').textContent(), '1');
});

const unitKeys = seed.screen.units.map((u) => `${seed.screen.id}/${u.id}`);

// Waits until the summary answered for the current choices.
async function summaryShown(page) {
  await page.waitForFunction(() => !document.querySelector('[data-card="filters"] .card-result')?.textContent.includes('查询中'));
  await page.locator('[data-card="filters"] [data-range]').waitFor();
}

// The OEE settings start without equipment, so that seeding adds the units of the screen.
test('oee: seeding fills the report and its trend; the editor shows every refusal of the server', realOnly, async (t) => {
  const { page } = await open(t, '/oee', { files: { 'project/oee.json': '{"equipments":[]}\n' } });
  await summaryShown(page);
  const chart = page.locator('[data-card="trend"] .oee-chart');
  assert.equal(await chart.getAttribute('data-points'), '7');
  assert.equal(await page.locator('[data-card="equipments"] tr[data-equipment]').count(), 0);
  assert.deepEqual(await page.locator('[name="shift_id"] option').allTextContents(), ['全天汇总', '白班（08:00–20:00）', '夜班（20:00–08:00）']);
  assert.deepEqual(await page.locator('[name="screen_id"] option').allTextContents(), ['全部画面', `${seed.screen.title}（0 台）`]);

  // Seeding adds one equipment per unit of the screen; the report lists them.
  await page.click('[data-action="seed"]');
  const seeded = page.locator('[data-result="equipments"] .msg');
  await seeded.waitFor();
  assert.equal(await seeded.textContent(), `已从画面新增 ${unitKeys.length} 台设备，共 ${unitKeys.length} 台`);
  await page.locator('[data-card="equipments"] tr[data-equipment]').nth(unitKeys.length - 1).waitFor();
  assert.deepEqual(await page.locator('[data-card="equipments"] tr[data-equipment]').evaluateAll((rows) => rows.map((r) => r.dataset.equipment)), unitKeys);
  assert.deepEqual(await page.locator('[data-card="config"] tr[data-config-equipment]').evaluateAll((rows) => rows.map((r) => r.dataset.configEquipment)), unitKeys);
  assert.equal(await chart.getAttribute('data-points'), '7');
  assert.equal((await chart.getAttribute('data-dates')).split(',').length, 7);
  assert.equal(await page.locator('[data-card="overview"] [data-stat="equipment_count"] .stat-value').textContent(), String(unitKeys.length));
  assert.deepEqual(await page.locator('[name="screen_id"] option').allTextContents(), ['全部画面', `${seed.screen.title}（${unitKeys.length} 台）`]);
  assert.doesNotMatch(await page.locator('.content').innerText(), /\bnull\b|undefined|NaN/);
  await shot(page, 'oee');

  // Seeding again finds every unit configured.
  await page.click('[data-action="seed"]');
  await page.waitForFunction(() => document.querySelector('[data-result="equipments"] .msg')?.textContent.includes('新增 0 台'));
  assert.equal(await seeded.textContent(), `已从画面新增 0 台设备，共 ${unitKeys.length} 台`);

  // An equipment on a unit that is configured already is refused with the
  // server's message; on another screen it is saved under its key, and that
  // screen, which the project lacks, is offered as deleted.
  await page.click('[data-action="new-equipment"]');
  await dlg(page).locator('[name="screen_id"]').fill(` ${seed.screen.id}`);
  await dlg(page).locator('[name="unit_id"]').fill(seed.screen.units[0].id);
  await dlg(page).locator('[name="device_name"]').fill('重复设备');
  await dlg(page).locator('[name="run_tag"]').selectOption('TT01');
  await dlg(page).locator('[data-action="save-equipment"]').click();
  const refusal = dlg(page).locator('.error-box');
  await refusal.waitFor();
  assert.equal(await refusal.locator('.err-msg').textContent(), `设备配置重复：${unitKeys[0]}`);
  await shot(page, 'oee-duplicate-refused');
  await dlg(page).locator('[name="screen_id"]').fill('old');
  await dlg(page).locator('[name="unit_id"]').fill('u1 ');
  await dlg(page).locator('[data-action="save-equipment"]').click();
  await page.locator('[data-card="config"] tr[data-config-equipment="old/u1"]').waitFor();
  assert.equal(await dlg(page).count(), 0);
  await page.waitForFunction(() => document.querySelector('[name="screen_id"] option[data-deleted]'));
  assert.equal(await page.locator('[name="screen_id"] option[data-deleted]').textContent(), 'old · 画面已删除（1 台）');
  const { config } = await page.evaluate(() => fetch('/api/oee/config').then((r) => r.json()));
  assert.deepEqual(config.equipments.map((e) => [e.id, e.run_tag ?? null]), [...unitKeys.map((k) => [k, null]), ['old/u1', 'TT01']]);

  // The report of one screen: its rows only.
  await page.locator('[name="screen_id"]').selectOption('old');
  await page.waitForFunction(() => document.querySelectorAll('[data-card="equipments"] tr[data-equipment]').length === 1);
  assert.equal(await page.locator('[data-card="equipments"] tr[data-equipment]').getAttribute('data-equipment'), 'old/u1');

  // No shift and a retention of 6 days: both problems, nothing saved.
  const remove = page.locator('[data-action="remove-shift"]');
  while (await remove.count()) await remove.first().click();
  await page.locator('[name="retention_days"]').fill('6');
  await page.click('[data-action="save-shifts"]');
  const shifts = page.locator('[data-result="shifts"] .error-box');
  await shifts.waitFor();
  assert.equal(await shifts.locator('.err-msg').textContent(), '至少需要配置 1 个班次');
  assert.deepEqual(await shifts.locator('.err-details li').allTextContents(), ['设备状态统计保留天数需在 7 至 3650 天之间']);
  const kept = await page.evaluate(() => fetch('/api/oee/config').then((r) => r.json()));
  assert.equal(kept.config.shifts.length, 2);
  assert.equal(kept.config.retention_days, 180);
});
