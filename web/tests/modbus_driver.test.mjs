// The Modbus TCP driver plug-in end to end on the real server: installed
// through the ordinary plan from the bundled source (随附插件, the folder
// beside orvanta),
// a plugin_driver channel and tags of every address form made over REST
// against the fixture device (a libmodbus server on a free loopback port),
// their live values good in the tag table, bad with the driver's Chinese
// reason while the device is stopped, good again once it is back; and a
// second channel whose device drips its answers, which never costs the first
// channel a good value.
// Skipped without VEXA_ORVANTA_BIN.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { orvantaBin, makeDataRoot, startOrvanta, until, RECOVERY_MS } from './orvanta.mjs';
import { startModbusDevice, modbusTags } from './modbusDevice.mjs';

const skip = !orvantaBin && 'VEXA_ORVANTA_BIN is not set';

let data;
let server;
let device;
let dripping;
before(async () => {
  if (skip) return;
  device = await startModbusDevice();
  dripping = await startModbusDevice(['--drip-ms', '400']);
  data = makeDataRoot({});
  server = await startOrvanta(data.root);
});
after(async () => {
  await server?.stop();
  await device?.stop();
  await dripping?.stop();
  data?.remove();
});

async function call(p, { method = 'GET', body } = {}) {
  const res = await fetch(`${server.baseUrl}${p}`, {
    method, headers: body ? { 'content-type': 'application/json' } : {}, body: body ? JSON.stringify(body) : undefined,
  });
  const text = await res.text();
  let parsed;
  try { parsed = JSON.parse(text); } catch { parsed = text; }
  assert.ok(res.ok, `${method} ${p}: ${res.status} ${text}`);
  return parsed;
}

const live = async (channel = 'plc-1') => {
  const { tags } = await call('/api/tags');
  return Object.fromEntries(tags.filter((t) => t.channel_id === channel).map((t) => [t.name, t.live]));
};

test('a modbus-tcp channel reads its tags live, turns them bad while the device is stopped and recovers', { skip }, async () => {
  const offered = (await call('/api/plugin-sources')).available.find((e) => e.id === 'modbus-tcp');
  assert.deepEqual([offered?.source_id, offered?.source_name, offered?.name], ['bundled', '随附插件', 'Modbus TCP 采集']);
  const preview = await call('/api/plugins/plan', { method: 'POST', body: { action: 'install', path: offered.local_path } });
  assert.ok(preview.executable, JSON.stringify(preview));
  await call('/api/plugins/apply', { method: 'POST', body: { plan_id: preview.plan_id } });
  const installed = (await call('/api/plugins')).plugins.find((p) => p.id === 'modbus-tcp');
  assert.equal(installed?.name, 'Modbus TCP 采集');

  await call('/api/channels', {
    method: 'POST',
    body: {
      id: 'plc-1', name: '一号 PLC', kind: 'plugin_driver', plugin_id: 'modbus-tcp', protocol: 'modbus-tcp', enabled: true,
      default_poll_ms: 500, timeout_ms: 3000, params: { host: '127.0.0.1', port: device.port, timeout_ms: 500 },
    },
  });
  for (const t of modbusTags('plc-1')) await call('/api/tags', { method: 'POST', body: t.def });

  const expected = Object.fromEntries(modbusTags('plc-1').map((t) => [t.def.name, t.value]));
  const good = (rows) => Object.keys(expected).every((n) => rows[n]?.quality === 'good' && rows[n]?.value === expected[n]);
  await until(live, good, 'every tag good with the device\'s value');

  await device.stop();
  const bad = (rows) => Object.keys(expected).every((n) => rows[n] && rows[n].quality !== 'good');
  await until(live, bad, 'every tag bad while the device is stopped');
  const health = await until(async () => (await call('/api/channels')).healths.find((h) => h.id === 'plc-1'),
    (h) => h?.online === false && /连接被拒绝/.test(h.last_err ?? ''), 'the channel offline with the driver\'s reason');
  assert.ok(health.consecutive_failures >= 1, JSON.stringify(health));

  await device.start();
  await until(live, good, 'every tag good again once the device is back', { timeoutMs: RECOVERY_MS });
});

test('a device that drips its answers costs only its own channel its values', { skip }, async () => {
  // The plug-in is installed by the test above; plc-1 reads the healthy device.
  await until(live, (rows) => rows.MB_HR0?.quality === 'good', 'the healthy channel good');
  await call('/api/channels', {
    method: 'POST',
    body: {
      id: 'plc-2', name: '二号 PLC', kind: 'plugin_driver', plugin_id: 'modbus-tcp', protocol: 'modbus-tcp', enabled: true,
      default_poll_ms: 500, timeout_ms: 3000, params: { host: '127.0.0.1', port: dripping.port, timeout_ms: 1000 },
    },
  });
  const slow = modbusTags('plc-2').slice(0, 2).map((t) => ({ ...t.def, name: `${t.def.name}_2` }));
  for (const t of slow) await call('/api/tags', { method: 'POST', body: t });
  const health = await until(async () => (await call('/api/channels')).healths.find((h) => h.id === 'plc-2'),
    (h) => h?.online === false && /应答超时/.test(h.last_err ?? ''), 'the dripping channel offline with the time-out');
  assert.match(health.last_err, /1000 毫秒/);

  // For ten seconds of the dripping channel's reads and back-offs, every
  // listing shows the healthy channel good.
  const end = Date.now() + 10000;
  let listings = 0;
  while (Date.now() < end) {
    const rows = await live();
    for (const [name, row] of Object.entries(rows)) assert.equal(row?.quality, 'good', `${name}: ${JSON.stringify(row)}`);
    listings += 1;
    await new Promise((r) => setTimeout(r, 200));
  }
  assert.ok(listings >= 20, `${listings} listings`);
  const plugin = (await call('/api/plugins')).plugins.find((p) => p.id === 'modbus-tcp');
  assert.equal(plugin?.restarts ?? 0, 0, JSON.stringify(plugin));
});
