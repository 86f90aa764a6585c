// The tag page's delete and import dialogs against the real server: a
// referenced tag shows where it is used, with links, and no delete; an
// unused one is deleted; a CSV in another encoding than UTF-8 is told how
// to fix it. Skipped without VEXA_ORVANTA_BIN.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { webRoot } from './target.mjs';
import { launchBrowser, watchedPage } from './browser.mjs';
import { orvantaBin, makeDataRoot, startOrvanta } from './orvanta.mjs';

const skip = !orvantaBin && 'VEXA_ORVANTA_BIN is not set';
const SCREEN = JSON.parse(fs.readFileSync(path.join(webRoot, 'tests', 'data', 'live-screen.json'), 'utf8'));
SCREEN.units[0].points[0].tag = 'T_USED';

const tag = (name) => ({
  name, desc: '测试变量', group: '测试', kind: 'internal', data_type: 'float', access: 'read_write', unit: '', scale: 1, offset: 0,
  channel_id: '', device: '', address: '', poll_interval_ms: 1000, collect_mode: 'auto', expression: '', initial_value: 1,
});

let data;
let server;
let browser;
before(async () => {
  if (skip) return;
  data = makeDataRoot({
    'project/tags.json': `${JSON.stringify([tag('T_USED'), tag('T_FREE')], null, 2)}\n`,
    'project/history.json': '[]\n',
    'project/alarms.json': `${JSON.stringify([{ id: 'r-high', name: '液位高', tag: 'T_USED', threshold: 90 }], null, 2)}\n`,
    [`project/screens/${SCREEN.id}/screen.json`]: JSON.stringify(SCREEN),
  });
  server = await startOrvanta(data.root);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  data?.remove();
});

async function openTags(t) {
  const page = await watchedPage(browser, t, { width: 1280, height: 800 });
  await page.goto(`${server.baseUrl}/tags`);
  await page.locator('[data-tag="T_USED"]').first().waitFor();
  return page;
}

const tagNames = async () => (await (await fetch(`${server.baseUrl}/api/tags`)).json()).tags.map((t) => t.name);

test('a blocked delete lists its references with links and offers no delete', { skip }, async (t) => {
  const page = await openTags(t);
  await page.locator('[data-tag="T_USED"] [data-action="delete-tag"]').click();
  const dlg = page.locator('.dlg');
  await dlg.locator('.ref-list').waitFor();
  assert.match(await dlg.locator('.msg-bad').textContent(), /禁止/);
  assert.equal(await dlg.locator('[data-action="confirm-delete-tag"]').count(), 0, 'a delete button for a tag that may not be deleted');
  const links = await dlg.locator('.ref-list [data-ref-kind] a').evaluateAll((as) => as.map((a) => [a.closest('li').dataset.refKind, a.getAttribute('href')]));
  const want = [['screen_unit_point', `/screens/${SCREEN.id}`], ['alarm_rule', '/alarms']];
  for (const w of want) assert.ok(links.some((l) => l[0] === w[0] && l[1] === w[1]), `${JSON.stringify(w)} in ${JSON.stringify(links)}`);
  await dlg.locator(`.ref-list a[href="/screens/${SCREEN.id}"]`).first().click();
  await page.waitForFunction((p) => location.pathname === p, `/screens/${SCREEN.id}`);
  assert.equal(await page.locator('.dlg').count(), 0, 'the dialog went with its page');
  assert.deepEqual((await tagNames()).sort(), ['T_FREE', 'T_USED']);
});

test('an unused tag is deleted from its dialog', { skip }, async (t) => {
  const page = await openTags(t);
  await page.locator('[data-tag="T_FREE"] [data-action="delete-tag"]').click();
  const go = page.locator('.dlg [data-action="confirm-delete-tag"]');
  await page.locator('.dlg .msg-ok').waitFor();
  await go.click();
  await page.locator('[data-tag="T_FREE"]').waitFor({ state: 'detached' });
  assert.deepEqual(await tagNames(), ['T_USED']);
});

test('a CSV that is not UTF-8 is told how to save it so', { skip }, async (t) => {
  const page = await openTags(t);
  await page.locator('[data-action="import"]').click();
  // "名称,描述\nT_X,液位" in GBK, as Chinese Excel saves a CSV.
  const gbk = Buffer.from([0xc3, 0xfb, 0xb3, 0xc6, 0x2c, 0xc3, 0xe8, 0xca, 0xf6, 0x0a, 0x54, 0x5f, 0x58, 0x2c, 0xd2, 0xba, 0xce, 0xbb, 0x0a]);
  await page.locator('.dlg input[type="file"]').setInputFiles({ name: '点表.csv', mimeType: 'text/csv', buffer: gbk });
  await page.locator('.dlg [data-action="run-import"]').click();
  const result = page.locator('.dlg .dlg-result');
  await result.locator('.error-box').waitFor();
  assert.match(await result.textContent(), /CSV 文件必须是 UTF-8 编码/);
  assert.match(await result.textContent(), /CSV UTF-8/);
  assert.match(await result.textContent(), /\.xlsx/);
});
