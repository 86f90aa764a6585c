// The MCP endpoint as the official TypeScript SDK's client sees it over
// Streamable HTTP: initialize (with the initialized notification and the
// event-stream GET that the transport opens), the tool list checked by the
// SDK's own schemas, a call of an unknown tool, ping and close. Skipped
// without VEXA_ORVANTA_BIN.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { orvantaBin, makeDataRoot, startOrvanta } from './orvanta.mjs';

const skip = !orvantaBin && 'VEXA_ORVANTA_BIN is not set';

let data;
let server;
before(async () => {
  if (skip) return;
  data = makeDataRoot({ 'project/collect.json': JSON.stringify({ mode: 'sim' }) });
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

    assert.deepEqual(await client.ping(), {});
  } finally {
    await client.close();
  }
  // The event-stream GET was refused with 405, which the transport accepts
  // quietly.
  assert.deepEqual(errors, []);
});
