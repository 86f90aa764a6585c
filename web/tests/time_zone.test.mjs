// One clock on every page: the server runs in Asia/Shanghai and the browser
// in America/Los_Angeles (sixteen hours apart), and every time the screen
// view, the history, the settings and the plug-in page show is the
// server's local time written "%Y-%m-%d %H:%M:%S", like the texts the
// server writes itself. Needs VEXA_WEB_PAGES_TARGET=orvanta (the real server).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './browser.mjs';
import { onRealServer } from './pagesTarget.mjs';
import { makeDataRoot, startOrvanta } from './orvanta.mjs';
import * as seed from './fixture/seed.mjs';

const skip = !onRealServer && 'the server zone is the real server\'s (VEXA_WEB_PAGES_TARGET=orvanta)';
const SERVER_ZONE = 'Asia/Shanghai';
const BROWSER_ZONE = 'America/Los_Angeles';
const FORM = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/;
// A moment shown for "now" is at most this far from the test's clock.
const NOW_SLACK_MS = 2 * 60 * 1000;

const SCREEN = {
  schema: 'orvanta/screen-v1', id: seed.screen.id, title: seed.screen.title, archetype: 'process', zones: [], links: [],
  units: [{ id: 'boiler-1', name: '燃气锅炉', kind: 'pump', points: [{ id: 'boiler-1.temp', label: '出水温度', value: 0, unit: '℃', kind: 'analog', access: 'read_only', tag: 'TT01' }] }],
};

// An instant as the server's local time text.
const parts = new Intl.DateTimeFormat('en-US', {
  timeZone: SERVER_ZONE, hourCycle: 'h23', year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit',
});
function serverText(ms) {
  const p = Object.fromEntries(parts.formatToParts(new Date(ms)).map((x) => [x.type, x.value]));
  return `${p.year}-${p.month}-${p.day} ${p.hour}:${p.minute}:${p.second}`;
}
// A text in the server's form read back as an instant (the zone has no
// daylight saving: a fixed +08:00).
const instantOf = (text) => Date.parse(`${text.replace(' ', 'T')}+08:00`);

// `text` is a time in the server's form and zone close to now.
function assertNow(text, what) {
  assert.match(text, FORM, what);
  const off = Math.abs(instantOf(text) - Date.now());
  assert.ok(off < NOW_SLACK_MS, `${what}: ${text} is ${Math.round(off / 60000)} min from now in ${SERVER_ZONE}`);
}

// No date on the page is written with slashes (the browser's own form).
async function assertNoBrowserForm(page, what) {
  assert.doesNotMatch(await page.locator('.content').innerText(), /\d{4}\/\d{1,2}\/\d{1,2}/, what);
}

let browser;
let context;
let server;
let data;
before(async () => {
  if (skip) return;
  data = makeDataRoot({
    'project/tags.json': `${JSON.stringify(seed.tags, null, 2)}\n`,
    'project/collect.json': JSON.stringify({ mode: 'sim', poll_interval_ms: 1000 }),
    [`project/screens/${SCREEN.id}/screen.json`]: JSON.stringify(SCREEN),
  });
  server = await startOrvanta(data.root, { env: { TZ: SERVER_ZONE } });
  browser = await launchBrowser();
  context = await browser.newContext({ timezoneId: BROWSER_ZONE, viewport: { width: 1280, height: 800 } });
});
after(async () => {
  await browser?.close();
  await server?.stop();
  data?.remove();
});

async function newPage(t) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  t.after(async () => {
    await page.close();
    assert.deepEqual(errors, [], 'errors thrown in the page');
  });
  assert.equal(await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone), BROWSER_ZONE);
  return page;
}

test('the server names its zone beside its health', { skip }, async () => {
  const res = await fetch(`${server.baseUrl}/api/health`);
  assert.equal(res.headers.get('x-time-zone'), SERVER_ZONE);
});

test('the shell names the server\'s zone, and 设置 and 总览 say when the browser\'s differs', { skip }, async (t) => {
  const page = await newPage(t);
  await page.goto(`${server.baseUrl}/settings`);
  const label = page.locator('[data-zone-label]');
  await page.waitForFunction(() => document.querySelector('[data-zone-label]')?.textContent);
  assert.equal(await label.textContent(), '服务器时间 UTC+08:00');
  assertNow(`${serverText(Date.now()).slice(0, 11)}${await page.locator('[data-clock]').textContent()}`, 'the shell clock');
  const notice = page.locator('.content [data-zone-notice]');
  assert.match(await notice.textContent(), /^本机浏览器时区为 UTC-08:00，页面上的时间都按服务器时间（UTC\+08:00）显示；要改服务器时区.*TZ/);
  await page.click('nav a[data-page="overview"]');
  assert.equal(await page.locator('.overview-page [data-zone-notice]').isVisible(), true, '总览 says it too');
  await page.click('nav a[data-page="tags"]');
  await page.locator('main[data-page="tags"]').waitFor();
  assert.equal(await page.locator('.content [data-zone-notice]').count(), 0, 'only 设置 and 总览 carry the notice');

  // A server in UTC and a browser in UTC: the label says UTC and no notice shows.
  const utcData = makeDataRoot({ 'project/collect.json': JSON.stringify({ mode: 'sim', poll_interval_ms: 1000 }) });
  const utc = await startOrvanta(utcData.root, { env: { TZ: 'UTC' } });
  const utcContext = await browser.newContext({ timezoneId: 'UTC' });
  t.after(async () => {
    await utcContext.close();
    await utc.stop();
    utcData.remove();
  });
  const utcPage = await utcContext.newPage();
  await utcPage.goto(`${utc.baseUrl}/settings`);
  await utcPage.waitForFunction(() => document.querySelector('[data-zone-label]')?.textContent);
  assert.equal(await utcPage.locator('[data-zone-label]').textContent(), '服务器时间 UTC');
  assert.equal(await utcPage.locator('.content [data-zone-notice]').isHidden(), true);
});

test('history: the window of the trend in the server\'s time', { skip }, async (t) => {
  const page = await newPage(t);
  const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/history/query' && !new URL(r.url()).searchParams.has('max_points'));
  await page.goto(`${server.baseUrl}/history`);
  const answer = await (await answered).json();
  const status = page.locator('[data-card="trend"] .card-result span.muted');
  await page.waitForFunction(() => document.querySelector('[data-card="trend"] .card-result')?.textContent.includes('至'));
  assert.equal(await status.textContent(), `${serverText(answer.start_ms)} 至 ${serverText(answer.end_ms)}`);
  assertNow(serverText(answer.end_ms), 'end of the window');
  await assertNoBrowserForm(page, 'history');
});

test('settings and plug-ins: the last update check and the last index sync in the server\'s time', { skip }, async (t) => {
  const page = await newPage(t);
  await page.goto(`${server.baseUrl}/settings`);
  await page.click('[data-action="check-update"]');
  const checked = page.locator('[data-field="checked_at_ms"]');
  await page.waitForFunction(() => /\d/.test(document.querySelector('[data-field="checked_at_ms"]')?.textContent ?? ''), null, { timeout: 30000 });
  assertNow(await checked.textContent(), '上次检查');
  await assertNoBrowserForm(page, 'settings');

  await page.click('nav a[href="/plugins"]');
  const synced = page.locator('td', { hasText: /^\d{4}.\d{1,2}.\d{1,2} / }).first();
  await synced.waitFor({ timeout: 30000 });
  assertNow(await synced.textContent(), '最近同步');
  await assertNoBrowserForm(page, 'plugins');
});

test('screen view: the frame\'s time and the stale note name the same moment in one form', { skip }, async (t) => {
  const page = await newPage(t);
  await page.goto(`${server.baseUrl}/screens/${SCREEN.id}`);
  await page.waitForFunction(() => /^#\d+ /.test(document.querySelector('.tick')?.textContent ?? ''));
  const frameTime = (await page.locator('.tick').textContent()).replace(/^#\d+ /, '');
  assertNow(frameTime, 'the frame\'s time');

  await server.stop();
  t.after(() => server.start());
  const note = page.locator('.stale-note');
  await note.waitFor({ timeout: 20000 });
  const shown = /显示的是 (.+) 的数据/.exec(await note.textContent());
  assert.ok(shown, await note.textContent());
  assertNow(shown[1], 'the stale note');
  const frameNow = (await page.locator('.tick').textContent()).replace(/^#\d+ /, '');
  // The last frame arrived when the note's moment was taken, give or take the collection pass.
  assert.ok(Math.abs(instantOf(shown[1]) - instantOf(frameNow)) <= 5000, `${shown[1]} against the frame's ${frameNow}`);
  await assertNoBrowserForm(page, 'screen view');
});
