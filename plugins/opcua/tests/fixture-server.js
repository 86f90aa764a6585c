"use strict";
// A small OPC UA server for the tests: a few variables of each built-in type
// (changing, constant, bad status), one user, and a record of every service
// request that reaches it. Runs in its own process (node fixture-server.js
// <state folder> [port]) so that a test can stop and start it like a real
// device; it prints one JSON line {"port": N} on stdout once it listens and
// appends one line per request to <state folder>/requests.log.

const fs = require("node:fs");
const path = require("node:path");
const { OPCUAServer } = require("node-opcua-server");
const { Variant, DataType, StatusCodes, MessageSecurityMode, SecurityPolicy } = require("node-opcua-client");
const { nodesets } = require("node-opcua-nodesets");
const { OPCUACertificateManager } = require("node-opcua-certificate-manager");

const USER = { name: process.env.FIXTURE_USER || "reader", password: process.env.FIXTURE_PASSWORD || "s3cret-pw" };

async function main() {
  const state = process.argv[2];
  const port = Number(process.argv[3] || 0);
  const changeMs = Number(process.env.FIXTURE_CHANGE_MS || 200);
  const bulk = Number(process.env.FIXTURE_BULK || 0);
  fs.mkdirSync(state, { recursive: true });
  const log = fs.openSync(path.join(state, "requests.log"), "a");

  const serverCertificateManager = new OPCUACertificateManager({
    rootFolder: path.join(state, "server-pki"),
    automaticallyAcceptUnknownCertificate: process.env.FIXTURE_TRUST_ALL === "1",
  });
  await serverCertificateManager.initialize();
  const server = new OPCUAServer({
    port,
    hostname: "127.0.0.1",
    resourcePath: "/fixture",
    nodeset_filename: [nodesets.standard],
    serverCertificateManager,
    buildInfo: { productName: "Fixture OPC UA Server", softwareVersion: "1.2.3", manufacturerName: "Orvanta tests" },
    securityModes: [MessageSecurityMode.None, MessageSecurityMode.Sign, MessageSecurityMode.SignAndEncrypt],
    securityPolicies: [SecurityPolicy.None, SecurityPolicy.Basic256Sha256, SecurityPolicy.Aes256_Sha256_RsaPss],
    allowAnonymous: true,
    userManager: { isValidUser: (name, password) => name === USER.name && password === USER.password },
    maxConnectionsPerEndpoint: 200,
  });
  // FIXTURE_BREAK_SUBSCRIBE=n: the connection of each of the first n
  // subscription requests breaks before the answer, as when the server goes
  // away meanwhile.
  let breaks = Number(process.env.FIXTURE_BREAK_SUBSCRIBE || 0);
  server.on("request", (request, channel) => {
    fs.writeSync(log, request.schema.name + "\n");
    if (request.schema.name === "CreateSubscriptionRequest" && breaks > 0) {
      breaks -= 1;
      channel.abruptlyInterrupt();
    }
  });
  await server.initialize();

  const space = server.engine.addressSpace;
  const ns = space.getOwnNamespace();
  const line1 = ns.addFolder(space.rootFolder.objects, { browseName: "Line1", nodeId: "s=Line1" });
  let tick = 0;
  const changing = (name, nodeId, dataType, value) =>
    ns.addVariable({
      componentOf: line1,
      browseName: name,
      nodeId,
      dataType,
      minimumSamplingInterval: 50,
      value: { get: () => new Variant({ dataType: DataType[dataType], value: value(tick) }) },
    });
  const constant = (name, nodeId, dataType, value, extra = {}) =>
    ns.addVariable({
      componentOf: line1,
      browseName: name,
      nodeId,
      dataType,
      valueRank: extra.arrayType === 1 ? 1 : -1,
      value: new Variant({ dataType: DataType[dataType], value, ...extra }),
    });
  changing("Temp", "s=Line1.Temp", "Double", (t) => 20 + t / 10);
  changing("Counter", "i=1001", "Int32", (t) => t);
  changing("Running", "s=Line1.Running", "Boolean", (t) => t % 2 === 0);
  constant("Name", "s=Line1.Name", "String", "第一条线");
  constant("Speed", "s=Line1.Speed", "Float", 1.5);
  constant("Total", "s=Line1.Total", "UInt64", [0, 123456789], { arrayType: 0 /* Scalar */ });
  constant("Level", "s=Line1.Level", "Byte", 7);
  constant("Started", "s=Line1.Started", "DateTime", new Date("2024-05-01T08:00:00Z"));
  constant("Series", "s=Line1.Series", "Double", [1, 2, 3], { arrayType: 1 /* Array */ });
  const broken = constant("Broken", "s=Line1.Broken", "Double", 0);
  broken.setValueFromSource(new Variant({ dataType: DataType.Double, value: 0 }), StatusCodes.BadSensorFailure);
  ns.addObject({ organizedBy: line1, browseName: "Motor", nodeId: "s=Line1.Motor" });
  ns.addVariable({
    componentOf: line1,
    browseName: "Setpoint",
    nodeId: "s=Line1.Setpoint",
    dataType: "Double",
    accessLevel: "CurrentRead | CurrentWrite",
    userAccessLevel: "CurrentRead | CurrentWrite",
    value: new Variant({ dataType: DataType.Double, value: 42 }),
  });
  // Set from the test: each line {"value", "status", "time"} on standard
  // input becomes its value, status code and source time.
  const step = constant("Step", "s=Line1.Step", "Double", 0);
  require("node:readline")
    .createInterface({ input: process.stdin })
    .on("line", (line) => {
      const { value, status, time } = JSON.parse(line);
      step.setValueFromSource(new Variant({ dataType: DataType.Double, value }), StatusCodes[status], new Date(time));
    });
  const bulkValues = [];
  if (bulk > 0) {
    const folder = ns.addFolder(space.rootFolder.objects, { browseName: "Bulk", nodeId: "s=Bulk" });
    for (let i = 0; i < bulk; ++i) {
      bulkValues.push(
        ns.addVariable({
          componentOf: folder,
          browseName: "V" + i,
          nodeId: "s=Bulk.V" + i,
          dataType: "Double",
          minimumSamplingInterval: 100,
          value: new Variant({ dataType: DataType.Double, value: 0 }),
        }),
      );
    }
  }
  setInterval(() => {
    tick += 1;
  }, changeMs).unref();
  if (bulk > 0) {
    let round = 0;
    setInterval(() => {
      round += 1;
      for (const v of bulkValues) v.setValueFromSource(new Variant({ dataType: DataType.Double, value: round }));
    }, 1000);
  }

  await server.start();
  process.stdout.write(
    JSON.stringify({
      port: server.endpoints[0].port,
      namespace: ns.namespaceUri,
      pki: path.join(state, "server-pki"),
    }) + "\n",
  );
  const stop = async () => {
    await server.shutdown(0);
    process.exit(0);
  };
  // SIGUSR2 ends every subscription of every session, as a server does
  // whose subscriptions expired.
  process.on("SIGUSR2", () => {
    for (const session of Object.values(server.engine._sessions)) {
      for (const subscription of session.publishEngine.subscriptions) session.deleteSubscription(subscription.id);
    }
  });
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});


