"use strict";
// OPC UA driver against a plain subscriber: node bench/opcua_bench.js
// [runs=5] [seconds=10] [items=5000]. The fixture server of plugins/opcua
// changes every item once a second. In each run, interleaved in turn, (a) the
// driver program, read as the server's plug-in host reads it (one read of
// every tag per 1 s pass over its stdio session), and (b) the plain
// node-opcua-client subscriber of bench/opcua_subscriber.js subscribe the
// same items with the same intervals; the CPU time of each process over the
// measured window is divided by the value changes it delivered. Prints each
// run, then the median and range of the ratio driver / subscriber, and the
// age of the driver's values at the pass (read time minus source time).
// Needs the plug-in's development packages (scripts/setup).

const { spawn } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const readline = require("node:readline");

const plugin = path.join(__dirname, "..", "plugins", "opcua");
const { startServer, startPlugin } = require(path.join(plugin, "tests", "helpers"));

const RUNS = Number(process.argv[2] || 5);
const SECONDS = Number(process.argv[3] || 10);
const ITEMS = Number(process.argv[4] || 5000);
const SAMPLING_MS = 500;
const WARM_MS = 4000;
const TICK_S = 1 / 100; // clock ticks of /proc/<pid>/stat (USER_HZ)

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) * TICK_S; // utime, stime
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function subscriber(endpoint) {
  const child = spawn(process.execPath, [path.join(__dirname, "opcua_subscriber.js"), endpoint, String(ITEMS), String(SAMPLING_MS)],
    { stdio: ["pipe", "pipe", "ignore"] });
  const lines = readline.createInterface({ input: child.stdout });
  const next = () => new Promise((resolve) => lines.once("line", resolve));
  if ((await next()) !== "ready") throw new Error("subscriber did not start");
  const count = async () => {
    const line = next();
    child.stdin.write("count\n");
    return Number(await line);
  };
  await sleep(WARM_MS);
  const cpu0 = cpuSeconds(child.pid);
  const n0 = await count();
  await sleep(SECONDS * 1000);
  const cpu1 = cpuSeconds(child.pid);
  const n1 = await count();
  child.stdin.end();
  await new Promise((r) => child.once("exit", r));
  return { cpu: cpu1 - cpu0, changes: n1 - n0 };
}

async function driver(endpoint) {
  const p = await startPlugin();
  const params = { endpoint, sampling_ms: SAMPLING_MS, timeout_ms: 10000 };
  const tags = Array.from({ length: ITEMS }, (_, i) => ({ name: `v${i}`, address: `ns=1;s=Bulk.V${i}`, data_type: "float" }));
  const last = new Map();
  let changes = 0;
  const ages = [];
  let measuring = false;
  const pass = async () => {
    const answer = await p.call("opcua_read", { params, tags });
    const now = Date.now();
    const passAges = [];
    for (const t of tags) {
      const s = answer.samples[t.name];
      if (!s || s.quality !== "good") continue;
      if (measuring && last.get(t.name) !== s.updated_at) changes += 1;
      last.set(t.name, s.updated_at);
      passAges.push(now - Date.parse(s.updated_at));
    }
    if (measuring && passAges.length) ages.push(median(passAges));
  };
  const until = Date.now() + WARM_MS;
  while (Date.now() < until) {
    const started = Date.now();
    await pass();
    await sleep(Math.max(0, 1000 - (Date.now() - started)));
  }
  measuring = true;
  const cpu0 = cpuSeconds(p.pid);
  const end = Date.now() + SECONDS * 1000;
  while (Date.now() < end) {
    const started = Date.now();
    await pass();
    await sleep(Math.max(0, 1000 - (Date.now() - started)));
  }
  const cpu1 = cpuSeconds(p.pid);
  await p.stop();
  return { cpu: cpu1 - cpu0, changes, age: median(ages) };
}

async function main() {
  const server = await startServer({ env: { FIXTURE_BULK: String(ITEMS) } });
  const ratios = [];
  const agesAtPass = [];
  try {
    for (let run = 1; run <= RUNS; ++run) {
      const order = run % 2 ? ["driver", "subscriber"] : ["subscriber", "driver"];
      const got = {};
      for (const which of order) got[which] = which === "driver" ? await driver(server.url) : await subscriber(server.url);
      const perDriver = got.driver.cpu / got.driver.changes;
      const perPlain = got.subscriber.cpu / got.subscriber.changes;
      ratios.push(perDriver / perPlain);
      agesAtPass.push(got.driver.age);
      console.log(
        `run ${run}: driver ${(perDriver * 1e6).toFixed(1)} µs CPU/change (${got.driver.changes} changes, ${got.driver.cpu.toFixed(2)} s), ` +
          `subscriber ${(perPlain * 1e6).toFixed(1)} µs CPU/change (${got.subscriber.changes} changes, ${got.subscriber.cpu.toFixed(2)} s), ` +
          `ratio ${(perDriver / perPlain).toFixed(2)}, value age at the pass ${got.driver.age.toFixed(0)} ms`,
      );
    }
  } finally {
    await server.stop();
  }
  console.log(
    `OPC UA ${ITEMS} items, 1 change/s each: CPU per value change driver/subscriber median ${median(ratios).toFixed(2)} ` +
      `(range ${Math.min(...ratios).toFixed(2)}–${Math.max(...ratios).toFixed(2)}, goal ≤ 1.5); ` +
      `value age at the pass median ${median(agesAtPass).toFixed(0)} ms ` +
      `(range ${Math.min(...agesAtPass).toFixed(0)}–${Math.max(...agesAtPass).toFixed(0)} ms)`,
  );
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
