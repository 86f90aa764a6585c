"use strict";
// No request that changes the server ever leaves the driver: the fixture
// server records every service request it receives, while the driver runs
// every tool over every address form, login and security mode and through a
// server restart. A write or method call attempted on the driver's own
// session is stopped before it reaches the wire.

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { AttributeIds, DataType } = require("node-opcua-client");

const { startServer, startPlugin, until, tempDir, USER } = require("./helpers");
const { Channel } = require("../src/channel");
const params = require("../src/params");

// The services that only read or keep the session and its subscriptions.
const READING = new Set([
  "GetEndpointsRequest",
  "FindServersRequest",
  "CreateSessionRequest",
  "ActivateSessionRequest",
  "CloseSessionRequest",
  "ReadRequest",
  "BrowseRequest",
  "BrowseNextRequest",
  "TranslateBrowsePathsToNodeIdsRequest",
  "CreateSubscriptionRequest",
  "ModifySubscriptionRequest",
  "SetPublishingModeRequest",
  "DeleteSubscriptionsRequest",
  "CreateMonitoredItemsRequest",
  "DeleteMonitoredItemsRequest",
  "PublishRequest",
  "RepublishRequest",
]);

function trustAll(server) {
  const rejected = path.join(server.pki, "rejected");
  const trusted = path.join(server.pki, "trusted", "certs");
  fs.mkdirSync(trusted, { recursive: true });
  for (const f of fs.existsSync(rejected) ? fs.readdirSync(rejected) : []) {
    if (f.endsWith(".pem") || f.endsWith(".der")) fs.renameSync(path.join(rejected, f), path.join(trusted, f));
  }
}

test("the driver sends only reading services", async (t) => {
  let server = await startServer();
  const plugin = await startPlugin();
  t.after(async () => {
    await plugin.stop();
    await server.stop();
  });
  const tags = [
    { name: "s", address: "ns=1;s=Line1.Temp", data_type: "float" },
    { name: "i", address: "ns=1;i=1001", data_type: "int" },
    { name: "u", address: `nsu=${server.namespace};s=Line1.Setpoint`, data_type: "float" },
    { name: "p", address: "/1:Line1/1:Running", data_type: "bool" },
    { name: "x", address: "ns=1;s=Line1.Broken", data_type: "float" },
    { name: "n", address: "ns=1;s=Nothing", data_type: "float" },
    { name: "a", address: "ns=1;s=Line1.Series", data_type: "float" },
  ];
  const connections = [
    { endpoint: server.url, sampling_ms: 100 },
    { endpoint: server.url, auth: "username", username: USER.name, password: USER.password },
    { endpoint: server.url, auth: "username", username: USER.name, password: "wrong" },
    { endpoint: server.url, security_mode: "SignAndEncrypt", security_policy: "Basic256Sha256" },
    { endpoint: server.url, security_mode: "Sign", security_policy: "Aes256_Sha256_RsaPss" },
  ];
  const everyTool = async (p) => {
    await plugin.call("opcua_probe", { params: p });
    await plugin.call("opcua_read", { params: p, tags });
    const top = await plugin.call("opcua_browse", { params: p });
    for (const x of top.tags || []) await plugin.call("opcua_browse", { params: p, node: x.address });
    await plugin.call("opcua_browse", { params: p, node: "ns=1;s=Line1" });
    await plugin.call("opcua_read", { params: p, tags });
  };
  for (const p of connections) await everyTool(p);
  trustAll(server);
  for (const p of connections.slice(3)) await everyTool(p);
  await new Promise((r) => setTimeout(r, 500)); // a few publish rounds
  await server.stop();
  await plugin.call("opcua_read", { params: connections[0], tags });
  server = await server.restart();
  await until(async () => (await plugin.call("opcua_read", { params: connections[0], tags })).online, 15000, 300);
  for (const p of connections) await everyTool(p);

  const seen = server.requests();
  assert.ok(seen.includes("ReadRequest") && seen.includes("BrowseRequest") && seen.includes("PublishRequest"));
  assert.ok(seen.includes("TranslateBrowsePathsToNodeIdsRequest"), "the browse path form was resolved");
  const changing = [...new Set(seen.filter((name) => !READING.has(name)))];
  assert.deepEqual(changing, [], "services that may change the server");
});

test("writes and method calls on the driver's session are stopped", async (t) => {
  const server = await startServer();
  const channel = new Channel(params.connection({ endpoint: server.url }), { stateDir: tempDir("guard"), log: () => {} });
  t.after(async () => {
    channel.close();
    await server.stop();
  });
  const { session } = await channel.session();
  const attempts = [
    ["WriteRequest", () => session.write({ nodeId: "ns=1;s=Line1.Setpoint", attributeId: AttributeIds.Value,
      value: { value: { dataType: DataType.Double, value: 7 } } })],
    ["CallRequest", () => session.call({ objectId: "i=2253", methodId: "i=11492", inputArguments: [{ dataType: DataType.UInt32, value: 1 }] })],
    ["RegisterNodesRequest", () => session.registerNodes(["ns=1;s=Line1.Temp"])],
    ["HistoryUpdate", () => new Promise((resolve, reject) =>
      session.performMessageTransaction({ schema: { name: "HistoryUpdateRequest" } }, (e, r) => (e ? reject(e) : resolve(r))))],
  ];
  for (const [name, attempt] of attempts) {
    await t.test(`${name} is refused`, async () => {
      await assert.rejects(attempt(), /D02/);
    });
  }
  const after = await session.read({ nodeId: "ns=1;s=Line1.Setpoint", attributeId: AttributeIds.Value });
  assert.equal(after.value.value, 42, "the setpoint kept its value");
  const reached = server.requests().filter((name) => !READING.has(name));
  assert.deepEqual(reached, []);
});
