// The alarm page with 20,000 rules on the real server: the rule list draws
// only the rows in view, so the page stays a few screens tall at every
// window size, and a rule is found by its id, by a word of its tag and by
// the filters. Screenshots land in the artifacts folder. Skipped without
// VEXA_ORVANTA_BIN.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { artifactDir } from './target.mjs';
import { launchBrowser, watchedPage } from './browser.mjs';
import { orvantaBin, makeDataRoot, startOrvanta } from './orvanta.mjs';

const skip = !orvantaBin && 'VEXA_ORVANTA_BIN is not set';
const COUNT = 20000;
const CSV_HEAD = '变量名,描述,分组,类别,数据类型,读写模式,单位,下限,上限,设定值,缩放,偏移,小数位,设备,地址,采集周期ms,公式';
const SIZES = [{ width: 1920, height: 1080 }, { width: 1280, height: 800 }, { width: 390, height: 844 }];
// More rows than a window of any of these sizes holds, and far fewer than the rules.
const MAX_DRAWN = 80;

let data;
let server;
let browser;
let rules;
before(async () => {
  if (skip) return;
  data = makeDataRoot({ 'project/collect.json': JSON.stringify({ mode: 'sim', poll_interval_ms: 1000 }) });
  server = await startOrvanta(data.root);
  // Internal tags without a value raise nothing; each has an upper limit,
  // from which the seeding makes one rule.
  const rows = Array.from({ length: COUNT }, (_, i) => `LT${i},${i} 号液位,区域${i % 40},internal,float,read_write,%,,100,,1,0,1,,,1000,`);
  const imported = await fetch(`${server.baseUrl}/api/tags/import?format=csv&mode=replace`, {
    method: 'POST', headers: { 'content-type': 'application/octet-stream' }, body: `${CSV_HEAD}\n${rows.join('\n')}\n`,
  });
  assert.equal(imported.status, 200, await imported.clone().text());
  const seeded = await fetch(`${server.baseUrl}/api/alarms/rules/seed`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' });
  assert.equal(seeded.status, 200, await seeded.clone().text());
  rules = (await (await fetch(`${server.baseUrl}/api/alarms/rules`)).json()).rules;
  assert.ok(rules.length >= COUNT, `${rules.length} rules`);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  data?.remove();
});

async function openAlarms(t, viewport) {
  const page = await watchedPage(browser, t, viewport);
  const started = Date.now();
  await page.goto(`${server.baseUrl}/alarms`);
  await page.locator('[data-card="rules"] tr[data-rule-id]').first().waitFor({ timeout: 60000 });
  t.diagnostic(`${viewport.width}x${viewport.height}: first rule rows after ${Date.now() - started} ms`);
  return page;
}

const drawnRows = (page) => page.locator('[data-card="rules"] tr[data-rule-id]').count();
const search = (page) => page.locator('[data-card="rules"] input[name="rule-search"]');

test('20,000 rules: few rows drawn and a page a few screens tall at every size', { skip }, async (t) => {
  for (const viewport of SIZES) {
    const page = await openAlarms(t, viewport);
    const size = `${viewport.width}x${viewport.height}`;
    const drawn = await drawnRows(page);
    assert.ok(drawn > 0 && drawn <= MAX_DRAWN, `${drawn} rule rows drawn at ${size}`);
    const pageHeight = await page.evaluate(() => document.documentElement.scrollHeight);
    assert.ok(pageHeight < 8 * viewport.height, `the page is ${pageHeight} px tall at ${size}`);
    assert.match(await page.locator('[data-card="rules"] .rule-count').textContent(), new RegExp(`^共 ${rules.length} 条规则$`));
    await page.locator('[data-card="rules"]').screenshot({ path: path.join(artifactDir(), `alarms-rules-${size}.png`) });
  }
});

test('a rule among 20,000 is found by its id, by its tag and through the filters', { skip }, async (t) => {
  const page = await openAlarms(t, SIZES[1]);
  const wanted = rules[Math.floor(rules.length * 0.77)];
  const cases = [
    ['its id', wanted.id.toUpperCase(), {}],
    ['its tag', wanted.tag, { 'severity-filter': wanted.severity, 'state-filter': 'enabled' }],
  ];
  for (const [what, word, filters] of cases) {
    for (const [name, value] of Object.entries(filters)) await page.selectOption(`[data-card="rules"] select[name="${name}"]`, value);
    await search(page).fill(word);
    const row = page.locator(`[data-card="rules"] tr[data-rule-id="${wanted.id}"]`);
    await row.waitFor();
    assert.equal(await row.locator('td').nth(2).textContent(), wanted.tag, what);
    const shown = rules.filter((r) => `${r.id} ${r.name} ${r.tag}`.toLowerCase().includes(word.toLowerCase())).length;
    assert.equal(await page.locator('[data-card="rules"] .rule-count').textContent(), `共 ${rules.length} 条规则，筛选出 ${shown} 条`, what);
    assert.ok(await drawnRows(page) <= Math.min(shown, MAX_DRAWN), what);
  }
  // A state that no rule is in leaves the list empty.
  await page.selectOption('[data-card="rules"] select[name="state-filter"]', 'shelved');
  await page.waitForFunction(() => document.querySelectorAll('[data-card="rules"] tr[data-rule-id]').length === 0);
});
