// The alarm annunciator of the shell against the real server: an alarm
// raised while 点表 is open shows on 报警 in the navigation and in the title
// within one poll, blinks in the list until it is acknowledged (steady
// without motion), sounds its tone once (an AudioContext spy records the
// tones), 静音 keeps it silent across a reload, and a browser that holds
// sound back gets a hint and the tone after the first click.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { artifactDir } from './target.mjs';
import { launchBrowser } from './browser.mjs';
import { makeDataRoot, orvantaBin, startOrvanta } from './orvanta.mjs';
import * as seed from './fixture/seed.mjs';

// The annunciator polls every 3 s; an alarm of a new rule is raised at once.
const ONE_PASS_MS = 3000 + 2000;

// LT01 stays at 85 %: a rule above 80 raises at once.
const LT01 = {
  name: 'LT01', desc: '储罐液位', group: '储罐', kind: 'internal', data_type: 'float', access: 'read_write', unit: '%', scale: 1, offset: 0,
  channel_id: '', device: '', address: '', poll_interval_ms: 1000, collect_mode: 'auto', expression: '', initial_value: 85,
};
const RULE = { id: 'lt-high', name: '储罐液位过高', tag: 'LT01', condition: 'high', threshold: 80, severity: 'critical' };

// Replaces AudioContext with a recorder of the tones started: each
// oscillator's frequency lands in window.__tones. With `suspended` the
// context starts held back and runs only once resumed from a click.
function audioSpy({ suspended }) {
  window.__tones = [];
  window.__contexts = 0;
  class Spy {
    constructor() {
      window.__contexts += 1;
      this.state = suspended ? 'suspended' : 'running';
      this.currentTime = 0;
      this.destination = {};
    }
    resume() {
      if (navigator.userActivation?.isActive) this.state = 'running';
      return Promise.resolve();
    }
    createGain() {
      const param = { setValueAtTime() {}, exponentialRampToValueAtTime() {}, value: 1 };
      return { gain: param, connect: (n) => n };
    }
    createOscillator() {
      const osc = { frequency: { value: 0 }, type: '', connect: (n) => n, stop() {} };
      osc.start = () => window.__tones.push(osc.frequency.value);
      return osc;
    }
  }
  window.AudioContext = Spy;
}

let browser;
let server;
let data;
before(async () => {
  assert.ok(orvantaBin, 'the annunciator is tested on the real server: set VEXA_ORVANTA_BIN');
  data = makeDataRoot({
    'project/tags.json': `${JSON.stringify([...seed.tags, LT01], null, 2)}\n`,
    'project/collect.json': JSON.stringify({ mode: 'sim', poll_interval_ms: 1000 }),
    'project/alarms.json': '[]\n',
  });
  server = await startOrvanta(data.root);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  data?.remove();
});

async function open(t, route, { suspended = false, viewport = { width: 1920, height: 1080 } } = {}) {
  const context = await browser.newContext({ viewport });
  await context.addInitScript(audioSpy, { suspended });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  t.after(async () => {
    await context.close();
    assert.deepEqual(errors, [], 'errors thrown in the page');
  });
  await page.goto(`${server.baseUrl}${route}`);
  return page;
}

const call = (page, method, url, body) => page.evaluate(async ([m, u, b]) => {
  const res = await fetch(u, { method: m, headers: { 'content-type': 'application/json' }, body: b === undefined ? undefined : JSON.stringify(b) });
  return res.status;
}, [method, url, body]);

// Ends with no active alarm and no rule, whatever the test left.
async function clearAlarms() {
  await fetch(`${server.baseUrl}/api/alarms/rules/${RULE.id}`, { method: 'DELETE' });
}

const badge = (page) => page.locator('[data-alarm-badge]');
const tones = (page) => page.evaluate(() => window.__tones);
const animation = (loc) => loc.evaluate((el) => getComputedStyle(el).animationName);
const shot = (page, name) => page.screenshot({ path: path.join(artifactDir(), `${name}.png`) });

test('an alarm raised while 点表 is open shows in the navigation and the title, sounds, and blinks until acknowledged', async (t) => {
  const page = await open(t, '/tags');
  t.after(clearAlarms);
  await page.waitForFunction(() => document.title === '点表 · Orvanta');
  assert.equal(await badge(page).isHidden(), true, 'no badge without alarms');

  assert.equal(await call(page, 'POST', '/api/alarms/rules', RULE), 201);
  await page.waitForFunction(() => document.title === '(1) 点表 · Orvanta', null, { timeout: ONE_PASS_MS });
  assert.equal(await badge(page).getAttribute('data-count'), '1');
  assert.equal(await page.locator('nav a[data-page="alarms"]').textContent(), '报警', 'the entry\'s own text stays');
  assert.equal(await badge(page).getAttribute('data-severity'), 'critical');
  assert.equal(await badge(page).getAttribute('title'), '紧急 1');
  assert.equal(await animation(badge(page)), 'alarm-blink', 'the badge blinks while unacknowledged');
  assert.deepEqual(await tones(page), [880, 880, 880], 'the 紧急 tone, three beeps');

  const banner = page.locator('[data-critical-banner]');
  assert.match(await banner.innerText(), /紧急报警[\s\S]*储罐液位过高/);
  await shot(page, 'annunciator-tags-1920');

  // The list on 报警 blinks the row; without motion it stays lit instead.
  await banner.locator('[data-action="banner-view"]').click();
  await page.waitForURL(/\/alarms$/);
  const row = page.locator(`[data-card="active"] tr[data-rule="${RULE.id}"]`);
  await row.waitFor();
  assert.equal(await animation(row.locator('td').first()), 'alarm-row-blink');
  await shot(page, 'annunciator-alarms-1920');
  await page.emulateMedia({ reducedMotion: 'reduce' });
  assert.equal(await animation(row.locator('td').first()), 'none', 'prefers-reduced-motion stops the blink');
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  assert.equal(await page.title(), '(1) 报警监控 · Orvanta');
  await page.waitForTimeout(ONE_PASS_MS);
  assert.equal((await tones(page)).length, 3, 'an alarm is sounded once, not on every poll');

  await banner.locator('[data-action="banner-ack"]').click();
  await page.locator('.dlg [data-action="confirm-ack"]').click();
  await page.waitForFunction(() => document.querySelector('[data-critical-banner]').hidden, null, { timeout: ONE_PASS_MS });
  await page.waitForFunction(() => !document.querySelector('[data-alarm-badge]').classList.contains('unacked'), null, { timeout: ONE_PASS_MS });
  await page.locator(`[data-card="active"] tr.acked[data-rule="${RULE.id}"]`).waitFor({ timeout: 8000 });
  assert.equal(await animation(page.locator(`[data-card="active"] tr[data-rule="${RULE.id}"] td`).first()), 'none', 'an acknowledged alarm stops blinking');
  assert.equal(await animation(badge(page)), 'none');
  assert.equal(await badge(page).getAttribute('data-count'), '1', 'still active: still counted');
});

test('静音 silences the tones across a reload, and a held-back browser sounds after the first click', async (t) => {
  const page = await open(t, '/tags', { viewport: { width: 390, height: 844 } });
  t.after(clearAlarms);
  await page.locator('[data-action="alarm-mute"]').click();
  assert.equal(await page.locator('[data-action="alarm-mute"]').getAttribute('aria-pressed'), 'true');
  assert.equal(await call(page, 'POST', '/api/alarms/rules', RULE), 201);
  await page.waitForFunction(() => document.title.startsWith('(1) '), null, { timeout: ONE_PASS_MS });
  assert.deepEqual(await tones(page), [], 'muted: no tone');

  await page.reload();
  await page.waitForFunction(() => document.title.startsWith('(1) '), null, { timeout: ONE_PASS_MS });
  assert.equal(await page.locator('[data-action="alarm-mute"]').textContent(), '取消静音', 'the choice is kept by the browser');
  await page.waitForTimeout(500);
  assert.deepEqual(await tones(page), [], 'still muted after the reload');

  await page.locator('[data-action="alarm-mute"]').click();
  await page.reload();
  await page.waitForFunction(() => document.title.startsWith('(1) '), null, { timeout: ONE_PASS_MS });
  await page.waitForFunction(() => window.__tones.length === 3);
  assert.deepEqual(await tones(page), [880, 880, 880], 'unmuted: the unacknowledged alarm sounds again');
  await shot(page, 'annunciator-tags-390');
  await page.locator('nav a[data-page="alarms"]').click();
  await page.locator(`[data-card="active"] tr[data-rule="${RULE.id}"]`).waitFor();
  await shot(page, 'annunciator-alarms-390');

  // A browser that holds sound back until the page is clicked.
  const held = await open(t, '/tags', { suspended: true });
  await held.waitForFunction(() => document.title.startsWith('(1) '), null, { timeout: ONE_PASS_MS });
  const hint = held.locator('[data-sound-hint]');
  await hint.waitFor();
  assert.deepEqual(await tones(held), [], 'no tone before the first click');
  await held.locator('h1').click();
  await held.waitForFunction(() => window.__tones.length === 3);
  assert.equal(await hint.isHidden(), true, 'the hint goes once sound is allowed');
});
