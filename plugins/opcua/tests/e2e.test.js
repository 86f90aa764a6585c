"use strict";
// End to end on the real orvanta (VEXA_ORVANTA_BIN, else the sanitizer
// tree's) over a fresh data root: the plug-in offered by the bundled folder
// beside it (随附插件) installed through the ordinary plan, a plugin_driver channel and tags of every
// address form made over REST, their values good in the tag table, and back
// by themselves after the OPC UA server was stopped and started again.

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");

const { startServer, startOrvanta: startOrvantaAt, until, tempDir, ROOT } = require("./helpers");

const REPO = path.join(ROOT, "..", "..");
const ORVANTA = path.resolve(REPO, process.env.VEXA_ORVANTA_BIN || "build/asan/vexa-server/orvanta");
const BUNDLED = path.join(path.dirname(ORVANTA), "bundled-plugins");
const startOrvanta = (root) => startOrvantaAt(ORVANTA, root);

test("the real server reads an OPC UA server through the installed driver", async (t) => {
  assert.ok(fs.existsSync(path.join(BUNDLED, "opcua", "plugin.json")), `the bundled plug-in in ${BUNDLED}`);
  let device = await startServer();
  const root = tempDir("orvanta");
  fs.mkdirSync(path.join(root, "data"), { recursive: true });
  const orvanta = await startOrvanta(root);
  t.after(async () => {
    await orvanta.stop();
    await device.stop();
    fs.rmSync(root, { recursive: true, force: true });
  });

  const sources = await orvanta.get("/api/plugin-sources");
  const entry = sources.available.find((e) => e.id === "opcua");
  assert.ok(entry, "OPC UA is offered for installation");
  assert.equal(entry.name, "OPC UA 采集");
  assert.equal(entry.source_id, "bundled");
  assert.equal(entry.source_name, "随附插件");
  assert.equal(entry.blocked, null);
  const plan = await orvanta.post("/api/plugins/plan", { action: "install", path: entry.local_path });
  assert.ok(plan.executable, JSON.stringify(plan.errors));
  await orvanta.post("/api/plugins/apply", { plan_id: plan.plan_id });

  await orvanta.post("/api/channels", {
    id: "ua1", name: "OPC UA 线一", kind: "plugin_driver", protocol: "opcua", plugin_id: "opcua", enabled: true,
    default_poll_ms: 1000, timeout_ms: 5000, params: { endpoint: device.url, sampling_ms: 200, timeout_ms: 2000, auth: "username", username: "reader",
              password: "s3cret-pw" },
  });
  // The password is a secret: every view of the channel masks it.
  const view = await orvanta.get("/api/channels");
  const channel = (view.channels || view).find((c) => c.id === "ua1");
  assert.equal(channel.params.password, "***");
  assert.doesNotMatch(JSON.stringify(view), /s3cret-pw/);
  const tags = [
    ["ua_temp", "float", "ns=1;s=Line1.Temp"],
    ["ua_counter", "int", "ns=1;i=1001"],
    ["ua_name", "string", `nsu=${device.namespace};s=Line1.Name`],
    ["ua_running", "bool", "/1:Line1/1:Running"],
  ];
  for (const [name, dataType, address] of tags) {
    await orvanta.post("/api/tags", {
      name, desc: "", group: "OPC UA", kind: "io", data_type: dataType, access: "read_only", unit: "", scale: 1,
      offset: 0, channel_id: "ua1", device: "", address, poll_interval_ms: 1000, collect_mode: "proactive", expression: "",
    });
  }
  const table = async () => {
    const list = await orvanta.get("/api/tags");
    const rows = Array.isArray(list) ? list : list.tags || list.items || [];
    return Object.fromEntries(rows.filter((r) => r.name.startsWith("ua_")).map((r) => [r.name, r]));
  };
  const allGood = async () => {
    const rows = await table();
    return tags.every(([name]) => rows[name] && rows[name].live.quality === "good") ? rows : null;
  };
  const good = await until(allGood, 20000, 300);
  assert.ok(good, `values good: ${JSON.stringify(await table())}\n${orvanta.output.join("").slice(-3000)}`);
  assert.equal(good.ua_name.live.value, "第一条线");
  assert.equal(typeof good.ua_running.live.value, "boolean");

  await device.stop();
  const lost = await until(async () => {
    const rows = await table();
    return rows.ua_temp && rows.ua_temp.live.quality !== "good" ? rows : null;
  }, 30000, 300);
  assert.ok(lost, "the values turn bad while the OPC UA server is down");
  device = await device.restart();
  const back = await until(allGood, 60000, 500);
  assert.ok(back, `values good again: ${JSON.stringify(await table())}`);
});
