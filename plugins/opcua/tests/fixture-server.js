"use strict";
// A small OPC UA server for the tests: a few variables of each built-in type
// (changing, constant, bad status), one user, a record of every service
// request that reaches it and the number of its open sessions. Runs in its own process (node fixture-server.js
// <state folder> [port]) so that a test can stop and start it like a real
// device; it prints one JSON line {"port": N} on stdout once it listens and
// appends one line per request to <state folder>/requests.log. Its open
// sessions are counted in <state folder>/sessions ({"open", "timeouts"}). FIXTURE_FOLDER=n adds a
// folder Many of n variables, FIXTURE_OBJECTS=n as many variables right
// under Objects, FIXTURE_HUGE=n the string variable Line1.Huge of n bytes
// (and Line1.Controls, 64 Ki control characters).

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
    // Few, as a device allows: a client that leaves its continuation points
    // behind soon can browse no more.
    serverCapabilities: { maxBrowseContinuationPoints: 5, maxSessions: 100 },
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
  // `count` variables under `parent` (in a folder's way: organised by it).
  const plain = (parent, count, prefix) => {
    for (let i = 0; i < count; ++i) {
      ns.addVariable({ organizedBy: parent, browseName: prefix + i, nodeId: `s=${prefix}${i}`, dataType: "Double",
                       value: new Variant({ dataType: DataType.Double, value: i }) });
    }
  };
  const many = Number(process.env.FIXTURE_FOLDER || 0);
  if (many > 0) plain(ns.addFolder(space.rootFolder.objects, { browseName: "Many", nodeId: "s=Many" }), many, "Many.");
  plain(space.rootFolder.objects, Number(process.env.FIXTURE_OBJECTS || 0), "Top.");
  const huge = Number(process.env.FIXTURE_HUGE || 0);
  if (huge > 0) {
    // Three-byte characters, so that a cut may fall inside one.
    constant("Huge", "s=Line1.Huge", "String", "第".repeat(Math.ceil(huge / 3)));
    constant("Controls", "s=Line1.Controls", "String", "\u0001".repeat(64 * 1024));
  }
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
  let sessions = "";
  setInterval(() => {
    const open = Object.values(server.engine._sessions);
    const now = JSON.stringify({ open: open.length, timeouts: open.map((session) => session.sessionTimeout) });
    if (now === sessions) return;
    sessions = now;
    fs.writeFileSync(path.join(state, "sessions.part"), now);
    fs.renameSync(path.join(state, "sessions.part"), path.join(state, "sessions"));
  }, 100);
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


