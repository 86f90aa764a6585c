import assert from 'node:assert/strict';

// The client-side pages as the browser tests expect them: path, navigation
// label, page title and the page's own description.
export const PAGES = [
  ['/overview', '总览', '工程总览', ''],
  ['/screens', '画面', '监控画面', ''],
  ['/tags', '点表', '点表', '管理外部采集点、内部变量、计算点、引用关系及表格导入导出。'],
  ['/alarms', '报警', '报警监控', '实时与历史报警监控、延时回差、停机抑制、确认与定时屏蔽。'],
  ['/history', '历史', '历史曲线', '变化与定时历史归档、多天趋势曲线对比与数据导出。'],
  ['/oee', '统计', '设备统计', '设备运行、停机与报警时长统计、班次汇总与 OEE 分析。'],
  ['/plugins', '插件', '插件', '已装插件的状态、工具借出与日志，本机可安装、回退、卸载。'],
  ['/ai', 'AI 助手', 'AI 助手', '一键连接本机 AI 助手、快捷发起监控与运维任务。'],
  ['/settings', '设置', '系统设置', '数据源配置、连接测试、服务运行状态与数据目录查看。'],
];

// Opens `/`, then follows every navigation entry without reloading the
// document: each page shows its title, label and description, and each area
// ends with its data or the server's error text, never with `forbidden`.
export async function walkNavigation(page, baseUrl, { forbidden = /undefined|NaN/ } = {}) {
  await page.goto(`${baseUrl}/`);
  await page.waitForSelector('nav a[data-page]');
  assert.equal(await page.title(), '工程总览 · Orvanta');
  assert.deepEqual(await page.locator('nav a[data-page]').allTextContents(), PAGES.map((p) => p[1]));
  await page.evaluate(() => (window.__sameDocument = true));
  for (const [href, label, title, desc] of PAGES) {
    await page.click(`nav a[href="${href}"]`);
    await page.waitForFunction((t) => document.querySelector('.page-head h1')?.textContent === t, title);
    assert.equal(await page.title(), `${title} · Orvanta`, href);
    assert.equal(new URL(page.url()).pathname, href);
    assert.equal(await page.locator('nav a.active').textContent(), label);
    if (desc) assert.equal(await page.locator('.page-desc').textContent(), desc);
    await page.waitForFunction(() => ![...document.querySelectorAll('.page-body .muted')].some((e) => e.textContent.includes('加载中')));
    assert.doesNotMatch(await page.locator('.content').innerText(), forbidden, href);
  }
  assert.equal(await page.evaluate(() => window.__sameDocument), true, 'a page change reloaded the document');
}
