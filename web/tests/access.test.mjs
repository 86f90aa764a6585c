// Access control in the browser, against the real server: with access on,
// the start page shows the sign-in form and nothing else; a wrong password
// is answered in the form; the right one shows the pages with the account in
// the sidebar; signing out brings the form back. Needs
// VEXA_WEB_PAGES_TARGET=orvanta; screenshots land in the artifacts folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { artifactDir } from './target.mjs';
import { launchBrowser, watchedPage } from './browser.mjs';
import { onRealServer } from './pagesTarget.mjs';
import { makeDataRoot, startOrvanta, orvantaBin } from './orvanta.mjs';

const skip = !onRealServer && 'access control is checked against the real server (VEXA_WEB_PAGES_TARGET=orvanta)';

// `orvanta args...` on the data root, `input` on its standard input.
function orvanta(root, args, input = '') {
  const run = spawnSync(orvantaBin, args, { input, env: { ...process.env, VEXA_DATA_ROOT: root }, encoding: 'utf8' });
  assert.equal(run.status, 0, `orvanta ${args.join(' ')}: ${run.stdout}${run.stderr}`);
  return run.stdout;
}

let browser;
let server;
let data;
before(async () => {
  if (skip) return;
  data = makeDataRoot({});
  orvanta(data.root, ['user', 'add', 'wang', '--role', 'operator', '--display-name', '王班长', '--password-stdin'], 'richtig-123\n');
  orvanta(data.root, ['user', 'add', 'admin', '--role', 'admin', '--password-stdin'], 'admin-pass-1\n');
  assert.match(orvanta(data.root, ['access', 'enable']), /访问控制：已开启/);
  server = await startOrvanta(data.root);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  data?.remove();
});

test('the sign-in form guards every page and names the signed-in user', { skip }, async (t) => {
  const page = await watchedPage(browser, t);
  await page.goto(`${server.baseUrl}/tags`);
  await page.locator('.sign-in').waitFor();
  assert.equal(await page.locator('.page-body table').count(), 0, 'no page is drawn before the sign-in');
  await page.fill('input[name=name]', 'wang');
  await page.fill('input[name=password]', 'falsch-123');
  await page.click('.sign-in button');
  await page.locator('.sign-in-error', { hasText: '用户名或密码错误' }).waitFor();
  await page.screenshot({ path: path.join(artifactDir(), 'access-sign-in.png') });
  await page.fill('input[name=password]', 'richtig-123');
  await page.click('.sign-in button');
  await page.locator('.account', { hasText: '王班长（操作员）' }).waitFor();
  assert.equal(await page.locator('.sign-in').count(), 0);
  await page.screenshot({ path: path.join(artifactDir(), 'access-signed-in.png') });
  const cookies = await page.context().cookies();
  const session = cookies.find((c) => c.name === 'vexa_session');
  assert.ok(session?.httpOnly, 'the session cookie is HttpOnly');
  assert.equal(session.sameSite, 'Strict');
  await page.click('.account button');
  await page.locator('.sign-in').waitFor();
});

test('a request without a session is refused with the sign-in text', { skip }, async () => {
  const res = await fetch(`${server.baseUrl}/api/tags`);
  assert.equal(res.status, 401);
  assert.deepEqual(await res.json(), { error: '请先登录' });
  const me = await fetch(`${server.baseUrl}/api/access/me`);
  assert.deepEqual(await me.json(), { enabled: true, signed_in: false });
});
