// Browser-side logic that runs without a page: routes and titles, the
// reconnect delays, the API error convention, the CCP check state, the
// channel that decides the data source fields and the drawing's scale.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { matchRoute, documentTitle, archetypeLabel } from '../src/pages/routes.js';
import { nextDelay, RECONNECT_FIRST_MS, liveUrl } from '../src/shell/live.js';
import { api, fieldOf, ApiError } from '../src/shell/api.js';
import { ccpPassed } from '../src/screen/panels.js';
import { fileNameHeader } from '../src/pages/pluginPlans.js';
import { groupKey, lastText } from '../src/pages/settingsPush.js';
import { bytesText, failureMessage } from '../src/pages/kit.js';
import { summaryText, timeText } from '../src/pages/importReport.js';
import { callRefusal, contextMessage, TOO_MANY_CALLS, NO_TOOL } from '../src/shell/pluginView.js';

test('paths choose their page and title', () => {
  const cases = [
    ['/', 'overview', null, '工程总览'],
    ['/overview', 'overview', null, '工程总览'],
    ['/overview/', 'overview', null, '工程总览'],
    ['/screens', 'screens', null, '监控画面'],
    ['/screens/', 'screens', null, '监控画面'],
    ['/screens/boiler-1', 'screens', 'boiler-1', '监控画面'],
    ['/screens/boiler-1/', 'screens', 'boiler-1', '监控画面'],
    ['/tags', 'tags', null, '点表'],
    ['/alarms', 'alarms', null, '报警监控'],
    ['/history', 'history', null, '历史曲线'],
    ['/oee', 'oee', null, '设备统计'],
    ['/plugins', 'plugins', null, '插件'],
    ['/plugins/demo', 'plugins', 'demo', '插件页面'],
    ['/ai', 'ai', null, 'AI 助手'],
    ['/settings', 'settings', null, '系统设置'],
    ['/nothing', 'overview', null, '工程总览'],
    ['/tags/extra', 'overview', null, '工程总览'],
    ['/screens/a/b', 'overview', null, '工程总览'],
    ['/Tags', 'overview', null, '工程总览'],
    ['/screens/%E7%82%89', 'screens', '炉', '监控画面'],
  ];
  for (const [path, key, param, title] of cases) {
    const r = matchRoute(path);
    assert.deepEqual([r.page.key, r.param, r.title], [key, param, title], path);
  }
});

test('document titles and archetype labels', () => {
  assert.equal(documentTitle('点表'), '点表 · Orvanta');
  assert.equal(documentTitle(''), 'Orvanta');
  const labels = { process: '流体与公辅工艺', assembly: '离散装配线', fleet: '独立机群', batch: '批次锅罐', web: '卷材连续产线', electrical: '电气单线图', bulk: '散料输送', portal: '全厂分层总览', foo: 'foo' };
  for (const [word, label] of Object.entries(labels)) assert.equal(archetypeLabel(word), label, word);
});

test('reconnect delays grow by 1.5 up to 5000 ms', () => {
  const seq = [RECONNECT_FIRST_MS];
  while (seq.length < 8) seq.push(nextDelay(seq.at(-1)));
  assert.deepEqual(seq, [1000, 1500, 2250, 3375, 5000, 5000, 5000, 5000]);
});

test('the live address follows the page scheme and host', () => {
  assert.equal(liveUrl('a b', { protocol: 'http:', host: '127.0.0.1:8080' }), 'ws://127.0.0.1:8080/api/ws/screens/a%20b');
  assert.equal(liveUrl('x', { protocol: 'https:', host: 'h' }), 'wss://h/api/ws/screens/x');
});

test('failed calls carry the server error text or the status', async (t) => {
  const answers = [
    { name: 'error member', status: 404, body: '{"error":"找不到画面：x"}', message: '找不到画面：x' },
    { name: 'no body', status: 500, body: '', message: '服务端返回 500' },
    { name: 'body without error', status: 502, body: '{"detail":"x"}', message: '服务端返回 502' },
    { name: 'html body', status: 503, body: '<html>', message: '服务端返回 503' },
    { name: 'error not text', status: 400, body: '{"error":{"a":1}}', message: '服务端返回 400' },
    { name: 'page instead of JSON', status: 200, body: '<!doctype html>', message: '服务端返回 200：应答不是 JSON' },
    { name: 'plain 400', status: 400, body: 'Failed to parse the request body as JSON: EOF at line 1 column 1', message: '服务端返回 400：Failed to parse the request body as JSON: EOF at line 1 column 1' },
    { name: 'plain 413', status: 413, body: 'Failed to buffer the request body: length limit exceeded', message: '上传内容超过服务端的大小上限' },
    { name: 'plain 413 of a sent body', status: 413, body: 'x', send: {}, message: '上传内容超过服务端的大小上限（2 MiB）' },
    { name: 'plain 413 of a route with its own limit', status: 413, body: 'x', raw: new Uint8Array([1]), limit: 100 * 1024 * 1024, message: '上传内容超过服务端的大小上限（100 MiB）' },
    { name: 'plain 413 of a project package', status: 413, body: 'x', raw: new Uint8Array([1]), limit: 512 * 1024 * 1024, message: '上传内容超过服务端的大小上限（512 MiB）' },
    { name: 'plain 415', status: 415, body: 'Expected request with `Content-Type: application/json`', message: '请求格式不是 JSON' },
    { name: 'plain 422', status: 422, body: 'Failed to deserialize the JSON body into the target type: missing field `name` at line 1 column 2', headers: { 'x-error-field': 'name' }, message: '字段类型不对：name' },
  ];
  const original = globalThis.fetch;
  t.after(() => (globalThis.fetch = original));
  for (const a of answers) {
    globalThis.fetch = async () => new Response(a.body, { status: a.status, headers: a.headers ?? {} });
    const opts = { method: a.send || a.raw ? 'POST' : 'GET', body: a.send, raw: a.raw, ...(a.limit ? { limit: a.limit } : {}) };
    await assert.rejects(api('/api/x', opts), (err) => {
      assert.equal(err.message, a.message, a.name);
      return err.status === a.status;
    }, a.name);
  }
  // A server that is down: the browser's own words never reach the user.
  globalThis.fetch = async () => {
    throw new TypeError('Failed to fetch');
  };
  await assert.rejects(api('/api/x'), (err) => err.message === '无法连接服务端' && err.status === 0);
  // A detail equal to the message is said once.
  globalThis.fetch = async () => new Response('{"error":"变量名不能为空","details":["变量名不能为空","单位过长"]}', { status: 400 });
  await assert.rejects(api('/api/tags', { method: 'POST', body: {} }), (err) => assert.deepEqual(err.details, ['单位过长']) ?? true);
  globalThis.fetch = async () => new Response('{"error":"点位冲突","details":"d","impact":{"screens":1},"row_errors":[{"row":2}]}', { status: 409 });
  await assert.rejects(api('/api/tags', { method: 'POST', body: {} }), (err) =>
    err.details === 'd' && err.impact.screens === 1 && err.row_errors[0].row === 2);
  globalThis.fetch = async () => new Response('{"bound_tags":["PT01"],"error":"通道「gw-1」下仍有 1 个显式绑定变量"}', { status: 409 });
  await assert.rejects(api('/api/channels/gw-1', { method: 'DELETE' }), (err) => err.status === 409 && err.bound_tags[0] === 'PT01');
  let seen;
  globalThis.fetch = async (url, init) => {
    seen = { url, init };
    return new Response('{"ok":true}', { status: 200 });
  };
  assert.deepEqual(await api('/api/tags/import?format=csv&mode=merge', { method: 'POST', raw: new Uint8Array([1, 2]) }), { ok: true });
  assert.equal(seen.init.headers['Content-Type'], 'application/octet-stream');
  // Headers of one call are sent beside the body's type and stay with that call.
  const extra = { 'x-file-name': 'a%20b.zip' };
  await api('/api/plugins/upload', { method: 'POST', raw: new Uint8Array([3]), headers: extra });
  assert.deepEqual(seen.init.headers, { 'x-file-name': 'a%20b.zip', 'Content-Type': 'application/octet-stream' });
  assert.deepEqual(extra, { 'x-file-name': 'a%20b.zip' });
  await api('/api/x', { method: 'POST', raw: new Uint8Array([3]) });
  assert.deepEqual(seen.init.headers, { 'Content-Type': 'application/octet-stream' });
  // A package goes up as a zip: the call's own content type, in any spelling, is the only one.
  for (const name of ['Content-Type', 'content-type']) {
    await api('/api/project/import/precheck?filename=a.zip', { method: 'POST', raw: new Uint8Array([4]), headers: { [name]: 'application/zip' } });
    assert.deepEqual(seen.init.headers, { [name]: 'application/zip' }, name);
  }
  await api('/api/datasource/probe', { method: 'POST', body: {} });
  assert.equal(seen.init.body, '{}');
  assert.equal(seen.init.headers['Content-Type'], 'application/json');
});

test('a 422 names the member that its header gives, else the reader\'s description', async (t) => {
  const lead = 'Failed to deserialize the JSON body into the target type: ';
  const cases = [
    [`${lead}missing field \`name\` at line 1 column 2`, 'name', '字段类型不对：name'],
    [`${lead}poll_interval_ms: invalid type: string "x", expected u32 at line 1 column 30`, 'poll_interval_ms', '字段类型不对：poll_interval_ms'],
    [`${lead}channels[0].kind: unknown variant \`x\`, expected one of \`sim\``, 'channels%5B0%5D.kind', '字段类型不对：channels[0].kind'],
    // A member whose name reads like the reader's own words is still the member.
    [`${lead}invalid: invalid type: string "x", expected u32 at line 1 column 30`, 'invalid', '字段类型不对：invalid'],
    [`${lead}点位: invalid type: integer \`1\`, expected a string`, '%E7%82%B9%E4%BD%8D', '字段类型不对：点位'],
    [`${lead}invalid type: string "x", expected u32 at line 1 column 30`, null, '字段类型不对：invalid type: string "x", expected u32 at line 1 column 30'],
    // A header that does not decode names nothing.
    [`${lead}missing field \`name\` at line 1 column 2`, '%E7%8', '字段类型不对：missing field `name` at line 1 column 2'],
  ];
  const original = globalThis.fetch;
  t.after(() => (globalThis.fetch = original));
  for (const [text, header, message] of cases) {
    globalThis.fetch = async () => new Response(text, { status: 422, headers: header === null ? {} : { 'x-error-field': header } });
    await assert.rejects(api('/api/x', { method: 'POST', body: {} }), (err) => {
      assert.equal(err.message, message, text);
      assert.equal(err.field, header === null || header === '%E7%8' ? undefined : decodeURIComponent(header), text);
      return err.status === 422;
    });
  }
  // A JSON error answer names its member in `field`.
  globalThis.fetch = async () => new Response('{"error":"解析变量失败：上限必须大于下限","field":"scales[1].hi"}', { status: 400 });
  await assert.rejects(api('/api/x', { method: 'POST', body: {} }), (err) => err.message === '解析变量失败：上限必须大于下限' && err.field === 'scales[1].hi');
  assert.equal(fieldOf(new Response('', { status: 422 })), undefined);
});

test('a form names the refused member by its own word', () => {
  const labels = { keep: '保留份数', time: '备份时间' };
  const cases = [
    ['a named member', new ApiError('字段类型不对：keep', 422, undefined, 'keep'), '字段类型不对：保留份数'],
    ['the last key of a path', new ApiError('字段类型不对：rules[2].time', 422, undefined, 'rules[2].time'), '字段类型不对：备份时间'],
    ['an element of a list', new ApiError('字段类型不对：keep[0]', 422, undefined, 'keep[0]'), '字段类型不对：保留份数'],
    ['a member without a word', new ApiError('字段类型不对：dir', 422, undefined, 'dir'), '字段类型不对：dir'],
    // Only the reader's refusal is renamed: a message of the server's own stays.
    ['a JSON answer naming a member', new ApiError('备份时间格式应为 HH:MM', 400, { error: '备份时间格式应为 HH:MM', field: 'time' }), '备份时间格式应为 HH:MM'],
    ['a server text that reads like the reader\'s', new ApiError('字段类型不对：keep', 400, { error: '字段类型不对：keep' }), '字段类型不对：keep'],
    ['a 422 that names none', new ApiError('字段类型不对：invalid type: map', 422, undefined, undefined), '字段类型不对：invalid type: map'],
  ];
  for (const [name, err, message] of cases) assert.equal(failureMessage(err, labels), message, name);
  assert.equal(failureMessage(new ApiError('字段类型不对：keep', 422, undefined, 'keep')), '字段类型不对：keep');
});

test('a CCP check follows its live reading, else its stored state', () => {
  const fp = (value, extra = {}) => ({ value, quality: 'good', alarm: null, ...extra });
  const cases = [
    ['no ref, ok unset', { code: 'a' }, {}, true],
    ['no ref, stored false', { code: 'a', ok: false }, {}, false],
    ['within limits', { ref: 'p', ok: false }, { p: fp(50, { hi: 60, lo: 10 }) }, true],
    ['above high limit', { ref: 'p', ok: true }, { p: fp(70, { hi: 60 }) }, false],
    ['below low limit', { ref: 'p', ok: true }, { p: fp(5, { lo: 10 }) }, false],
    ['alarm mark', { ref: 'p', ok: true }, { p: fp(1, { alarm: 'high' }) }, false],
    ['bad quality uses stored', { ref: 'p', ok: false }, { p: fp(50, { quality: 'bad' }) }, false],
    ['no value uses stored', { ref: 'p', ok: true }, { p: fp(null) }, true],
    ['point missing uses stored', { ref: 'q', ok: false }, { p: fp(1) }, false],
    ['false reading fails', { ref: 'p', ok: true }, { p: fp(false) }, false],
  ];
  for (const [name, check, points, expected] of cases) assert.equal(ccpPassed(check, { points }), expected, name);
});

test('the enabled channel that decides the data source fields', async () => {
  const { decidingChannel } = await import('../src/pages/settings.js');
  const ch = (id, kind, enabled = true) => ({ id, kind, enabled });
  const all = ['mode', 'zentra_url', 'poll_interval_ms'];
  const cases = [
    [[], null, []],
    [[ch('s', 'sim', false), ch('g', 'zentra', false)], null, []],
    [[ch('s', 'sim'), ch('g1', 'zentra'), ch('g2', 'zentra')], 'g1', all],
    [[ch('s', 'sim'), ch('g', 'zentra', false), ch('d', 'plugin_driver')], 'd', ['poll_interval_ms']],
    [[ch('d', 'plugin_driver', false), ch('s', 'sim')], 's', ['mode', 'poll_interval_ms']],
  ];
  for (const [channels, id, fields] of cases) {
    const d = decidingChannel(channels);
    assert.equal(d?.channel.id ?? null, id, JSON.stringify(channels));
    assert.deepEqual(d?.fields ?? [], fields, JSON.stringify(channels));
  }
});

test('the view of a screen address, and the scale and text sizes of a drawing', async () => {
  const { viewOf } = await import('../src/screen/screenPage.js');
  for (const [q, v] of [['', 'visual'], ['?view=2d', '2d'], ['?view=3d', '3d'], ['?view=visual', 'visual'], ['?view=x', 'visual']]) assert.equal(viewOf(q), v, q);
  const { fitScale, textSizes, MIN_LABEL_PX } = await import('../src/screen/fit.js');
  const stage = { width: 1508, height: 652 };
  assert.equal(fitScale(stage, 1508, 652), 1);
  assert.equal(fitScale(stage, 754, 1000), 0.5);
  assert.equal(fitScale(stage, 3016, 326), 0.5);
  for (const scale of [0.24, 0.5, 0.7, 1, 1.5]) {
    const t = textSizes(scale);
    // Every size renders at the least size or above, and a base size stays when it is enough.
    for (const base of [11, 12, 13]) assert.ok(t.size(base) * scale >= MIN_LABEL_PX && t.size(base) >= base, `${scale} ${base}`);
    assert.equal(t.captions, 11.05 / scale <= 22);
  }
});

test('alarm durations and the shelve duration of the form', async () => {
  const { durationText } = await import('../src/pages/alarms.js');
  const { shelveMinutes } = await import('../src/pages/alarmForms.js');
  for (const [sec, want] of [[0, '0 秒'], [59, '59 秒'], [60, '1 分 0 秒'], [3599, '59 分 59 秒'], [3600, '1 小时 0 分'], [86399, '23 小时 59 分'], [86400, '1 天 0 小时'], [-5, '0 秒'], [90061, '1 天 1 小时']]) {
    assert.equal(durationText(sec), want, String(sec));
  }
  for (const [typed, want] of [['60', 60], [' 15 ', 15], ['1', 1], ['10080', 10080], ['0', null], ['10081', null], ['', null], ['1.5', null], ['-1', null], ['1e3', null], ['abc', null]]) {
    assert.equal(shelveMinutes(typed), want, typed);
  }
});

test('the upload file name header is percent-encoded and cut to 120 characters', () => {
  const cases = [
    ['demo.zip', 'demo.zip'],
    ['新插件 0.9.zip', '%E6%96%B0%E6%8F%92%E4%BB%B6%200.9.zip'],
    ['a'.repeat(130), 'a'.repeat(120)],
    // Characters, not UTF-16 units: a pair is never split.
    ['😀'.repeat(121), encodeURIComponent('😀'.repeat(120))],
    ['', ''],
  ];
  for (const [name, header] of cases) assert.equal(fileNameHeader(name), header, name);
});

test('the backup and push section words its facts', () => {
  const cases = [
    ['key already grouped', groupKey('RF49-3WYW-4ZQ9-AA6T'), 'RF49-3WYW-4ZQ9-AA6T'],
    ['key plain, lower case', groupKey('rf493wyw4zq9aa6t'), 'RF49-3WYW-4ZQ9-AA6T'],
    ['key with spaces', groupKey(' rf49 3wyw 4zq9 aa6t '), 'RF49-3WYW-4ZQ9-AA6T'],
    ['no key', groupKey(''), ''],
    ['last push', lastText({ action: '下发', at: '2026-12-28 14:19:19', ok: true, detail: '' }), '12-28 14:19 下发 成功'],
    ['last failure with detail', lastText({ action: '试连', at: '2026-01-02 03:04:05', ok: false, detail: '口令不对' }), '01-02 03:04 试连 失败 口令不对'],
    ['never pushed', lastText(null), '—'],
    ['bytes', bytesText(327), '327 B'],
    ['kibibytes', bytesText(1536), '1.5 KB'],
    ['gibibytes', bytesText(71231692800), '66.3 GB'],
    ['no size', bytesText(undefined), '—'],
    ['summary in package order', summaryText({ tags: 2, screens: 1, shifts: 0 }), '画面 1 · 点表变量 2 · 班次 0'],
    ['no summary', summaryText(null), '—'],
    ['time with zone', timeText('2026-12-28T14:18:28.657316171+00:00'), '2026-12-28 14:18:28'],
    ['time already plain', timeText('2026-12-28 14:19:13'), '2026-12-28 14:19:13'],
    ['other text as sent', timeText('昨天'), '昨天'],
  ];
  for (const [name, got, want] of cases) assert.equal(got, want, name);
});

test('client cards: the primary clients first, each group in catalogue order', async () => {
  const { orderClients } = await import('../src/pages/aiClients.js');
  const c = (id, primary = false) => ({ id, primary });
  const cases = [
    ['catalogue order kept', [c('workbuddy', true), c('codex', true), c('kimi'), c('opencode')], ['workbuddy', 'codex', 'kimi', 'opencode']],
    ['primary moved up', [c('codebuddy'), c('qwen', true), c('workbuddy', true)], ['workbuddy', 'qwen', 'codebuddy']],
    ['server order mended', [c('opencode'), c('trae'), c('claude', true), c('codex', true)], ['codex', 'claude', 'trae', 'opencode']],
    ['unknown ids last, as sent', [c('zeta'), c('alpha'), c('kimi'), c('beta', true)], ['beta', 'kimi', 'zeta', 'alpha']],
    ['nothing', undefined, []],
  ];
  for (const [name, list, want] of cases) assert.deepEqual(orderClients(list).map((x) => x.id), want, name);
});

test('the update button needs a newer package, this machine, an installation that can update and no running update', async () => {
  const { canOfferUpdate } = await import('../src/pages/settingsUpdate.js');
  const ready = { available: true, has_package: true, local: true, can_apply: true, installing: false };
  assert.equal(canOfferUpdate(ready), true);
  const spoilers = [['available', false], ['has_package', false], ['local', false], ['can_apply', false], ['installing', true]];
  for (const [key, value] of spoilers) assert.equal(canOfferUpdate({ ...ready, [key]: value }), false, key);
  assert.equal(canOfferUpdate(null), false);
});

test('a framed page\'s call is relayed only with a tool name and under eight in flight', () => {
  const cases = [
    [{ tool: 'demo_hello' }, 0, null],
    [{ tool: 'demo_hello', arguments: { a: 1 } }, 7, null],
    [{ tool: 'demo_hello' }, 8, TOO_MANY_CALLS],
    [{ tool: 'demo_hello' }, 9, TOO_MANY_CALLS],
    [{}, 0, NO_TOOL],
    [{ tool: '' }, 0, NO_TOOL],
    [{ tool: '   ' }, 0, NO_TOOL],
    [{ tool: 42 }, 0, NO_TOOL],
    [{ tool: null }, 8, NO_TOOL],
  ];
  for (const [msg, inFlight, want] of cases) assert.equal(callRefusal(msg, inFlight), want, `${JSON.stringify(msg)} with ${inFlight}`);
});

test('the context names the plug-in, the theme and whether the viewer is local', () => {
  const p = { id: 'demo', name: '演示', version: '1.2.0', tools: [], dir: '/x' };
  assert.deepEqual(contextMessage(p, true, 'light'), { vexa: 'context', theme: 'light', plugin: { id: 'demo', name: '演示', version: '1.2.0' }, local: true });
  assert.equal(contextMessage(p, undefined, 'dark').local, false);
});
