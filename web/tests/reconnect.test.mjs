// Every page entered while the server is down reads its data again once the
// server is back, without a reload: the server is stopped, the page is
// reached through the navigation, the server starts again and within 5 s no
// card of the page says that the server cannot be reached. Meanwhile the
// history page does not claim that nothing can be archived. Needs
// VEXA_WEB_PAGES_TARGET=orvanta (the real server).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { artifactDir } from './target.mjs';
import { launchBrowser, watchedPage } from './browser.mjs';
import { onRealServer } from './pagesTarget.mjs';
import { makeDataRoot, startOrvanta } from './orvanta.mjs';
import * as seed from './fixture/seed.mjs';

const skip = !onRealServer && 'the pages are checked against the real server (VEXA_WEB_PAGES_TARGET=orvanta)';
const UNREACHABLE = '无法连接服务端';
const BACK_WITHIN_MS = 5000;

const SCREEN = {
  schema: 'orvanta/screen-v1', id: seed.screen.id, title: seed.screen.title, archetype: 'process', zones: [], links: [],
  units: [{ id: 'boiler-1', name: '燃气锅炉', kind: 'pump', points: [{ id: 'boiler-1.temp', label: '出水温度', value: 0, unit: '℃', kind: 'analog', access: 'read_only', tag: 'TT01' }] }],
};

// Every page by its navigation link; the screen view is reached from the
// screen list.
const PAGES = [
  ['/overview', '工程总览'], ['/screens', '监控画面'], ['/tags', '点表'], ['/alarms', '报警监控'], ['/history', '历史曲线'],
  ['/oee', '设备统计'], ['/plugins', '插件'], ['/ai', 'AI 助手'], ['/settings', '系统设置'],
];

let browser;
let server;
let data;
before(async () => {
  if (skip) return;
  data = makeDataRoot({
    'project/tags.json': `${JSON.stringify(seed.tags, null, 2)}\n`,
    'project/collect.json': JSON.stringify({ mode: 'sim', poll_interval_ms: 1000 }),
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

const contentText = (page) => page.locator('.content').innerText();

// The page shows its data: nothing is loading, no card says the server is gone.
function showsData(page) {
  return page.waitForFunction((words) => {
    const body = document.querySelector('.page-body');
    if (!body || body.children.length === 0) return false;
    const text = document.querySelector('.content').innerText;
    return !text.includes(words) && !text.includes('加载中…') && !text.includes('查询中…');
  }, UNREACHABLE, { timeout: BACK_WITHIN_MS });
}

test('a page entered while the server is down shows its data within 5 s of the server coming back', { skip }, async (t) => {
  const page = await watchedPage(browser, t);
  await page.goto(`${server.baseUrl}/overview`);
  await page.evaluate(() => (window.__sameDocument = true));
  await showsData(page);

  // Each page is reached from one that the server has drawn: the screen
  // view from the screen list, the others from the overview.
  const visits = [...PAGES.map(([href]) => ({ href, from: '/overview', link: `nav a[href="${href}"]` })),
    { href: `/screens/${SCREEN.id}`, from: '/screens', link: `.page-body a[href="/screens/${SCREEN.id}"]` }];
  for (const visit of visits) {
    await t.test(visit.href, async () => {
      await page.click(`nav a[href="${visit.from}"]`);
      await page.locator(visit.link).waitFor();
      await server.stop();
      await page.click(visit.link);
      await page.waitForFunction((words) => document.querySelector('.content')?.innerText.includes(words), UNREACHABLE, { timeout: 15000 });
      assert.equal(new URL(page.url()).pathname, visit.href);
      if (visit.href === '/history') {
        await page.waitForFunction(() => !document.querySelector('.content').innerText.includes('加载中…'));
        assert.doesNotMatch(await contentText(page), /没有可归档的数值变量/, 'the history page claims an empty tag table while it could not read it');
        await page.screenshot({ path: path.join(artifactDir(), 'reconnect-history-down.png') });
      }
      await server.start();
      await showsData(page);
      assert.equal(await page.evaluate(() => window.__sameDocument), true, 'the page was reloaded');
    });
  }
});
