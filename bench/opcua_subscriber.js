"use strict";
// The anchor of bench/opcua_bench.js: a plain node-opcua-client subscriber of
// the same items (same sampling and publishing intervals as the driver's
// channel). node opcua_subscriber.js <endpoint> <items> <sampling ms>
// prints "ready" once its items are created, then, on each line "count" on
// its standard input, the number of value changes received so far.

const path = require("node:path");
const readline = require("node:readline");
const modules = path.join(__dirname, "..", "plugins", "opcua", "node_modules");
const { OPCUAClient, ClientSubscription, AttributeIds, TimestampsToReturn } = require(path.join(modules, "node-opcua-client"));

const log = process.stdout.write.bind(process.stdout);
process.stdout.write = (chunk, ...rest) => process.stderr.write(chunk, ...rest);

async function main() {
  const [endpoint, items, sampling] = process.argv.slice(2);
  const client = OPCUAClient.create({ endpointMustExist: false, connectionStrategy: { maxRetry: 0 } });
  await client.connect(endpoint);
  const session = await client.createSession();
  const subscription = ClientSubscription.create(session, {
    requestedPublishingInterval: Math.max(Number(sampling), 50),
    requestedLifetimeCount: 60,
    // As the driver asks for its sampling interval (see ensureSubscription
    // in plugins/opcua/src/channel.js).
    requestedMaxKeepAliveCount: Math.max(2, Math.min(10, Math.floor(5000 / Math.max(Number(sampling), 50)))),
    maxNotificationsPerPublish: 0,
    publishingEnabled: true,
    priority: 10,
  });
  const ids = Array.from({ length: Number(items) }, (_, i) => ({ nodeId: `ns=1;s=Bulk.V${i}`, attributeId: AttributeIds.Value }));
  const group = await subscription.monitorItems(ids, { samplingInterval: Number(sampling), discardOldest: true, queueSize: 1 },
    TimestampsToReturn.Both);
  let changes = 0;
  group.on("changed", () => (changes += 1));
  log("ready\n");
  readline.createInterface({ input: process.stdin }).on("line", () => log(`${changes}\n`));
  process.stdin.on("end", async () => {
    await client.disconnect();
    process.exit(0);
  });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
