// The update card of the settings page against the real server, started
// from the console (not as a service) and pointed at a release server of
// this test. Skipped without VEXA_ORVANTA_BIN.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { artifactDir } from './target.mjs';
import { launchBrowser, watchedPage } from './browser.mjs';
import { orvantaBin, makeDataRoot, startOrvanta } from './orvanta.mjs';
import { releaseManifest, startReleaseServer } from './releaseServer.mjs';

const skip = !orvantaBin && 'VEXA_ORVANTA_BIN is not set';
const CONSOLE_BLOCKER = '不是以 Windows 服务方式运行，不能在线升级；请手动替换程序或先注册为服务';
const NOTES = '修复报警确认后不刷新\n新增在线升级';

let browser;
before(async () => {
  if (!skip) browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const card = (page) => page.locator('[data-card="update"]');
const field = (page, key) => card(page).locator(`[data-field="${key}"]`);

// A server whose release check goes to `release` (a server of
// releaseServer.mjs, or null for an address where nothing answers), with
// updates/last.json holding `last` when given; a page on /settings.
async function open(t, { release, last }) {
  const files = last ? { 'updates/last.json': `${JSON.stringify(last)}\n` } : {};
  const data = makeDataRoot(files);
  t.after(async () => {
    await release?.close();
    data.remove();
  });
  const server = await startOrvanta(data.root, { env: release ? { VEXA_UPDATE_URL: release.url } : {} });
  t.after(() => server.stop());
  const page = await watchedPage(browser, t);
  await page.goto(`${server.baseUrl}/settings`);
  await field(page, 'current').waitFor();
  return { page, server };
}

test('a check shows what the release server announces; from the console the update is not offered', { skip }, async (t) => {
  const cases = [
    {
      name: 'a newer release', manifest: { version: '0.3.0', notes: NOTES }, hold: true,
      latest: /^0\.3\.0 有新版$/, notes: NOTES, pubDate: '2026-12-01', error: null,
      last: { from: '0.1.0', to: '0.2.0', at: '2026-11-30 08:00:00', result: 'pending' }, lastText: '0.1.0 → 0.2.0 · 2026-11-30 08:00:00 · 成功',
    },
    {
      name: 'the running version', manifest: { version: '0.2.0', notes: '   ' },
      latest: /^0\.2\.0（已是最新）$/, notes: '—', pubDate: '2026-12-01', error: null,
      last: { from: '0.2.0', to: '0.3.0', at: '2026-11-30 08:00:00', result: 'pending' }, lastText: '0.2.0 → 0.3.0 · 2026-11-30 08:00:00 · 未成功（仍是旧版）',
    },
    {
      name: 'no release server', manifest: null,
      latest: /^—$/, notes: '—', pubDate: '—', error: /^连不上/, last: null, lastText: '没有记录',
    },
  ];
  for (const c of cases) {
    const release = c.manifest ? await startReleaseServer(releaseManifest(c.manifest), { hold: c.hold }) : null;
    const { page, server } = await open(t, { release, last: c.last });
    assert.equal(await field(page, 'current').textContent(), '0.2.0', c.name);
    assert.equal(await field(page, 'latest').textContent(), '—', c.name);
    assert.equal(await field(page, 'checked_at_ms').textContent(), '—', c.name);
    assert.equal(await field(page, 'last_update').textContent(), c.lastText, c.name);

    const button = card(page).locator('[data-action="check-update"]');
    await button.click();
    if (c.hold) {
      // The check waits for the release server: the card says so meanwhile.
      await page.waitForFunction(() => document.querySelector('[data-action="check-update"]')?.textContent === '检查中…');
      assert.equal(await button.isDisabled(), true);
      release.release();
    }
    await page.waitForFunction(() => document.querySelector('[data-card="update"] [data-field="checked_at_ms"]')?.textContent !== '—');
    assert.equal(await button.textContent(), '检查新版', c.name);
    assert.match(await field(page, 'latest').textContent(), c.latest, c.name);
    assert.equal(await field(page, 'notes').textContent(), c.notes, c.name);
    assert.equal(await field(page, 'pub_date').textContent(), c.pubDate, c.name);
    if (c.error) assert.match(await field(page, 'error').textContent(), c.error, c.name);
    else assert.equal(await field(page, 'error').count(), 0, c.name);
    if (release) assert.equal(release.served.requests, 1, c.name);

    // Started from the console: the server says why not, and the card too.
    const state = await (await fetch(`${server.baseUrl}/api/update`)).json();
    assert.equal(state.can_apply, false);
    assert.equal(state.local, true);
    assert.equal(await card(page).locator('[data-action="apply-update"]').count(), 0, c.name);
    assert.equal(await field(page, 'blocker').textContent(), CONSOLE_BLOCKER, c.name);
    assert.doesNotMatch(await card(page).innerText(), /本版本尚未提供|undefined|null|NaN/, c.name);
    if (c.hold) await page.screenshot({ path: path.join(artifactDir(), 'settings-update.png'), fullPage: true });
  }
});
