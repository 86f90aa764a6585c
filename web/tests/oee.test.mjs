// The OEE page in the browser against the real server in simulation mode,
// started from the seed project with OEE settings that have no equipment
// yet: seeding from the screen, the report with its seven-day trend, and
// the settings editor with the server's refusals. Skipped without the real
// server (VEXA_WEB_PAGES_TARGET=orvanta and VEXA_ORVANTA_BIN).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { artifactDir } from './target.mjs';
import { launchBrowser } from './browser.mjs';
import { startPagesTarget, onRealServer } from './pagesTarget.mjs';
import * as seed from './fixture/seed.mjs';

const skip = onRealServer ? false : 'the OEE page runs against the real server';

let browser;
before(async () => {
  if (!skip) browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function open(t, route) {
  const target = await startPagesTarget({ files: { 'project/oee.json': '{"equipments":[]}\n' } });
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  t.after(async () => {
    await page.close();
    await target.close();
    assert.deepEqual(errors, [], 'errors thrown in the page');
  });
  await page.goto(`${target.baseUrl}${route}`);
  return { page, target };
}

const shot = (page, name) => page.screenshot({ path: path.join(artifactDir(), `${name}.png`), fullPage: true });
const dlg = (page) => page.locator('.dlg');
const unitKeys = seed.screen.units.map((u) => `${seed.screen.id}/${u.id}`);

// Waits until the summary answered for the current choices.
async function summaryShown(page) {
  await page.waitForFunction(() => !document.querySelector('[data-card="filters"] .card-result')?.textContent.includes('查询中'));
  await page.locator('[data-card="filters"] [data-range]').waitFor();
}

test('oee: seeding fills the report and its trend; the editor shows every refusal of the server', { skip }, async (t) => {
  const { page } = await open(t, '/oee');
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
  const after = await page.evaluate(() => fetch('/api/oee/config').then((r) => r.json()));
  assert.equal(after.config.shifts.length, 2);
  assert.equal(after.config.retention_days, 180);
});
