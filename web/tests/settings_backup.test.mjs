// The backup and migration section of the settings page against real
// servers: the backup settings and a manual backup, the export download,
// an import with its change report and the restore of the snapshot it left,
// a push to a second server with its report, apply and undo, and what a
// viewer on another machine is left with. Skipped without VEXA_ORVANTA_BIN.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { artifactDir } from './target.mjs';
import { launchBrowser, watchedPage } from './browser.mjs';
import { orvantaBin, makeDataRoot, startOrvanta, until } from './orvanta.mjs';

const skip = !orvantaBin && 'VEXA_ORVANTA_BIN is not set';

// The entry names of a zip file in their stored order, read by Python's
// zipfile (an independent reader).
function zipEntries(file) {
  const script = 'import sys, zipfile; print("\\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))';
  return execFileSync('python3', ['-c', script, file], { encoding: 'utf8' }).split('\n').filter(Boolean);
}

const HOST = 'plant-hmi.test';
const WAIT = 30000;

const tag = (name) => ({
  name, desc: '测试变量', group: '测试', kind: 'internal', data_type: 'float', access: 'read_write', unit: '', scale: 1, offset: 0,
  channel_id: '', device: '', address: '', poll_interval_ms: 1000, collect_mode: 'auto', expression: '', initial_value: 1,
});
const project = (names) => ({
  'project/tags.json': `${JSON.stringify(names.map(tag), null, 2)}\n`, 'project/alarms.json': '[]\n', 'project/history.json': '[]\n',
});

async function call(server, p, init = {}) {
  const res = await fetch(`${server.baseUrl}${p}`, {
    ...init, headers: init.body ? { 'content-type': 'application/json' } : {}, body: init.body ? JSON.stringify(init.body) : undefined,
  });
  const body = await res.json();
  assert.ok(res.ok, `${p}: ${res.status} ${JSON.stringify(body)}`);
  return body;
}
const tagNames = async (server) => (await call(server, '/api/tags')).tags.map((t) => t.name).sort();

// Polls `read` until it gives `want` (the same JSON) or the wait ends.
const untilEqual = (read, want, what) => until(read, (got) => JSON.stringify(got) === JSON.stringify(want), what);

const report = (page) => page.locator('[data-dialog="import-report"]');
const changeRow = (page, key) => report(page).locator(`[data-change="${key}"]`);

// The row of section `key` of the open report: counts and listed names.
async function reportRow(page, key) {
  const row = changeRow(page, key);
  await row.waitFor({ timeout: WAIT });
  const names = async (kind) => {
    const list = row.locator(`[data-list="${kind}"]`);
    return (await list.getAttribute('data-count')) === '0' ? [] : (await list.locator('.names').textContent()).split('、');
  };
  return {
    before: Number(await row.locator('[data-before]').textContent()),
    after: Number(await row.locator('[data-after]').textContent()),
    added: await names('added'),
    removed: await names('removed'),
  };
}

async function openSettings(page, base) {
  await page.goto(`${base}/settings`);
  await page.locator('[data-card="backup"] [data-snapshots]').waitFor({ timeout: WAIT });
}

let browser;
before(async () => {
  if (!skip) browser = await launchBrowser({ args: [`--host-resolver-rules=MAP ${HOST} 127.0.0.1`] });
});
after(async () => {
  await browser?.close();
});

test('backup settings are saved, refused with the reason, and a manual backup joins the list; the export downloads a zip', { skip }, async (t) => {
  const data = makeDataRoot(project(['T1', 'T2']));
  const a = await startOrvanta(data.root);
  t.after(async () => {
    await a.stop();
    data.remove();
  });
  const page = await watchedPage(browser, t);
  await openSettings(page, a.baseUrl);
  const card = page.locator('[data-card="backup"]');
  assert.equal(await card.locator('[data-not-built]').count(), 0);

  const fill = async ({ enabled, time, keep }) => {
    await card.locator('input[name="backup-enabled"]').setChecked(enabled);
    await card.locator('input[name="backup-time"]').fill(time);
    await card.locator('input[name="backup-keep"]').fill(keep);
    await card.locator('[data-action="backup-save"]').click();
  };
  // Refusals leave the stored settings as they were.
  const stored = (await call(a, '/api/backup/status')).settings;
  const refusals = [
    ['hour out of range', { enabled: false, time: '25:30', keep: '5' }, '备份时间格式应为'],
    ['keep not a count', { enabled: false, time: '03:30', keep: '-1' }, '保留份数'],
  ];
  for (const [name, values, words] of refusals) {
    await fill(values);
    await card.locator('.backup-settings .error-box').filter({ hasText: words }).waitFor({ timeout: WAIT });
    const now = (await call(a, '/api/backup/status')).settings;
    assert.deepEqual([now.enabled, now.time, now.keep], [stored.enabled, stored.time, stored.keep], name);
  }
  await fill({ enabled: false, time: '03:30', keep: '5' });
  await card.locator('[data-backup-result]').filter({ hasText: '备份设置已保存' }).waitFor({ timeout: WAIT });
  const saved = (await call(a, '/api/backup/status')).settings;
  assert.deepEqual([saved.enabled, saved.time, saved.keep], [false, '03:30', 5]);
  assert.equal(await card.locator('input[name="backup-time"]').inputValue(), '03:30');

  await card.locator('[data-action="backup-run"]').click();
  await card.locator('[data-backup-result]').filter({ hasText: '已备份：' }).waitFor({ timeout: WAIT });
  const file = (await card.locator('[data-backup-result]').textContent()).split('已备份：')[1].trim();
  const row = card.locator(`[data-snapshot="${file}"]`);
  await row.waitFor({ timeout: WAIT });
  assert.match(await row.textContent(), /手动/);
  assert.match(await row.locator('[data-summary]').textContent(), /点表变量 2/);
  assert.equal(await card.locator('.backup-last [data-field="file"]').textContent(), file);

  // Both links save under the server's name; what tells them apart is the
  // content: only the one asked with the databases carries data entries.
  for (const withData of ['0', '1']) {
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: WAIT }), card.locator(`[data-export="${withData}"]`).click()]);
    assert.match(download.suggestedFilename(), /^vexa-project-\d{8}-\d{4}\.vexa\.zip$/, withData);
    const saveAs = path.join(artifactDir(), `settings-export-${withData}.zip`);
    await download.saveAs(saveAs);
    const entries = zipEntries(saveAs);
    assert.equal(entries[0], 'manifest.json', withData);
    assert.ok(entries.includes('project/tags.json'), `${withData}: ${entries}`);
    assert.equal(entries.some((e) => e.startsWith('data/')), withData === '1', `${withData}: ${entries}`);
  }
  await card.screenshot({ path: path.join(artifactDir(), 'settings-backup.png') });
});

test('an import shows the changed tag list and the snapshot it left; restoring that snapshot brings the earlier list back', { skip }, async (t) => {
  // More names than the report lists: X01 … X33.
  const many = Array.from({ length: 33 }, (_, i) => `X${String(i + 1).padStart(2, '0')}`);
  const data = makeDataRoot(project(['T1', 'T2', ...many]));
  const a = await startOrvanta(data.root);
  t.after(async () => {
    await a.stop();
    data.remove();
  });
  // The package holds T1, T2 and the X tags; the project then moves on to T1 and T3.
  const pkg = Buffer.from(await (await fetch(`${a.baseUrl}/api/project/export?with_data=0`)).arrayBuffer());
  for (const name of ['T2', ...many]) await call(a, `/api/tags/${name}`, { method: 'DELETE' });
  await call(a, '/api/tags', { method: 'POST', body: tag('T3') });
  assert.deepEqual(await tagNames(a), ['T1', 'T3']);
  const listed = ['T2', ...many].slice(0, 30);

  const page = await watchedPage(browser, t);
  await openSettings(page, a.baseUrl);
  const card = page.locator('[data-card="backup"]');
  await card.locator('input[name="project-package"]').setInputFiles({ name: '旧工程.vexa.zip', mimeType: 'application/zip', buffer: pkg });
  await card.locator('[data-action="import-precheck"]').click();
  assert.deepEqual(await reportRow(page, 'tags'), { before: 2, after: 35, added: listed, removed: ['T3'] });
  assert.match(await changeRow(page, 'tags').locator('[data-list="added"] .name-count').textContent(), /只列出前 30 项/);
  assert.equal(await changeRow(page, 'tags').locator('[data-list="removed"] .name-count').textContent(), '1 项');
  assert.deepEqual(await reportRow(page, 'screens'), { before: 0, after: 0, added: [], removed: [] });
  assert.equal(await report(page).locator('[data-field="source"]').textContent(), '上传的 旧工程.vexa.zip');
  assert.equal(await report(page).locator('[data-field="kind_label"]').textContent(), '导出');
  assert.equal(await report(page).locator('[data-collect-changed]').getAttribute('data-collect-changed'), 'false');
  await report(page).screenshot({ path: path.join(artifactDir(), 'settings-import-report.png') });

  await report(page).locator('[data-action="confirm-import"]').click();
  const snapshot = report(page).locator('[data-field="preimport_snapshot"]');
  await snapshot.waitFor({ timeout: WAIT });
  const name = await snapshot.textContent();
  assert.match(name, /preimport/);
  assert.match(await report(page).locator('[data-field="summary"]').textContent(), /点表变量 35/);
  assert.equal(await report(page).locator('[data-field="collect_error"]').count(), 0);
  await untilEqual(() => tagNames(a), ['T1', 'T2', ...many], 'the import wrote the package\'s tags');
  await report(page).locator('[data-action="close"]').click();

  // The snapshot taken before the import is listed and restores T1 and T3.
  const row = card.locator(`[data-snapshot="${name}"]`);
  await row.waitFor({ timeout: WAIT });
  await row.locator('[data-action="restore-snapshot"]').click();
  assert.deepEqual(await reportRow(page, 'tags'), { before: 35, after: 2, added: ['T3'], removed: listed });
  await report(page).locator('[data-action="confirm-import"]').click();
  await report(page).locator('[data-field="preimport_snapshot"]').waitFor({ timeout: WAIT });
  await untilEqual(() => tagNames(a), ['T1', 'T3'], 'the restore brought the earlier tags back');

  // A file that is no package is refused with the server's words.
  await report(page).locator('[data-action="close"]').click();
  await card.locator('input[name="project-package"]').setInputFiles({ name: 'x.zip', mimeType: 'application/zip', buffer: Buffer.from('not a zip') });
  await card.locator('[data-action="import-precheck"]').click();
  await card.locator('.import-form .error-box').filter({ hasText: 'zip' }).waitFor({ timeout: WAIT });
  assert.deepEqual(await tagNames(a), ['T1', 'T3']);
});

test('a push to a second server shows its report, replaces its tags and is undone', { skip }, async (t) => {
  const dataA = makeDataRoot(project(['A1', 'A2', 'A3']));
  const dataB = makeDataRoot(project(['B1', 'B2']));
  const a = await startOrvanta(dataA.root);
  const b = await startOrvanta(dataB.root);
  t.after(async () => {
    await a.stop();
    await b.stop();
    dataA.remove();
    dataB.remove();
  });
  const page = await watchedPage(browser, t);

  // B: receiving on, its key read off the page.
  await openSettings(page, b.baseUrl);
  const push = page.locator('[data-section="push"]');
  await push.locator('input[name="receive-enabled"]').setChecked(true);
  const keyEl = push.locator('[data-field="key"]');
  await page.waitForFunction(() => /^[0-9A-Z]{4}(-[0-9A-Z]{4}){3}$/.test(document.querySelector('[data-section="push"] [data-field="key"]')?.textContent ?? ''), null, { timeout: WAIT });
  const key = await keyEl.textContent();
  assert.equal((await call(b, '/api/push/receive')).enabled, true);

  // A receiver that does not know the name it was called by answers 421:
  // the page says where the name goes, and nothing is added.
  const strict = http.createServer((req, res) => {
    res.writeHead(421, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ error: '不允许的主机名：b-plant.test' }));
  });
  await new Promise((r) => strict.listen(0, '127.0.0.1', r));
  t.after(() => new Promise((r) => strict.close(r)));
  await openSettings(page, a.baseUrl);
  const add = push.locator('[data-push-add]');
  await add.locator('input[name="target-url"]').fill(`http://127.0.0.1:${strict.address().port}`);
  await add.locator('input[name="target-key"]').fill(key);
  await add.locator('[data-action="add-target"]').click();
  await push.locator('[data-host-note]').waitFor({ timeout: WAIT });
  assert.match(await push.locator('[data-push-result] .error-box').textContent(), /不允许的主机名：b-plant\.test/);
  assert.match(await push.locator('[data-host-note]').textContent(), /allowed_hosts/);
  assert.deepEqual((await call(a, '/api/push/targets')).targets, []);

  // A: B added with its hello answer, then the push.
  await add.locator('input[name="target-name"]').fill('二号机');
  await add.locator('input[name="target-url"]').fill(b.baseUrl);
  await add.locator('input[name="target-key"]').fill(key.replaceAll('-', '').toLowerCase());
  await add.locator('[data-action="add-target"]').click();
  await push.locator('[data-hello]').waitFor({ timeout: WAIT });
  assert.match(await push.locator('[data-field="hello_summary"]').textContent(), /点表变量 2/);
  const target = push.locator('[data-target-name="二号机"]');
  await target.waitFor({ timeout: WAIT });
  assert.match(await target.textContent(), new RegExp(`…${key.slice(-4)}`));

  assert.equal(await push.locator('input[name="keep-comm"]').isChecked(), true);
  await target.locator('[data-action="push-precheck"]').click();
  assert.deepEqual(await reportRow(page, 'tags'), { before: 2, after: 3, added: ['A1', 'A2', 'A3'], removed: ['B1', 'B2'] });
  assert.match(await report(page).locator('[data-warnings]').textContent(), /保留了本机的通信设置/);
  await report(page).screenshot({ path: path.join(artifactDir(), 'settings-push-report.png') });
  await report(page).locator('[data-action="confirm-import"]').click();
  await report(page).locator('[data-field="preimport_snapshot"]').waitFor({ timeout: WAIT });
  await untilEqual(() => tagNames(b), ['A1', 'A2', 'A3'], 'the push replaced B\'s tags');
  await target.locator('[data-last="true"]').waitFor({ timeout: WAIT });
  assert.match(await target.locator('[data-last]').textContent(), /^\d{2}-\d{2} \d{2}:\d{2} 下发 成功/);

  await report(page).locator('[data-action="push-undo"]').click();
  await report(page).locator('[data-undo-result] .msg-ok').waitFor({ timeout: WAIT });
  await untilEqual(() => tagNames(b), ['B1', 'B2'], 'the undo restored B\'s tags');

  // A test call of the target, then its deletion.
  await report(page).locator('[data-action="close"]').click();
  assert.equal(await push.locator('[data-hello]').count(), 0);
  await target.locator('[data-action="hello-target"]').click();
  await push.locator('[data-hello]').waitFor({ timeout: WAIT });
  assert.match(await push.locator('[data-field="hello_summary"]').textContent(), /点表变量 2/);
  await target.locator('[data-action="delete-target"]').click();
  await target.waitFor({ state: 'detached', timeout: WAIT });
  assert.deepEqual((await call(a, '/api/push/targets')).targets, []);

  // B's log lists what came in.
  await openSettings(page, b.baseUrl);
  await push.locator('[data-receive-event]').first().waitFor({ timeout: WAIT });
  assert.ok(await push.locator('[data-receive-event]').count() >= 3);
});

test('the undo after a first push restoring the empty project', { skip }, async (t) => {
  const dataA = makeDataRoot(project(['A1', 'A2']));
  const dataB = makeDataRoot({});
  const a = await startOrvanta(dataA.root);
  const b = await startOrvanta(dataB.root);
  t.after(async () => {
    await a.stop();
    await b.stop();
    dataA.remove();
    dataB.remove();
  });
  const { key } = await call(b, '/api/push/receive', { method: 'PUT', body: { enabled: true } });
  await call(a, '/api/push/targets', { method: 'POST', body: { name: '新机器', url: b.baseUrl, key } });
  assert.deepEqual(await tagNames(b), []);
  // A short window: the report is taller than the dialog.
  const page = await watchedPage(browser, t, { width: 1280, height: 800 });
  await openSettings(page, a.baseUrl);
  const target = page.locator('[data-section="push"] [data-target-name="新机器"]');
  await target.locator('[data-action="push-precheck"]').click();
  await report(page).locator('[data-action="confirm-import"]').click();
  await report(page).locator('[data-field="preimport_snapshot"]').waitFor({ timeout: WAIT });
  await untilEqual(() => tagNames(b), ['A1', 'A2'], 'the push reached the new machine');

  await report(page).locator('[data-action="push-undo"]').click();
  const outcome = report(page).locator('[data-undo-result] > *').first();
  await outcome.waitFor({ timeout: WAIT });
  await report(page).locator('[data-undo-result] .msg-ok').waitFor({ timeout: WAIT });
  await untilEqual(() => tagNames(b), [], 'the undo brought back the empty project');
  // The outcome is shown inside the dialog's visible part.
  const seen = await page.evaluate(() => {
    const body = document.querySelector('[data-dialog="import-report"] .dlg-body').getBoundingClientRect();
    const box = document.querySelector('[data-dialog="import-report"] [data-undo-result]').getBoundingClientRect();
    return box.top >= body.top - 1 && box.bottom <= body.bottom + 1;
  });
  assert.equal(seen, true, 'the undo outcome lies below the dialog\'s fold');
});

test('a viewer on another machine gets no import, folder or push controls', { skip }, async (t) => {
  const data = makeDataRoot(project(['T1']), { config: `allowed_hosts = ["${HOST}"]\n` });
  const a = await startOrvanta(data.root, { host: '0.0.0.0' });
  t.after(async () => {
    await a.stop();
    data.remove();
  });
  await call(a, '/api/backup/run', { method: 'POST', body: {} });
  await call(a, '/api/push/receive', { method: 'PUT', body: { enabled: true } });
  const page = await watchedPage(browser, t);
  await openSettings(page, `http://${HOST}:${a.port}`);
  const card = page.locator('[data-card="backup"]');
  assert.equal(await page.evaluate(async () => (await (await fetch('/api/backup/status')).json()).import_local), false);
  await card.locator('[data-snapshot]').first().waitFor({ timeout: WAIT });
  await card.locator('[data-push-remote]').waitFor({ timeout: WAIT });
  await card.locator('[data-field="machine"]').waitFor({ timeout: WAIT });

  const disabled = {
    'open folder': card.locator('[data-action="backup-open-dir"]'),
    'backup folder': card.locator('input[name="backup-dir"]'),
    'receive switch': card.locator('input[name="receive-enabled"]'),
  };
  for (const [name, el] of Object.entries(disabled)) assert.equal(await el.isDisabled(), true, name);
  const absent = {
    'package file': card.locator('input[name="project-package"]'),
    'import button': card.locator('[data-action="import-precheck"]'),
    restore: card.locator('[data-action="restore-snapshot"]'),
    'receive key': card.locator('[data-field="key"]'),
    'rotate key': card.locator('[data-action="rotate-key"]'),
    'add target': card.locator('[data-action="add-target"]'),
    'push button': card.locator('[data-action="push-precheck"]'),
  };
  for (const [name, el] of Object.entries(absent)) assert.equal(await el.count(), 0, name);
  // What stays: the switch's state, the name, the manual backup and the exports.
  assert.equal(await disabled['receive switch'].isChecked(), true);
  assert.equal(await card.locator('[data-action="backup-run"]').isDisabled(), false);
  assert.equal(await card.locator('[data-export="0"]').count(), 1);
});
