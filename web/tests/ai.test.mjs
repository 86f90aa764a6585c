// The AI page in the browser against the real server: the model connection
// form saves, tests and clears without the key ever reaching the page; the
// MCP panel lists the endpoint's tools; the chat asks the agent, whose model
// is a fake endpoint of this test, and shows its answer, tool steps, plan
// cards and drawings. Needs VEXA_WEB_PAGES_TARGET=orvanta.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import fs from 'node:fs';
import { artifactDir } from './target.mjs';
import { launchBrowser } from './browser.mjs';
import { onRealServer, startPagesTarget } from './pagesTarget.mjs';
import { startFakeModel, text, toolCall } from './fakeModel.mjs';

const skip = !onRealServer && 'the agent endpoints run only in the real server (VEXA_WEB_PAGES_TARGET=orvanta)';
const KEY = 'sk-web-test-6d1f0c';

let browser;
before(async () => {
  if (!skip) browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// The settings file of a connection to `baseUrl` with KEY.
function modelFile(baseUrl, extra = {}) {
  return `${JSON.stringify({
    model: {
      id: 'default', name: '测试模型', api: 'chat-completions', base_url: baseUrl, key: KEY, model_id: 'fake-model',
      enabled: true, context_tokens: 128000, context_tiers: [128000], supports_tools: true, supports_images: false,
      reasoning: [], thinking: '', timeout_ms: 20000, ...extra,
    },
    allow_http: false, updated_at: '2026-01-01 08:00:00', last_probe_msg: '',
  }, null, 2)}`;
}

// A real server (with the model file when `model` is given) and a page on
// /ai; every answer body of /api and /mcp is kept in `answers`.
async function open(t, { model, script = () => text('好') } = {}) {
  const fake = await startFakeModel(script);
  // No archive groups of its own: otherwise every tag is archived, and a
  // plan to delete one is blocked by that reference.
  const files = { 'project/history.json': '[]\n' };
  if (model) files['agent-model.json'] = modelFile(fake.baseUrl, model === true ? {} : model);
  const target = await startPagesTarget({ files });
  const page = await browser.newPage({ viewport: { width: 1440, height: 1000 } });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  const answers = [];
  page.on('response', async (r) => {
    const p = new URL(r.url()).pathname;
    if (!p.startsWith('/api/') && p !== '/mcp') return;
    try {
      answers.push({ path: p, body: await r.text() });
    } catch {
      // an event stream cut by the page's end
    }
  });
  page.on('dialog', (d) => d.accept());
  t.after(async () => {
    await page.close();
    await target.close();
    await fake.close();
    assert.deepEqual(errors, [], 'errors thrown in the page');
  });
  await page.goto(`${target.baseUrl}/ai`);
  return { page, target, fake, answers };
}

const card = (page, key) => page.locator(`[data-card="${key}"]`);
const shot = (page, name) => page.screenshot({ path: path.join(artifactDir(), `${name}.png`), fullPage: true });
const field = (page, name) => card(page, 'model').locator(`[name="${name}"]`);

async function modelLoaded(page) {
  await card(page, 'model').locator('[data-field="configured"]').waitFor();
}

test('the model form saves, tests and clears, and the key never reaches the page', { skip }, async (t) => {
  const { page, fake, answers } = await open(t, { script: () => text('好') });
  await modelLoaded(page);
  assert.equal(await card(page, 'model').locator('[data-field="configured"]').textContent(), '未配置');
  assert.equal(await field(page, 'key').getAttribute('placeholder'), '未填写');
  assert.deepEqual(await field(page, 'api').locator('option').evaluateAll((os) => os.map((o) => o.value)),
    ['chat-completions', 'responses', 'anthropic']);
  assert.deepEqual(await field(page, 'context_tokens').locator('option').evaluateAll((os) => os.map((o) => o.value)),
    ['32000', '128000', '200000', '400000', '1000000']);
  assert.match(await card(page, 'model').textContent(), /明文/);

  await field(page, 'base_url').fill(fake.baseUrl);
  await field(page, 'model_id').fill('fake-model');
  await field(page, 'key').fill(KEY);
  await field(page, 'context_tokens').selectOption('200000');
  await field(page, 'timeout_ms').fill('15000');
  await card(page, 'model').locator('[data-action="save-model"]').click();
  await card(page, 'model').locator('.msg').filter({ hasText: '模型连接已保存' }).waitFor();
  assert.equal(await card(page, 'model').locator('[data-field="configured"]').textContent(), '已配置');
  assert.equal(await field(page, 'key').inputValue(), '');
  assert.equal(await field(page, 'key').getAttribute('placeholder'), '已保存');
  assert.equal(await field(page, 'name').inputValue(), 'fake-model');
  assert.equal(await field(page, 'context_tokens').inputValue(), '200000');
  await shot(page, 'ai-model-form');

  // The test runs with the stored key (the field stays empty).
  await card(page, 'model').locator('[data-action="probe-model"]').click();
  const probe = card(page, 'model').locator('[data-probe-ok]');
  await probe.waitFor();
  assert.equal(await probe.getAttribute('data-probe-ok'), 'true');
  assert.match(await probe.textContent(), /连接正常/);
  assert.match(await probe.textContent(), /工具调用：是/);
  assert.equal(fake.requests.length, 2);
  assert.equal(fake.requests[0].headers.authorization, `Bearer ${KEY}`);
  await page.waitForFunction(() => /正常/.test(document.querySelector('[data-field="last_probe"]')?.textContent ?? ''));

  await card(page, 'model').locator('[data-action="clear-model"]').click();
  await card(page, 'model').locator('.msg').filter({ hasText: '模型连接已清除' }).waitFor();
  assert.equal(await card(page, 'model').locator('[data-field="configured"]').textContent(), '未配置');
  assert.equal(await field(page, 'key').getAttribute('placeholder'), '未填写');

  const modelAnswers = answers.filter((a) => a.path.startsWith('/api/agent/model'));
  assert.ok(modelAnswers.length >= 5, JSON.stringify(modelAnswers.map((a) => a.path)));
  for (const a of answers) assert.ok(!a.body.includes(KEY), `${a.path} carries the key`);
});

test('a caller that may not edit sees the form read-only', { skip }, async (t) => {
  const { page } = await open(t, { model: true });
  // The view as another machine gets it.
  await page.route('**/api/agent/model', async (route) => {
    const res = await route.fetch();
    const view = await res.json();
    await route.fulfill({ response: res, json: { ...view, can_edit: false, can_apply_plan: false } });
  });
  await page.reload();
  await modelLoaded(page);
  assert.equal(await field(page, 'model_id').inputValue(), 'fake-model');
  for (const name of ['name', 'api', 'base_url', 'key', 'model_id', 'allow_http', 'supports_tools', 'context_tokens', 'timeout_ms']) {
    assert.equal(await field(page, name).isDisabled(), true, name);
  }
  for (const action of ['save-model', 'probe-model', 'clear-model']) {
    assert.equal(await card(page, 'model').locator(`[data-action="${action}"]`).isDisabled(), true, action);
  }
  assert.equal(await card(page, 'model').locator('.model-readonly').isVisible(), true);
});

test('the MCP panel lists every tool that tools/list answers', { skip }, async (t) => {
  const { page } = await open(t);
  const rows = card(page, 'mcp').locator('tr[data-tool]');
  await rows.first().waitFor();
  const listed = await page.evaluate(async () => {
    const res = await fetch('/mcp', {
      method: 'POST',
      headers: { 'content-type': 'application/json', accept: 'application/json, text/event-stream' },
      body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/list', params: {} }),
    });
    return (await res.json()).result.tools.map((x) => x.name);
  });
  assert.ok(listed.length > 10);
  assert.deepEqual(await rows.evaluateAll((rs) => rs.map((r) => r.dataset.tool)), listed);
  assert.equal(await card(page, 'mcp').locator('[data-field="transport"]').textContent(), 'HTTP 流式传输（Streamable HTTP）');
  assert.equal(await card(page, 'mcp').locator('[data-field="transport"]').getAttribute('data-word'), 'streamable-http');
  assert.equal(await card(page, 'mcp').locator('[data-field="path"]').textContent(), '/mcp');
  assert.match(await card(page, 'mcp').locator('[data-field="default_listen"]').textContent(), /^127\.0\.0\.1:\d+$/);
  const plan = card(page, 'mcp').locator('tr[data-tool="vexa_apply_plan"] td');
  assert.deepEqual((await plan.allTextContents()).slice(2, 4), ['否', '是']);
  // The desktop clients area holds one card per client of the listing, the
  // primary ones first.
  await card(page, 'clients').locator('.client-card').nth(10).waitFor();
  const clients = (await page.evaluate(async () => (await fetch('/api/clients')).json())).clients;
  const ordered = [...clients.filter((c) => c.primary), ...clients.filter((c) => !c.primary)].map((c) => c.id);
  assert.equal(ordered.length, 11);
  assert.deepEqual(await card(page, 'clients').locator('.client-card').evaluateAll((els) => els.map((e) => e.dataset.client)), ordered);
  assert.deepEqual(await card(page, 'clients').locator('.client-card h3').allTextContents(), ordered.map((id) => clients.find((c) => c.id === id).name));
  assert.equal(await card(page, 'clients').locator('[data-not-built]').count(), 0);
});

// ---------------------------------------------------------------- the chat

async function ask(page, question) {
  await card(page, 'chat').locator('textarea[name="message"]').fill(question);
  await card(page, 'chat').locator('[data-action="send"]').click();
}
const lastAnswer = (page) => card(page, 'chat').locator('.chat-assistant').last();
async function turnEnded(page) {
  await page.waitForFunction(() => document.querySelector('[data-card="chat"] [data-action="send"]')?.disabled === false);
}

test('a question streams its answer, and a tool call shows its step row', { skip }, async (t) => {
  const script = (body) => (body.messages.some((m) => m.role === 'tool')
    ? { chunks: text('当前', '没有', '活动报警。'), delay: 150 }
    : toolCall('call-1', 'vexa_alarms_summary', {}, '我先查一下报警。'));
  const { page } = await open(t, { model: true, script });
  await ask(page, '现在有报警吗？');
  const answer = lastAnswer(page);
  await answer.locator('.tool-step[data-tool="vexa_alarms_summary"][data-state="ok"]').waitFor();
  // The answer grows piece by piece before the turn ends.
  await page.waitForFunction(() => /当前/.test(document.querySelector('[data-card="chat"] .chat-assistant:last-child .chat-text')?.textContent ?? ''));
  await turnEnded(page);
  assert.equal(await answer.locator('.chat-text').textContent(), '我先查一下报警。\n\n当前没有活动报警。');
  assert.equal(await answer.locator('.chat-error').count(), 0);
  assert.equal(await card(page, 'chat').locator('.session-list .session').count(), 1);
});

test('a plan card is applied from the page and a second one is cancelled', { skip }, async (t) => {
  const script = (body) => {
    const done = body.messages.filter((m) => m.role === 'tool').length;
    if (done === 0) return toolCall('call-1', 'vexa_plan_change', { action: 'delete_tag', name: 'TT02' });
    if (done === 1) return toolCall('call-2', 'vexa_plan_change', { action: 'delete_tag', name: 'PT01' });
    return text('两个删除方案已生成，请确认。');
  };
  const { page } = await open(t, { model: true, script });
  await ask(page, '删掉 TT02 和 PT01');
  await turnEnded(page);
  const cards = lastAnswer(page).locator('.plan-card');
  assert.equal(await cards.count(), 2);
  assert.deepEqual(await cards.evaluateAll((cs) => cs.map((c) => c.dataset.status)), ['pending', 'pending']);
  // Parts a card leaves out leave no text behind.
  assert.doesNotMatch(await cards.nth(0).innerText(), /null|undefined/);
  await cards.nth(0).locator('[data-action="apply-plan"]').click();
  await page.waitForFunction(() => document.querySelectorAll('.plan-card')[0]?.dataset.status === 'applied');
  await cards.nth(1).locator('[data-action="cancel-plan"]').click();
  await page.waitForFunction(() => document.querySelectorAll('.plan-card')[1]?.dataset.status === 'cancelled');
  const tags = await page.evaluate(async () => (await (await fetch('/api/tags')).json()));
  const names = JSON.stringify(tags);
  assert.ok(!names.includes('"TT02"'), 'TT02 is still in the project');
  assert.ok(names.includes('"PT01"'), 'the cancelled plan was applied');
  // Applying the applied card again finds no plan.
  const again = await page.evaluate(async (id) => (await fetch(`/api/agent/plans/${id}/apply`, { method: 'POST' })).status,
    await cards.nth(0).getAttribute('data-plan-id'));
  assert.equal(again, 410);
});

const SVG = '<svg viewBox="0 0 680 300" xmlns="http://www.w3.org/2000/svg"><rect class="c-blue box" x="20" y="20" width="200" height="80"/><text class="t" x="40" y="66">进水</text></svg>';

test('a drawing shows in its frame at the height it reports', { skip }, async (t) => {
  const script = (body) => (body.messages.some((m) => m.role === 'tool')
    ? text('这是工艺流程图。')
    : toolCall('call-1', 'show_widget', { title: '工艺流程', widget_code: SVG }));
  const { page } = await open(t, { model: true, script });
  await ask(page, '画一下工艺流程');
  await turnEnded(page);
  const frame = lastAnswer(page).locator('iframe.widget-frame');
  await frame.waitFor();
  assert.equal(await frame.getAttribute('sandbox'), 'allow-scripts');
  assert.equal(await frame.getAttribute('referrerpolicy'), 'no-referrer');
  await page.waitForFunction(() => document.querySelector('iframe.widget-frame')?.dataset.height);
  const inner = page.frames().find((f) => f.parentFrame() && f.url() === 'about:srcdoc');
  const reported = await inner.evaluate(() => Math.ceil(document.body.getBoundingClientRect().height));
  assert.equal(await frame.evaluate((f) => f.style.height), `${Math.min(1800, reported)}px`);

  await shot(page, 'ai-chat-drawing');
});

test('"停下" ends a slow turn with the stop text', { skip }, async (t) => {
  const pieces = Array.from({ length: 60 }, (_, i) => `第${i}段。`);
  const { page } = await open(t, { model: true, script: () => ({ chunks: text(...pieces), delay: 200 }) });
  await ask(page, '慢慢讲');
  await page.waitForFunction(() => /第1段/.test(document.querySelector('[data-card="chat"] .chat-assistant:last-child .chat-text')?.textContent ?? ''));
  await card(page, 'chat').locator('[data-action="stop"]').click();
  await turnEnded(page);
  assert.equal(await lastAnswer(page).locator('.chat-note').textContent(), '已按要求停止本轮回答。');
  assert.ok(!(await lastAnswer(page).locator('.chat-text').textContent()).includes('第59段'));
});

test('screenshot of a chat with a plan card and a drawing', { skip }, async (t) => {
  const script = (body) => {
    const done = body.messages.filter((m) => m.role === 'tool').length;
    if (done === 0) return toolCall('call-1', 'vexa_plan_change', { action: 'delete_tag', name: 'TT02' }, '先做删除方案。');
    if (done === 1) return toolCall('call-2', 'show_widget', { title: '影响范围', widget_code: SVG });
    return text('方案和示意图都在上面。');
  };
  const { page } = await open(t, { model: true, script });
  await ask(page, '删掉 TT02，并画出影响范围');
  await turnEnded(page);
  await lastAnswer(page).locator('.plan-card').waitFor();
  await lastAnswer(page).locator('iframe.widget-frame[data-height]').waitFor();
  await shot(page, 'ai-chat-plan-card');
  assert.ok(fs.existsSync(path.join(artifactDir(), 'ai-chat-plan-card.png')));
});

test('without a model the chat leads to the model form, and a save after a failed test keeps that test', { skip }, async (t) => {
  const { page } = await open(t);
  await modelLoaded(page);
  await ask(page, '现在有报警吗？');
  const error = lastAnswer(page).locator('.chat-error');
  await error.waitFor();
  assert.match(await error.textContent(), /尚未配置内置智能体的模型连接/);
  await error.locator('[data-action="to-model"]').click();
  // The model form comes into view with the cursor in its first field.
  await page.waitForFunction(() => {
    const box = document.querySelector('[data-card="model"]').getBoundingClientRect();
    return box.top >= -1 && box.top < innerHeight / 2;
  });
  assert.equal(await page.evaluate(() => document.activeElement?.closest('[data-card="model"]') !== null), true);

  // Nothing answers on port 9: the test fails, the save starts the stored
  // connection untested, and the page still says how the test went.
  await field(page, 'base_url').fill('http://127.0.0.1:9/v1');
  await field(page, 'model_id').fill('fake-model');
  await field(page, 'key').fill(KEY);
  await card(page, 'model').locator('[data-action="probe-model"]').click();
  await card(page, 'model').locator('[data-probe-ok="false"]').waitFor();
  await card(page, 'model').locator('[data-action="save-model"]').click();
  await card(page, 'model').locator('.msg').filter({ hasText: '模型连接已保存' }).waitFor();
  const last = await card(page, 'model').locator('[data-field="last_probe"]').textContent();
  assert.match(last, /^失败/);
  assert.doesNotMatch(last, /未测试/);
});
