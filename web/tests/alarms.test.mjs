// The alarm page in the browser against the real server: rules made in the
// page raise alarms that are acknowledged, shelved and brought back; the
// rule editor shows every message of a refused rule; a status binding
// changes the device's current status. Each test starts its own server
// from the seed project with two internal tags of fixed values and no
// alarm rules. Needs VEXA_WEB_PAGES_TARGET=orvanta.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { artifactDir } from './target.mjs';
import { launchBrowser } from './browser.mjs';
import { onRealServer, startPagesTarget } from './pagesTarget.mjs';
import * as seed from './fixture/seed.mjs';

const skip = !onRealServer && 'the alarm engine runs only in the real server (VEXA_WEB_PAGES_TARGET=orvanta)';

// LT01 stays at 85 % and RUN01 at 2: rules on them raise, or do not, at once.
const internal = (name, desc, dataType, unit, value) => ({
  name, desc, group: '储罐', kind: 'internal', data_type: dataType, access: 'read_write', unit, scale: 1, offset: 0,
  channel_id: '', device: '', address: '', poll_interval_ms: 1000, collect_mode: 'auto', expression: '', initial_value: value,
});
const TAGS = [...seed.tags, internal('LT01', '储罐液位', 'float', '%', 85), internal('RUN01', '泵运行信号', 'int', '', 2)];
const FILES = { 'project/tags.json': `${JSON.stringify(TAGS, null, 2)}\n`, 'project/alarms.json': '[]\n' };

let browser;
before(async () => {
  if (!skip) browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function open(t, route = '/alarms') {
  const target = await startPagesTarget({ files: FILES });
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  // What the page sent: method, path and body of every alarm call.
  const sent = [];
  page.on('request', (r) => {
    const url = new URL(r.url());
    if (r.method() !== 'GET' && url.pathname.startsWith('/api/alarms/')) sent.push({ method: r.method(), path: url.pathname, body: r.postData() === null ? null : JSON.parse(r.postData()) });
  });
  t.after(async () => {
    await page.close();
    await target.close();
    assert.deepEqual(errors, [], 'errors thrown in the page');
  });
  await page.goto(`${target.baseUrl}${route}`);
  return { page, target, sent };
}

const fetchJson = (page, url, init) => page.evaluate(async ([u, i]) => {
  const res = await fetch(u, i);
  return { status: res.status, body: await res.json() };
}, [url, init]);
const postJson = (page, url, body, method = 'POST') => fetchJson(page, url, { method, headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
const shot = (page, name) => page.screenshot({ path: path.join(artifactDir(), `${name}.png`), fullPage: true });
const dlg = (page) => page.locator('.dlg');
const card = (page, key) => page.locator(`[data-card="${key}"]`);
const statValue = (page, key) => page.locator(`[data-stat="${key}"] .stat-value`).textContent();
const LOCAL_TIME = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/;

async function fillRule(page, values) {
  for (const [name, value] of Object.entries(values)) {
    const el = dlg(page).locator(`[name="${name}"]`);
    if ((await el.evaluate((e) => e.tagName)) === 'SELECT') await el.selectOption(value);
    else await el.fill(value);
  }
}

async function pageLoaded(page) {
  await card(page, 'rules').locator('p, table').first().waitFor();
  await page.waitForFunction(() => ![...document.querySelectorAll('.alarms-page .muted')].some((e) => e.textContent === '加载中…'));
}

test('a rule made in the page raises an alarm that is acknowledged, shelved for 15 minutes and brought back', { skip }, async (t) => {
  const { page, sent } = await open(t);
  await pageLoaded(page);
  assert.equal(await card(page, 'active').locator('.muted').textContent(), '当前没有活动报警');
  // A second alarm of another severity, made through the API.
  const other = await postJson(page, '/api/alarms/rules', { id: 'run-odd', name: '泵运行信号异常', tag: 'RUN01', condition: 'high', threshold: 1, severity: 'medium' });
  assert.equal(other.status, 201);

  await page.click('[data-action="new-rule"]');
  assert.equal(await dlg(page).locator('[name="id"]').inputValue(), '');
  await fillRule(page, { name: '储罐液位高', tag: 'LT01', condition: 'high', threshold: '80', severity: 'critical' });
  await dlg(page).locator('[data-action="save-rule"]').click();
  await dlg(page).waitFor({ state: 'detached' });
  assert.deepEqual([sent.at(-1).path, sent.at(-1).body.tag, sent.at(-1).body.id], ['/api/alarms/rules', 'LT01', '']);
  const ruleId = 'alm_lt01_hi';
  await card(page, 'rules').locator(`tr[data-rule-id="${ruleId}"]`).waitFor();
  assert.equal(await page.locator('.page-msg').textContent(), `报警规则「储罐液位高」已创建（${ruleId}）`);

  // The alarm is in the active list, critical first, with the counts.
  const row = card(page, 'active').locator(`tr[data-rule="${ruleId}"]`);
  await row.waitFor();
  let { body: view } = await fetchJson(page, '/api/alarms/active');
  assert.deepEqual(view.alarms.map((a) => a.rule_id), [ruleId, 'run-odd']);
  const alarm = view.alarms[0];
  assert.deepEqual(await card(page, 'active').locator('tr[data-alarm]').evaluateAll((rs) => rs.map((r) => r.dataset.alarm)), view.alarms.map((a) => a.id));
  assert.equal(await row.locator('[data-severity]').textContent(), '紧急');
  assert.equal(await row.getAttribute('class'), 'sev-row sev-critical');
  assert.match(await row.textContent(), /85 %/);
  await page.waitForFunction(() => document.querySelector('[data-stat="active"] .stat-value')?.textContent === '2');
  assert.deepEqual(await Promise.all(['active', 'unacked', 'critical', 'high', 'medium', 'low', 'shelved', 'rule_total'].map((k) => statValue(page, k))),
    ['2', '2', '1', '0', '1', '0', '0', '2']);

  // The overview's alarm card lists the same alarms.
  await page.click('nav a[href="/overview"]');
  await page.locator(`.overview-alarms li[data-alarm="${alarm.id}"]`).waitFor();
  assert.deepEqual(await page.locator('.overview-alarms li').evaluateAll((ls) => ls.map((l) => l.dataset.alarm)), view.alarms.map((a) => a.id));
  assert.match(await page.locator(`.overview-alarms li[data-alarm="${alarm.id}"]`).textContent(), /储罐液位高/);
  await page.click('nav a[href="/alarms"]');
  await row.waitFor();

  // Acknowledging one alarm by its id shows who and when.
  await row.locator('[data-action="ack-alarm"]').click();
  assert.equal(await dlg(page).locator('[name="ack_by"]').inputValue(), '值班员');
  await fillRule(page, { ack_by: '张工', note: '已通知现场' });
  await dlg(page).locator('[data-action="confirm-ack"]').click();
  await row.locator('[data-ack="yes"]').waitFor();
  assert.deepEqual(sent.at(-1), { method: 'POST', path: `/api/alarms/${encodeURIComponent(alarm.id)}/ack`, body: { ack_by: '张工', note: '已通知现场' } });
  ({ body: view } = await fetchJson(page, '/api/alarms/active'));
  const acked = view.alarms.find((a) => a.id === alarm.id);
  assert.equal(await row.locator('[data-ack-by]').textContent(), '张工');
  assert.equal(await row.locator('[data-ack-at]').textContent(), acked.ack_at);
  assert.match(acked.ack_at, LOCAL_TIME);
  assert.equal(await row.locator('[data-action="ack-alarm"]').count(), 0);
  assert.equal(await statValue(page, 'unacked'), '1');
  await shot(page, 'alarms-active');

  // Shelving: 60 minutes preselected; a duration out of range is refused in
  // the page; 15 minutes moves the rule under the shelves.
  await row.locator('[data-action="shelve-alarm"]').click();
  const minutes = dlg(page).locator('[name="duration_min"]');
  assert.equal(await minutes.inputValue(), '60');
  assert.equal(await dlg(page).locator('[data-minutes].active').getAttribute('data-minutes'), '60');
  assert.deepEqual(await dlg(page).locator('[data-minutes]').evaluateAll((bs) => bs.map((b) => Number(b.dataset.minutes))), [15, 60, 240, 1440]);
  assert.deepEqual([await minutes.getAttribute('min'), await minutes.getAttribute('max')], ['1', '10080']);
  assert.equal(await dlg(page).locator('[name="shelved_by"]').inputValue(), '值班员');
  const before = sent.length;
  for (const bad of ['0', '10081', '']) {
    await minutes.fill(bad);
    await dlg(page).locator('[data-action="confirm-shelve"]').click();
    assert.equal(await dlg(page).locator('.err-msg').textContent(), '屏蔽时长需在 1 分钟至 7 天（10080 分钟）之间', bad);
  }
  assert.equal(sent.length, before, 'a refused duration was sent');
  await dlg(page).locator('[data-minutes="15"]').click();
  assert.equal(await minutes.inputValue(), '15');
  await fillRule(page, { reason: '检修液位计' });
  const shelvedAt = Date.now();
  await dlg(page).locator('[data-action="confirm-shelve"]').click();
  const shelve = card(page, 'shelves').locator(`tr[data-shelve="${ruleId}"]`);
  await shelve.waitFor();
  assert.deepEqual(sent.at(-1), { method: 'POST', path: `/api/alarms/rules/${ruleId}/shelve`, body: { duration_min: 15, shelved_by: '值班员', reason: '检修液位计' } });
  await row.waitFor({ state: 'detached' });
  ({ body: view } = await fetchJson(page, '/api/alarms/active'));
  assert.deepEqual(view.shelves.map((s) => s.rule_id), [ruleId]);
  const left = view.shelves[0].expires_at_ms - shelvedAt;
  assert.ok(left > 14 * 60000 && left <= 15 * 60000 + 5000, `${left} ms left`);
  assert.match(await shelve.textContent(), new RegExp(`值班员.*检修液位计.*${view.shelves[0].expires_at}`));
  assert.equal(await statValue(page, 'shelved'), '1');
  const ruleRow = card(page, 'rules').locator(`tr[data-rule-id="${ruleId}"]`);
  assert.match(await ruleRow.locator('[data-shelved]').textContent(), /^屏蔽至 /);
  assert.deepEqual(await ruleRow.locator('[data-action]').evaluateAll((bs) => bs.map((b) => b.dataset.action)), ['edit-rule', 'end-shelve', 'delete-rule']);
  // The shelved alarm went to the history, with its acknowledgement.
  const past = card(page, 'history').locator(`tr[data-history="${alarm.id}"]`);
  await past.waitFor();
  assert.equal(await past.locator('[data-reason]').textContent(), '屏蔽');
  assert.equal(await past.locator('[data-ack-by]').textContent(), '张工');
  assert.match(await past.locator('[data-duration]').textContent(), /^\d+ 秒$/);

  // Ending the shelve brings the alarm back, unacknowledged.
  await shelve.locator('[data-action="end-shelve"]').click();
  await shelve.waitFor({ state: 'detached' });
  assert.deepEqual(sent.at(-1), { method: 'DELETE', path: `/api/alarms/rules/${ruleId}/shelve`, body: null });
  await row.waitFor();
  assert.equal(await row.locator('[data-ack="no"]').count(), 1);
  assert.notEqual(await row.getAttribute('data-alarm'), alarm.id);
  assert.equal(await card(page, 'shelves').locator('.muted').textContent(), '没有生效中的屏蔽');
  await ruleRow.locator('[data-action="shelve-rule"]').waitFor();

  // Acknowledging everything sends its body too.
  await page.click('[data-action="ack-all"]');
  await dlg(page).locator('[data-action="confirm-ack"]').click();
  await page.waitForFunction(() => document.querySelector('.page-msg')?.textContent === '已确认 2 条报警');
  assert.deepEqual(sent.at(-1), { method: 'POST', path: '/api/alarms/ack-all', body: { ack_by: '值班员', note: '' } });
  assert.equal(await card(page, 'active').locator('[data-ack="no"]').count(), 0);
});

test('the rule editor: every message of a refused rule, ids encoded in paths, edit, delete and seeding', { skip }, async (t) => {
  const { page, sent } = await open(t);
  await pageLoaded(page);

  // A rule on a tag the table lacks, with a negative deadband.
  await page.click('[data-action="new-rule"]');
  await fillRule(page, { name: '未知变量', tag: 'NOPE99', threshold: '1', deadband: '-1' });
  await dlg(page).locator('[data-action="save-rule"]').click();
  await dlg(page).locator('.err-details').waitFor();
  const body = sent.at(-1).body;
  const refused = await postJson(page, '/api/alarms/rules', body);
  assert.equal(refused.status, 400);
  assert.deepEqual(refused.body.details, ['监控变量「NOPE99」不在点表中，请先在点表页创建', '恢复回差必须为大于等于 0 的有效数字']);
  assert.equal(await dlg(page).locator('.err-msg').textContent(), refused.body.error);
  assert.deepEqual(await dlg(page).locator('.err-details li').allTextContents(), refused.body.details.slice(1));
  // Every member of the record is sent.
  assert.deepEqual(Object.keys(body).sort(), ['condition', 'deadband', 'delay_sec', 'device_name', 'enabled', 'group', 'id', 'message', 'name',
    'notify_after_min', 'notify_cooldown_min', 'severity', 'snapshot_tags', 'suppress_statuses', 'tag', 'threshold']);
  const { body: listing } = await fetchJson(page, '/api/alarms/rules');
  assert.deepEqual([...body.suppress_statuses].sort(), [...listing.default_suppress_statuses].sort());
  assert.deepEqual(listing.rules, []);
  await shot(page, 'alarm-rule-editor');

  // An id with a space, a hash and Chinese reaches its rule in every path.
  const id = '液位 #1';
  await fillRule(page, { id, name: '液位偏低', tag: 'LT01', condition: 'low', threshold: '10', deadband: '0.5' });
  await dlg(page).locator('[data-action="save-rule"]').click();
  await dlg(page).waitFor({ state: 'detached' });
  const ruleRow = card(page, 'rules').locator(`tr[data-rule-id="${id}"]`);
  await ruleRow.waitFor();
  assert.equal(await card(page, 'active').locator('tr[data-alarm]').count(), 0, 'LT01 is not below 10');

  await ruleRow.locator('[data-action="edit-rule"]').click();
  assert.equal(await dlg(page).locator('[name="id"]').isDisabled(), true);
  assert.equal(await dlg(page).locator('[name="deadband"]').inputValue(), '0.5');
  await fillRule(page, { name: '液位过低', severity: 'high', device: `${seed.screen.id}/boiler-1` });
  await dlg(page).locator('[data-action="save-rule"]').click();
  await dlg(page).waitFor({ state: 'detached' });
  assert.equal(sent.at(-1).method, 'PUT');
  assert.equal(sent.at(-1).path, `/api/alarms/rules/${encodeURIComponent(id)}`);
  await page.waitForFunction((i) => [...document.querySelectorAll('[data-card="rules"] tr[data-rule-id]')].find((r) => r.dataset.ruleId === i)?.textContent.includes('液位过低'), id);
  let { body: rules } = await fetchJson(page, '/api/alarms/rules');
  const edited = rules.rules.find((r) => r.id === id);
  assert.deepEqual([edited.name, edited.severity, edited.device_screen_id, edited.device_unit_id, edited.device_name, edited.deadband],
    ['液位过低', 'high', seed.screen.id, 'boiler-1', '燃气锅炉', 0.5]);
  assert.match(await ruleRow.textContent(), /燃气锅炉/);

  await ruleRow.locator('[data-action="delete-rule"]').click();
  await dlg(page).locator('[data-action="confirm-delete-rule"]').click();
  await ruleRow.waitFor({ state: 'detached' });
  assert.deepEqual(sent.at(-1), { method: 'DELETE', path: `/api/alarms/rules/${encodeURIComponent(id)}`, body: null });
  assert.equal(await page.locator('.page-msg').textContent(), '报警规则「液位过低」已删除');

  // Seeding adds the high-limit rule of TT01 once.
  await page.click('[data-action="seed-rules"]');
  await page.waitForFunction(() => /默认规则/.test(document.querySelector('.page-msg')?.textContent ?? ''));
  ({ body: rules } = await fetchJson(page, '/api/alarms/rules'));
  assert.deepEqual(rules.rules.map((r) => r.tag), ['TT01']);
  assert.equal(await page.locator('.page-msg').textContent(), '已按点表上下限生成 1 条默认规则，共 1 条');
  await card(page, 'rules').locator(`tr[data-rule-id="${rules.rules[0].id}"]`).waitFor();
  await page.click('[data-action="seed-rules"]');
  await page.waitForFunction(() => document.querySelector('.page-msg')?.textContent === '没有需要生成的默认规则，共 1 条');
});

test('binding a unit\'s status tag through a value map changes its current status in the device list', { skip }, async (t) => {
  const { page, sent } = await open(t);
  await pageLoaded(page);
  // The boiler runs; the pump is offline, its one point being on the unreachable gateway.
  const key = `${seed.screen.id}/boiler-1`;
  const device = card(page, 'devices').locator(`tr[data-device="${key}"]`);
  await device.waitFor();
  const { body: before } = await fetchJson(page, '/api/alarms/devices');
  assert.deepEqual(await card(page, 'devices').locator('tr[data-device]').evaluateAll((rs) => rs.map((r) => r.dataset.device)), before.devices.map((d) => d.key));
  const was = before.devices.find((d) => d.key === key);
  assert.notEqual(was.current_status, 'fault');
  assert.equal(await device.locator('[data-current-status]').getAttribute('data-current-status'), was.current_status);

  await device.locator('[data-action="bind-status"]').click();
  assert.equal(await dlg(page).locator('[name="unit"]').inputValue(), key);
  const tagChoices = await dlg(page).locator('[name="status_tag"] option').evaluateAll((os) => os.map((o) => o.value));
  const { body: tagList } = await fetchJson(page, '/api/tags');
  assert.deepEqual(tagChoices, ['', ...tagList.tags.map((x) => x.name)]);
  assert.deepEqual([...tagChoices].sort(), ['', ...TAGS.map((x) => x.name)].sort());
  await dlg(page).locator('[name="status_tag"]').selectOption('RUN01');
  // At most 32 rows of the value map.
  const add = dlg(page).locator('[data-action="add-map-row"]');
  for (let i = 0; i < 32; i += 1) await add.click();
  assert.equal(await dlg(page).locator('[data-map-row]').count(), 32);
  assert.equal(await add.isDisabled(), true);
  while ((await dlg(page).locator('[data-map-row]').count()) > 2) await dlg(page).locator('[data-action="remove-map-row"]').last().click();
  assert.equal(await add.isDisabled(), false);
  const rows = dlg(page).locator('[data-map-row]');
  await rows.nth(0).locator('[name="map_key"]').fill('2');
  await rows.nth(0).locator('[name="map_word"]').selectOption('fault');
  await rows.nth(1).locator('[name="map_key"]').fill('0');
  await rows.nth(1).locator('[name="map_word"]').selectOption('stop');
  await dlg(page).locator('[data-action="save-binding"]').click();
  await dlg(page).waitFor({ state: 'detached' });
  assert.deepEqual(sent.at(-1), { method: 'PUT', path: `/api/alarms/devices/${seed.screen.id}/boiler-1/status`, body: { status_tag: 'RUN01', status_map: { 2: 'fault', 0: 'stop' } } });

  // Without the map RUN01 = 2 would mean "run": the map makes it a fault.
  await page.waitForFunction((k) => document.querySelector(`[data-device="${k}"] [data-current-status]`)?.dataset.currentStatus === 'fault', key);
  assert.equal(await device.locator('[data-configured-status]').getAttribute('data-configured-status'), 'run');
  assert.equal(await device.locator('[data-status-tag]').textContent(), 'RUN01');
  assert.match(await device.textContent(), /0 → 停止，2 → 故障/);
  assert.equal(await page.locator('.page-msg').textContent(), '「燃气锅炉」的运行状态绑定已保存，当前状态：故障');
  const { body: after } = await fetchJson(page, '/api/alarms/devices');
  assert.deepEqual(after.devices.find((d) => d.key === key), { ...was, current_status: 'fault', status_tag: 'RUN01', status_map: { 0: 'stop', 2: 'fault' } });

  // A refused binding stays in the dialog with the server's message.
  await device.locator('[data-action="bind-status"]').click();
  assert.deepEqual(await dlg(page).locator('[data-map-row] [name="map_key"]').evaluateAll((is) => is.map((i) => i.value)), ['0', '2']);
  await dlg(page).locator('[data-action="add-map-row"]').click();
  await dlg(page).locator('[data-map-row] [name="map_key"]').last().fill('x'.repeat(33));
  await dlg(page).locator('[data-action="save-binding"]').click();
  await dlg(page).locator('.err-msg').waitFor();
  assert.equal(await dlg(page).locator('.err-msg').textContent(), `状态值「${'x'.repeat(33)}」太长（最多 32 个字符）`);
});

test('an alarm rules file that cannot be read shows the banner while the last rules run on', { skip }, async (t) => {
  const { page, target } = await open(t);
  await pageLoaded(page);
  assert.equal(await page.locator('.rules-error').isHidden(), true);
  fs.writeFileSync(path.join(target.dataDir, 'project', 'alarms.json'), '[{"id": ');
  const banner = page.locator('.rules-error');
  await banner.waitFor({ state: 'visible', timeout: 20000 });
  const { body: view } = await fetchJson(page, '/api/alarms/active');
  assert.equal(await banner.textContent(), `报警规则文件有误，仍按上次读到的规则运行：${view.rules_error}`);
  // A good file again: the banner goes.
  fs.writeFileSync(path.join(target.dataDir, 'project', 'alarms.json'), '[]\n');
  await banner.waitFor({ state: 'hidden', timeout: 20000 });
});
