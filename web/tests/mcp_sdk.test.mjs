// The MCP endpoint as the official TypeScript SDK's client sees it over
// Streamable HTTP: initialize (with the initialized notification and the
// event-stream GET that the transport opens), the tool list checked by the
// SDK's own schemas, calls of the screen tools, the design reference, the screen snapshot
// (with Chromium) and an unknown tool, ping and close; the plug-in tools
// after the built-ins and a call of the tool that the installed plug-in
// "demo" lends. Skipped without VEXA_ORVANTA_BIN.
import { test, before, after } from 'node:test';
import { existsSync } from 'node:fs';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import path from 'node:path';
import { orvantaBin, makeDataRoot, startOrvanta, installTestPlugin } from './orvanta.mjs';

const skip = !orvantaBin && 'VEXA_ORVANTA_BIN is not set';

// One screen whose pump binds a tag.
const lineScreen = {
  schema: 'orvanta/screen-v1',
  id: 'line-1',
  title: '一号线',
  archetype: 'process',
  units: [{ id: 'p1', name: '进料泵', kind: 'pump', points: [{ id: 'pv', label: '流量', tag: 'FT1' }] }],
};

let data;
let server;
before(async () => {
  if (skip) return;
  data = makeDataRoot({
    'project/collect.json': JSON.stringify({ mode: 'sim' }),
    'project/screens/line-1/screen.json': JSON.stringify(lineScreen),
  });
  server = await startOrvanta(data.root);
});
after(async () => {
  await server?.stop();
  data?.remove();
});

test('the SDK client initializes, lists and calls tools, and pings', { skip }, async () => {
  const client = new Client({ name: 'orvanta-test', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(`${server.baseUrl}/mcp`));
  const errors = [];
  client.onerror = (e) => errors.push(e);
  await client.connect(transport);
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'orvanta', version: '0.2.0' });
    assert.equal(client.getServerCapabilities().tools.listChanged, false);
    assert.match(client.getInstructions(), /^你是 Orvanta 工业组态与监控服务端。/);

    const { tools } = await client.listTools();
    const described = await (await fetch(`${server.baseUrl}/mcp`)).json();
    assert.equal(tools.length, described.tool_count);
    assert.equal(tools[0].name, 'vexa_reference');
    assert.equal(tools[18].name, 'vexa_apply_plan');
    for (const tool of tools) {
      assert.equal(tool.inputSchema.type, 'object', tool.name);
      assert.equal('x_category' in tool, false, tool.name);
    }

    const unknown = await client.callTool({ name: 'vexa_no_such_tool', arguments: {} });
    assert.equal(unknown.isError, true);
    assert.deepEqual(JSON.parse(unknown.content[0].text), { error: '未知的 MCP 工具：vexa_no_such_tool' });

    const listed = await client.callTool({ name: 'vexa_list_screens', arguments: {} });
    assert.equal(listed.isError, false);
    const screens = JSON.parse(listed.content[0].text);
    assert.equal(screens.count, 1);
    assert.equal(screens.screens[0].id, 'line-1');
    assert.equal(screens.screens[0].bound_point_count, 1);

    const screen = await client.callTool({ name: 'vexa_get_screen', arguments: { id: ' line-1 ' } });
    assert.equal(screen.isError, false);
    const detail = JSON.parse(screen.content[0].text);
    assert.deepEqual(Object.keys(detail), ['geometry', 'screen', 'snapshot', 'symbols', 'topology']);
    assert.equal(detail.screen.title, '一号线');
    assert.ok('pv' in detail.snapshot.points);
    assert.equal(typeof detail.symbols.p1.missed, 'boolean');

    const missing = await client.callTool({ name: 'vexa_get_screen', arguments: { id: 'nope' } });
    assert.equal(missing.isError, true);
    assert.deepEqual(JSON.parse(missing.content[0].text), { error: '找不到画面：nope' });

    const reference = await client.callTool({ name: 'vexa_reference', arguments: {} });
    assert.equal(reference.isError, false);
    assert.equal(JSON.parse(reference.content[0].text).topology_rules.length, 8);

    // The snapshot of the screen's 2D view, where Debian's Chromium is installed.
    if (existsSync('/usr/bin/chromium')) {
      const snap = await client.callTool({
        name: 'vexa_snapshot',
        arguments: { id: 'line-1', view: '2d', width: 800, height: 600 },
      });
      assert.equal(snap.isError, false, snap.content[0].text);
      assert.equal(snap.content.length, 2);
      const summary = JSON.parse(snap.content[0].text);
      assert.deepEqual(Object.keys(summary), ['bytes', 'height', 'screen_id', 'title', 'url', 'view', 'width']);
      assert.equal(summary.title, '一号线');
      assert.equal(summary.view, '2d');
      assert.match(summary.url, /^http:\/\/127\.0\.0\.1:\d+\/screens\/line-1\?view=2d$/);
      assert.equal(snap.content[1].type, 'image');
      assert.equal(snap.content[1].mimeType, 'image/png');
      const png = Buffer.from(snap.content[1].data, 'base64');
      assert.equal(png.length, summary.bytes);
      assert.deepEqual([...png.subarray(1, 4)], [0x50, 0x4e, 0x47]);
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [800, 600]);
    }

    // A change plan made with one tool is applied with the other, once.
    const planned = await client.callTool({
      name: 'vexa_plan_change',
      arguments: { action: 'delete_screen', id: 'line-1' },
    });
    assert.equal(planned.isError, false, planned.content[0].text);
    const { plan_id } = JSON.parse(planned.content[0].text);
    assert.ok(plan_id);
    const applied = await client.callTool({ name: 'vexa_apply_plan', arguments: { plan_id: ` ${plan_id} ` } });
    assert.equal(applied.isError, false, applied.content[0].text);
    assert.equal(JSON.parse(applied.content[0].text).ok, true);
    const again = await client.callTool({ name: 'vexa_apply_plan', arguments: { plan_id } });
    assert.equal(again.isError, true);
    assert.match(again.content[0].text, /执行变更计划失败：/);

    assert.deepEqual(await client.ping(), {});
  } finally {
    await client.close();
  }
  // The event-stream GET was refused with 405, which the transport accepts
  // quietly.
  assert.deepEqual(errors, []);
});

test('the SDK client lists the plug-in tools and calls a lent one', { skip }, async () => {
  // A server of its own, whose tool list grows when the plug-in's program
  // has started.
  const pluginData = makeDataRoot({ 'project/collect.json': JSON.stringify({ mode: 'sim' }) });
  installTestPlugin(path.join(pluginData.root, 'data'), 'demo', JSON.stringify({
    id: 'demo', name: '演示', description: '测试用', version: '1.0.0',
    run: { command: 'bin/test_plugin', args: ['mcp', 'tools=demo_hello:ro', 'no-trace'] },
    tools: ['demo_hello'],
  }));
  const pluginServer = await startOrvanta(pluginData.root);
  const client = new Client({ name: 'orvanta-test', version: '1.0.0' });
  try {
    await client.connect(new StreamableHTTPClientTransport(new URL(`${pluginServer.baseUrl}/mcp`)));
    // The supervisor starts the plug-in's program; its tool is listed once
    // the program has reported it.
    let names = [];
    for (const deadline = Date.now() + 20000; Date.now() < deadline; ) {
      names = (await client.listTools()).tools.map((t) => t.name);
      if (names.includes('plugin__demo__demo_hello')) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.deepEqual(names.slice(19), [
      'vexa_plugin_spec', 'vexa_plugin_list', 'vexa_plugin_scaffold', 'vexa_plugin_validate',
      'vexa_plugin_try', 'vexa_plugin_logs', 'vexa_plugin_install', 'vexa_plugin_toggle',
      'plugin__demo__demo_hello',
    ]);

    const called = await client.callTool({ name: 'plugin__demo__demo_hello', arguments: { n: 1 } });
    assert.deepEqual(called, { content: [{ type: 'text', text: '{"n":1}' }], isError: false });

    const listed = await client.callTool({ name: 'vexa_plugin_list', arguments: {} });
    assert.equal(listed.isError, false, listed.content[0].text);
    const plugins = JSON.parse(listed.content[0].text);
    assert.equal(plugins.local_manageable, true);
    assert.deepEqual(plugins.plugins.map((p) => [p.id, p.state_label]), [['demo', '运行中']]);

    const notLent = await client.callTool({ name: 'plugin__demo__nothing', arguments: {} });
    assert.equal(notLent.isError, true);
  } finally {
    await client.close();
    await pluginServer.stop();
    pluginData.remove();
  }
});
