// The plug-in page's plan dialogs and card pictures against the real
// server: a plug-in without a previous version cannot be rolled back, an
// uninstall's success says only its own words, and a plug-in without a
// picture shows the default one without asking the server for it.
// Skipped without VEXA_ORVANTA_BIN.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launchBrowser, watchedPage } from './browser.mjs';
import { orvantaBin, makeDataRoot, startOrvanta, installTestPlugin } from './orvanta.mjs';

const skip = !orvantaBin && 'VEXA_ORVANTA_BIN is not set';
const SPARE = {
  id: 'spare', name: '备用工具集', description: '只装过一个版本', version: '1.0.0',
  run: { command: 'bin/test_plugin', args: ['mcp', 'tools=spare_hello:ro', 'no-trace'] }, tools: ['spare_hello'],
};

let data;
let server;
let browser;
before(async () => {
  if (skip) return;
  data = makeDataRoot({});
  installTestPlugin(path.join(data.root, 'data'), 'spare', JSON.stringify(SPARE));
  server = await startOrvanta(data.root);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  data?.remove();
});

test('rollback needs a previous version, an uninstall ends in its own words, and no picture is asked for in vain', { skip }, async (t) => {
  const page = await watchedPage(browser, t, { width: 1280, height: 800 });
  const icons = [];
  page.on('request', (r) => new URL(r.url()).pathname.endsWith('/icon') && icons.push(r.url()));
  await page.goto(`${server.baseUrl}/plugins`);
  const spare = page.locator('[data-plugin="spare"]');
  await spare.waitFor();
  assert.equal(await spare.locator('[data-field="prev_version"]').textContent(), '—');
  assert.equal(await spare.locator('[data-action="rollback"]').isDisabled(), true, '回退 without a previous version');
  const look = await spare.locator('.plg-icon').evaluate((el) => {
    const s = getComputedStyle(el);
    return { visible: s.visibility !== 'hidden' && s.display !== 'none', width: el.getBoundingClientRect().width, picture: s.backgroundImage !== 'none' };
  });
  assert.deepEqual(look, { visible: true, width: 24, picture: true });
  assert.deepEqual(icons, [], 'picture requests of a plug-in without one');

  await spare.locator('[data-action="uninstall"]').click();
  const dlg = page.locator('[data-dialog="plugin-plan"]');
  await dlg.locator('[data-action="confirm"]').click();
  await dlg.locator('[data-applied="true"]').or(page.locator('[data-dialog="plugin-plan"][data-applied="true"]')).waitFor();
  const said = await dlg.locator('.card-result').textContent();
  assert.doesNotMatch(said, /null|undefined/);
  assert.match(said, /\S/);
});
