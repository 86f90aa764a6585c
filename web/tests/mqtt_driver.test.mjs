// The MQTT driver plug-in on the real server against a real broker: the
// bundled plug-in installed through the ordinary plan, a channel of protocol
// `mqtt` and tags with a topic and a JSON path each created over REST, and
// the tag table read as the broker's messages come, age and stop.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { orvantaBin, makeDataRoot, startOrvanta, until, RECOVERY_MS } from './orvanta.mjs';
import { startBroker, USER, PASSWORD } from './mqtt_broker.mjs';

const skip = !orvantaBin && 'VEXA_ORVANTA_BIN is not set';
const bundled = orvantaBin ? path.join(path.dirname(orvantaBin), 'bundled-plugins', 'mqtt') : '';

const SCREEN = {
  schema: 'orvanta/screen-v1', id: 'meters', title: '电表', archetype: 'process',
  units: [{ id: 'm7', name: '七号表', kind: 'pump', points: [
    { id: 'm7.kw', label: '功率', tag: 'M7_kW', unit: 'kW' },
    { id: 'm7.state', label: '状态', tag: 'M7_State' },
    { id: 'm7.speed', label: '线速', tag: 'Line_Speed' }] }],
};

let data;
let server;
let broker;
before(async () => {
  if (skip) return;
  if (!fs.existsSync(path.join(bundled, 'plugin.json'))) throw new Error(`the bundled plug-in ${bundled} is not built (target vexa_bundled_mqtt)`);
  // The collection loop reads for the screens: one shows the three tags.
  data = makeDataRoot({
    'project/collect.json': JSON.stringify({ mode: 'sim', poll_interval_ms: 500 }),
    'project/screens/meters/screen.json': JSON.stringify(SCREEN),
  });
  server = await startOrvanta(data.root);
  broker = await startBroker({ password: true });
});
after(async () => {
  await server?.stop();
  await broker?.remove();
  data?.remove();
});

async function call(method, url, body) {
  const res = await fetch(`${server.baseUrl}${url}`, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  let json;
  try { json = JSON.parse(text); } catch { json = text; }
  return { status: res.status, body: json };
}

async function tags() {
  const { body } = await call('GET', '/api/tags');
  return Object.fromEntries(body.tags.map((t) => [t.name, t.live ?? {}]));
}

const TAGS = [['M7_kW', 'plant/line1/meter7#$.power.kw', 'float'], ['M7_State', 'plant/line1/meter7#$.state', 'string'],
  ['Line_Speed', 'plant/line1/speed', 'float']];

// The driver's read tool as an AI client calls it, lent since it is read-only:
// the sample of each tag with the reason of a bad quality.
async function lentRead(params) {
  const tags = TAGS.map(([name, address, data_type]) => ({ name, address, data_type }));
  const { body } = await call('POST', '/mcp', {
    jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'plugin__mqtt__mqtt_read', arguments: { params, tags } },
  });
  assert.equal(body.result?.isError, false, JSON.stringify(body));
  return JSON.parse(body.result.content[0].text).samples;
}

const channel = (password) => ({
  id: 'mq', name: '车间 MQTT', kind: 'plugin_driver', plugin_id: 'mqtt', protocol: 'mqtt', default_poll_ms: 500,
  params: { host: '127.0.0.1', port: broker.port, username: USER, password, stale_after_s: 3, client_id: 'orvanta-e2e' },
});

test('an mqtt channel shows the broker\'s values good, stale, offline and good again', { skip, timeout: 120000 }, async () => {
  // The bundled source offers the plug-in; it installs through the ordinary plan.
  const { body: sources } = await call('GET', '/api/plugin-sources');
  const offered = sources.available.find((e) => e.source_id === 'bundled' && e.id === 'mqtt');
  assert.ok(offered, JSON.stringify(sources.available));
  assert.equal(fs.realpathSync(offered.local_path), fs.realpathSync(bundled));
  const plan = await call('POST', '/api/plugins/plan', { action: 'install', path: offered.local_path });
  assert.equal(plan.status, 200, JSON.stringify(plan.body));
  assert.ok(plan.body.plan_id, JSON.stringify(plan.body));
  const applied = await call('POST', '/api/plugins/apply', { plan_id: plan.body.plan_id });
  assert.equal(applied.status, 200, JSON.stringify(applied.body));
  const { body: channels } = await call('GET', '/api/channels');
  const protocol = channels.protocols.find((p) => p.protocol === 'mqtt');
  assert.equal(protocol?.display_name, 'MQTT 订阅');
  assert.equal(protocol.plugin_id, 'mqtt');

  // The screen's points made the tags; each is bound to the channel with a
  // topic and a JSON path.
  assert.equal((await call('POST', '/api/channels', channel('wrong'))).status, 200);
  const { body: listed } = await call('GET', '/api/tags');
  for (const [name, address, data_type] of TAGS) {
    const tag = listed.tags.find((t) => t.name === name);
    assert.ok(tag, `the screen's tag ${name}`);
    const kept = Object.fromEntries(['name', 'desc', 'group', 'kind', 'access', 'unit', 'scale', 'offset', 'device', 'poll_interval_ms', 'collect_mode', 'expression'].map((k) => [k, tag[k]]));
    const made = await call('PUT', `/api/tags/${name}`, { ...kept, channel_id: 'mq', address, data_type });
    assert.equal(made.status, 200, JSON.stringify(made.body));
  }
  // A wrong password: the probe and the tag's read say so in words.
  const refused = await call('POST', '/api/channels/mq/probe');
  assert.equal(refused.body.online, false, JSON.stringify(refused.body));
  assert.match(refused.body.message, /用户名或密码错误/);
  const denied = await call('POST', '/api/tags/M7_kW/read');
  assert.equal(denied.body.quality, 'device_disconnect', JSON.stringify(denied.body));
  assert.match(denied.body.error, /用户名或密码错误/);
  // The password is a secret: the channel view shows "***", and saving that
  // mask back keeps the stored password.
  const shown = (await call('GET', '/api/channels')).body.channels.find((c) => c.id === 'mq');
  assert.equal(shown.params.password, '***');
  assert.equal((await call('PUT', '/api/channels/mq', channel(PASSWORD))).status, 200);
  const saved = (await call('GET', '/api/channels')).body.channels.find((c) => c.id === 'mq');
  assert.equal((await call('PUT', '/api/channels/mq', saved)).status, 200);
  const probe = await call('POST', '/api/channels/mq/probe');
  assert.equal(probe.body.online, true, JSON.stringify(probe.body));
  assert.match(probe.body.message, /接受了连接/);

  // The first read subscribes the topics; a message after it is read within one pass.
  await until(tags, (t) => t.M7_kW.quality === 'bad', 'the topics subscribed (no message yet)');
  broker.publish('plant/line1/meter7', '{"power":{"kw":12.5},"state":"运行"}');
  broker.publish('plant/line1/speed', '3.25');
  let live = await until(tags, (t) => t.M7_kW.quality === 'good' && t.Line_Speed.quality === 'good', 'values good');
  assert.equal(live.M7_kW.value, 12.5);
  assert.equal(live.M7_State.value, '运行');
  assert.equal(live.Line_Speed.value, 3.25);
  // Three seconds without a message: stale.
  live = await until(tags, (t) => t.M7_kW.quality === 'bad', 'stale after the age');
  assert.equal((await lentRead(channel(PASSWORD).params)).M7_kW.error, '超过 3 秒没有收到新消息');
  // The tag's own read gives the driver's reason too.
  const stale = await call('POST', '/api/tags/M7_kW/read');
  assert.equal(stale.body.quality, 'bad');
  assert.equal(stale.body.error, '超过 3 秒没有收到新消息');
  // The broker stops: the channel is offline, every tag without a value.
  broker.publish('plant/line1/meter7', '{"power":{"kw":13},"state":"运行"}');
  await until(tags, (t) => t.M7_kW.quality === 'good', 'good again');
  await broker.stop();
  live = await until(tags, (t) => t.M7_kW.quality === 'device_disconnect', 'offline with the broker stopped');
  assert.equal(live.M7_kW.value, null);
  const read = await call('POST', '/api/tags/M7_kW/read');
  assert.match(read.body.error, /连接断开|拒绝连接/);
  await broker.start();
  await until(async () => {
    broker.publish('plant/line1/meter7', '{"power":{"kw":14},"state":"运行"}');
    return tags();
  }, (t) => t.M7_kW.quality === 'good' && t.M7_kW.value === 14, 'good again after the broker is back', { timeoutMs: RECOVERY_MS });
  // Towards the broker the driver only read: every PUBLISH came from the test.
  assert.deepEqual([...new Set(broker.publishers())], ['fixture-pub']);
});
