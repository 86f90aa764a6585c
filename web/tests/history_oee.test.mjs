// What a new user first sees of the history and the OEE pages on the real
// server: the default curves are archived tags that have samples, not the
// first names of the groups; a group of 2,000 tags is one line with its
// count until opened, and its names can be searched; the OEE trend leaves
// the days without any sample as gaps instead of drawing them as 0 %.
// Screenshots land in the artifacts folder. Needs VEXA_WEB_PAGES_TARGET=orvanta.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { artifactDir } from './target.mjs';
import { launchBrowser, watchedPage } from './browser.mjs';
import { onRealServer } from './pagesTarget.mjs';
import { makeDataRoot, startOrvanta, until } from './orvanta.mjs';
import * as seed from './fixture/seed.mjs';

const skip = !onRealServer && 'the history and OEE pages run against the real server (VEXA_WEB_PAGES_TARGET=orvanta)';
const SIZES = [{ width: 1920, height: 1080 }, { width: 1280, height: 800 }, { width: 390, height: 844 }];

// Internal tags without a value are never recorded; those with one are.
const internal = (name, value) => ({
  name, desc: '', group: '储罐', kind: 'internal', data_type: 'float', access: 'read_write', unit: '%', scale: 1, offset: 0,
  channel_id: '', device: '', address: '', poll_interval_ms: 1000, collect_mode: 'auto', expression: '', ...(value === undefined ? {} : { initial_value: value }),
});
const EMPTY = Array.from({ length: 2000 }, (_, i) => `E${String(i).padStart(4, '0')}`);
const RECORDED = ['B0', 'B1', 'B2'];
const group = (id, tags) => ({ id, name: id, enabled: true, mode: 'periodic', interval_sec: 1, deadband: 0, min_interval_sec: 0, heartbeat_sec: 300, retention_days: 30, tags });
// The first group names 45 tags without samples before the recorded ones.
const GROUPS = [group('g1', [...EMPTY.slice(0, 45), ...RECORDED]), group('g2', EMPTY)];

const SCREEN = {
  schema: 'orvanta/screen-v1', id: seed.screen.id, title: seed.screen.title, archetype: 'process', zones: [], links: [],
  units: seed.screen.units.map((u) => ({ id: u.id, name: u.name, kind: 'pump', points: [] })),
};

let browser;
let server;
let data;
let sampledDay; // the one day with state segments
before(async () => {
  if (skip) return;
  data = makeDataRoot({
    'project/tags.json': JSON.stringify([...EMPTY.map((n) => internal(n)), ...RECORDED.map((n, i) => internal(n, 10 * (i + 1)))]),
    'project/history.json': `${JSON.stringify(GROUPS)}\n`,
    'project/collect.json': JSON.stringify({ mode: 'sim', poll_interval_ms: 1000 }),
    'project/oee.json': '{"equipments":[]}\n',
    [`project/screens/${SCREEN.id}/screen.json`]: JSON.stringify(SCREEN),
  });
  server = await startOrvanta(data.root);
  browser = await launchBrowser();
  const seeded = await fetch(`${server.baseUrl}/api/oee/seed`, { method: 'POST' });
  assert.equal(seeded.status, 200, await seeded.clone().text());
  await until(async () => (await (await fetch(`${server.baseUrl}/api/history/query?tags=${RECORDED.join(',')}`)).json()).series.map((s) => s.raw_count),
    (counts) => counts.every((n) => n > 0), 'samples of the recorded tags');
  // The first tick opens a state segment of each equipment, in the shift
  // of now: today's, or yesterday's for a night shift before its end.
  const summaryOf = async (date) => (await fetch(`${server.baseUrl}/api/oee/summary${date ? `?date=${date}` : ''}`)).json();
  const today = (await summaryOf()).date;
  const yesterday = new Date(Date.parse(`${today}T12:00:00Z`) - 86400000).toISOString().slice(0, 10);
  sampledDay = await until(async () => {
    for (const day of [today, yesterday]) if ((await summaryOf(day)).recent_segments.length) return day;
    return null;
  }, (day) => day !== null, 'the day of the first state segments');
});
after(async () => {
  await browser?.close();
  await server?.stop();
  data?.remove();
});

const newPage = (t, viewport) => watchedPage(browser, t, viewport);

const sizeName = (v) => `${v.width}x${v.height}`;
const shot = (page, name) => page.screenshot({ path: path.join(artifactDir(), `${name}.png`), fullPage: true });

async function trendShown(page) {
  await page.waitForFunction(() => /至/.test(document.querySelector('[data-card="trend"] .card-result')?.textContent ?? ''), null, { timeout: 30000 });
}

test('history: the default curves are archived tags with samples', { skip }, async (t) => {
  const page = await newPage(t, SIZES[1]);
  await page.goto(`${server.baseUrl}/history`);
  await trendShown(page);
  assert.deepEqual(await page.locator('[data-picker="tag"] input[name="tag"]:checked').evaluateAll((els) => els.map((e) => e.value)), RECORDED);
  assert.deepEqual(await page.locator('.hist-stats tr[data-series]').evaluateAll((rows) => rows.map((r) => r.dataset.series)), RECORDED);
  assert.ok(Number(await page.locator('.hist-chart').getAttribute('data-points')) > 0, 'no points drawn');
});

test('history: a group of 2,000 tags shows its count and a searchable list that starts closed', { skip }, async (t) => {
  for (const viewport of SIZES) {
    const page = await newPage(t, viewport);
    const size = sizeName(viewport);
    await page.goto(`${server.baseUrl}/history`);
    const row = page.locator('[data-card="groups"] tr[data-group="g2"]');
    await row.waitFor();
    await trendShown(page);
    const tags = row.locator('.group-tags');
    assert.equal(await tags.locator('summary').textContent(), `${EMPTY.length} 个变量`, size);
    assert.equal(await tags.evaluate((d) => d.open), false, size);
    const card = await page.locator('[data-card="groups"]').boundingBox();
    assert.ok(card.height < viewport.height, `the groups card is ${card.height} px tall at ${size}`);
    await shot(page, `history-groups-${size}`);

    await tags.locator('summary').click();
    const search = tags.locator('input[type="search"]');
    await search.fill('e1234');
    await page.waitForFunction(() => document.querySelectorAll('[data-group="g2"] .group-tag-list li').length === 1);
    assert.deepEqual(await tags.locator('li').allTextContents(), ['E1234'], size);
    await search.fill('');
    await page.waitForFunction((n) => document.querySelectorAll('[data-group="g2"] .group-tag-list li').length === n, EMPTY.length);
    const list = await tags.locator('.group-tag-list').boundingBox();
    assert.ok(list.height <= 240, `the open list is ${list.height} px tall at ${size}`);
    await page.locator('[data-card="groups"]').screenshot({ path: path.join(artifactDir(), `history-group-open-${size}.png`) });
  }
});

test('oee: the days of the trend without any sample are gaps, the day with samples a figure', { skip }, async (t) => {
  const summary = await (await fetch(`${server.baseUrl}/api/oee/summary`)).json();
  const days = summary.daily_trend.map((p) => p.date);
  assert.equal(days.at(-1), summary.date);
  for (const viewport of SIZES) {
    const page = await newPage(t, viewport);
    await page.goto(`${server.baseUrl}/oee`);
    await page.locator('[data-card="filters"] [data-range]').waitFor({ timeout: 30000 });
    const chart = page.locator('[data-card="trend"] .oee-chart');
    const gaps = days.filter((d) => d !== sampledDay);
    assert.deepEqual((await chart.getAttribute('data-gaps')).split(','), gaps, sizeName(viewport));
    const rows = await page.locator('[data-card="trend"] .oee-trend-totals tbody tr')
      .evaluateAll((trs) => trs.map((tr) => [tr.cells[0].textContent, tr.cells[1].textContent === '—', tr.hasAttribute('data-empty-day')]));
    // The run hours of a day without samples are no figure; the sampled day's are.
    assert.deepEqual(rows, days.map((d) => [d, d !== sampledDay, d !== sampledDay]), sizeName(viewport));
    await shot(page, `oee-trend-${sizeName(viewport)}`);
  }
});
