"use strict";
// The OPC UA driver through the real server, beside a plain subscriber:
//   VEXA_ORVANTA_BIN=build/release/vexa-server/orvanta node bench/opcua_bench.js [runs=5] [seconds=20] [items=5000]
// (the orvanta of the release tree by default; build it and the bundled
// plug-ins first, and run `npm ci` in plugins/opcua for the fixture server).
// Not part of scripts/test.
//
// The fixture server of plugins/opcua changes every one of `items` variables
// once a second. In each run, interleaved in turn:
//  (a) the release orvanta on a fixture data folder (free loopback port),
//      the bundled opcua plug-in installed through its plan, one
//      plugin_driver channel and one proactive 1 s tag per variable: the CPU
//      time of orvanta (user + sys, /proc/<pid>/stat) and of the plug-in
//      program (its threads' run time, /proc/<pid>/task/*/schedstat, as for
//      the subscriber) over the measured window, divided by the value changes the
//      passes stored (the fixture counts up by one per change, so the sum of
//      the stored values over the tags grows by one per change);
//  (b) the plain node-opcua-client subscriber of bench/opcua_subscriber.js
//      on the same items with the same intervals: its CPU time over the
//      window divided by the value changes it received.
// After (a)'s window the tag listing is polled to see when a pass stores new
// values: the value age at the pass is the time of that pass minus the
// source time of the value it stored (a local "%H:%M:%S" text, taken as the
// middle of its second, so the age is good to about half a second). Prints
// each run, then the median and
// range of the ratio (a) / (b) and of the value age. With OPCUA_BENCH_PIDS
// set, the ids of orvanta's processes and of the plug-in program are written
// to that file when a window starts (for perf or a profiler).
//
// With OPCUA_BENCH_ALONE=1, (a) is the plug-in program alone, spoken to over
// its stdio as orvanta's plug-in host speaks to it: one read of every tag a
// second with the channel's parameters; its CPU time over the window divided
// by the value changes its answers carried. OPCUA_BENCH_NODE_ARGS gives node
// options for that program only (e.g. "--cpu-prof --cpu-prof-dir=/tmp/p"),
// OPCUA_BENCH_PLUGIN_DIR another copy of the plug-in's folder to run.
//
// With OPCUA_BENCH_CPUS (a taskset list, e.g. "5"), the measured processes
// (orvanta and its programs, the plug-in alone, the subscriber) all run on
// those CPUs, so that each side's rounds meet the same cores of a shared
// machine rather than whichever the scheduler picks.

const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");

const repo = path.join(__dirname, "..");
const plugin = path.join(repo, "plugins", "opcua");
const { startServer, startOrvanta: startOrvantaAt, tempDir } = require(path.join(plugin, "tests", "helpers"));

const RUNS = Number(process.argv[2] || 5);
const SECONDS = Number(process.argv[3] || 20);
const ITEMS = Number(process.argv[4] || 5000);
const SAMPLING_MS = 500;
const POLL_MS = 1000;
const WARM_MS = 4000;
const AGE_MS = 4000;
const TICK_S = 1 / 100; // clock ticks of /proc/<pid>/stat (USER_HZ)
const ALONE = process.env.OPCUA_BENCH_ALONE === "1";
const ORVANTA = path.resolve(repo, process.env.VEXA_ORVANTA_BIN || "build/release/vexa-server/orvanta");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function stat(pid) {
  const text = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  return text.slice(text.lastIndexOf(")") + 2).split(" ");
}

function cpuSeconds(pid) {
  const fields = stat(pid);
  return (Number(fields[11]) + Number(fields[12])) * TICK_S; // utime, stime
}

// The CPU time of a node program in nanoseconds' steps: the run time of each
// of its threads (/proc/<pid>/task/*/schedstat), whose threads live as long
// as the program; the clock ticks of /proc/<pid>/stat where there is none.
const schedstat = fs.existsSync("/proc/self/schedstat");
function threadsCpuSeconds(pid) {
  if (!schedstat) return cpuSeconds(pid);
  let ns = 0;
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      ns += Number(fs.readFileSync(`/proc/${pid}/task/${task}/schedstat`, "utf8").split(" ")[0]);
    } catch {
      // the thread ended meanwhile
    }
  }
  return ns / 1e9;
}

// Every thread of `pid` (and those it starts later) on OPCUA_BENCH_CPUS.
function pin(pid) {
  if (process.env.OPCUA_BENCH_CPUS) execFileSync("taskset", ["-a", "-p", "-c", process.env.OPCUA_BENCH_CPUS, String(pid)], { stdio: "ignore" });
}

// The processes whose parent is `pid`.
function children(pid) {
  const out = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (Number(stat(entry)[1]) === pid) out.push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  return out;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function until(probe, ms, step = 200) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const got = await probe();
    if (got) return got;
    await sleep(step);
  }
  return null;
}

const startOrvanta = (root) => startOrvantaAt(ORVANTA, root);

// The fixture data folder: the plug-in installed from the bundled folder
// beside orvanta through its plan, the channel and the tags made over REST.
async function makeDataRoot(endpoint) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "opcua-bench-"));
  fs.mkdirSync(path.join(root, "data"), { recursive: true });
  const orvanta = await startOrvanta(root);
  try {
    const sources = await orvanta.get("/api/plugin-sources");
    const entry = sources.available.find((e) => e.id === "opcua");
    if (!entry) throw new Error(`the bundled opcua plug-in is not offered beside ${ORVANTA}`);
    const plan = await orvanta.post("/api/plugins/plan", { action: "install", path: entry.local_path });
    if (!plan.executable) throw new Error(JSON.stringify(plan.errors));
    await orvanta.post("/api/plugins/apply", { plan_id: plan.plan_id });
    await orvanta.post("/api/channels", {
      id: "ua1", name: "OPC UA 批量", kind: "plugin_driver", protocol: "opcua", plugin_id: "opcua", enabled: true,
      default_poll_ms: POLL_MS, timeout_ms: 10000, params: { endpoint, sampling_ms: SAMPLING_MS, timeout_ms: 8000 },
    });
    const template = {
      name: "v0", desc: "", group: "OPC UA", kind: "io", data_type: "float", access: "read_only", unit: "", scale: 1,
      offset: 0, channel_id: "ua1", device: "", address: "ns=1;s=Bulk.V0", poll_interval_ms: POLL_MS,
      collect_mode: "proactive", expression: "",
    };
    for (let from = 0; from < ITEMS; from += 100) {
      const count = Math.min(100, ITEMS - from);
      await orvanta.post("/api/tags/batch-create", {
        template: { ...template, name: `v${from}`, address: `ns=1;s=Bulk.V${from}` }, count, name_step: 1, address_step: 1,
      });
    }
  } finally {
    await orvanta.stop();
  }
  return root;
}

// The instant of a sample's local "%H:%M:%S" time nearest to `near` (ms):
// the middle of its second, as the text drops the milliseconds.
function clockTime(text, near) {
  const [h, m, sec] = text.split(":").map(Number);
  const at = new Date(near);
  at.setHours(h, m, sec, 500);
  const day = 24 * 3600 * 1000;
  const t = at.getTime();
  return t - near > day / 2 ? t - day : near - t > day / 2 ? t + day : t;
}

// The bench's tags in the listing: name -> { value, quality, updated_at }.
async function liveRows(orvanta) {
  const list = await orvanta.get("/api/tags");
  const rows = Array.isArray(list) ? list : list.tags || list.items || [];
  const out = new Map();
  for (const r of rows) if (/^v\d+$/.test(r.name)) out.set(r.name, r.live);
  return out;
}

const storedSum = (rows) => {
  let sum = 0;
  for (const live of rows.values()) if (live && live.quality === "good" && typeof live.value === "number") sum += live.value;
  return sum;
};

async function driver(root) {
  const orvanta = await startOrvanta(root);
  try {
    const good = await until(async () => {
      const rows = await liveRows(orvanta);
      return rows.size === ITEMS && [...rows.values()].every((l) => l && l.quality === "good") ? rows : null;
    }, 60000, 500);
    if (!good) throw new Error(`the tags did not turn good:\n${orvanta.output.join("").slice(-3000)}`);
    // orvanta forks a helper of its own beside the plug-in program; both
    // count as the server's.
    const programs = children(orvanta.pid);
    const isPlugin = (p) => fs.readFileSync(`/proc/${p}/cmdline`, "utf8").includes("src/main.js");
    const plugins = programs.filter(isPlugin);
    const helpers = programs.filter((p) => !isPlugin(p));
    if (plugins.length !== 1) throw new Error(`expected one plug-in program under orvanta, found ${plugins.length}`);
    const [program] = plugins;
    for (const pid of [orvanta.pid, ...programs]) pin(pid);
    const serverCpu = () => cpuSeconds(orvanta.pid) + helpers.reduce((sum, p) => sum + cpuSeconds(p), 0);
    await sleep(WARM_MS);
    const sum0 = storedSum(await liveRows(orvanta));
    const server0 = serverCpu();
    const plugin0 = threadsCpuSeconds(program);
    const t0 = Date.now();
    // For a profiler: the processes of the window, one line each.
    if (process.env.OPCUA_BENCH_PIDS) {
      fs.writeFileSync(process.env.OPCUA_BENCH_PIDS, `${[orvanta.pid, ...helpers].join(",")}\n${program}\n`);
    }
    await sleep(SECONDS * 1000);
    const server1 = serverCpu();
    const plugin1 = threadsCpuSeconds(program);
    const wall = (Date.now() - t0) / 1000;
    const sum1 = storedSum(await liveRows(orvanta));
    // The age of what a pass stores: polled after the window, the pass lies
    // between the start of the poll before the change was seen and the end
    // of the poll that saw it.
    const ages = [];
    let before = await liveRows(orvanta);
    let beforeAt = Date.now();
    const end = Date.now() + AGE_MS;
    while (Date.now() < end) {
      const askedAt = Date.now();
      const rows = await liveRows(orvanta);
      const seenAt = Date.now();
      const first = rows.get("v0");
      if (first && before.get("v0") && first.updated_at !== before.get("v0").updated_at) {
        const passAt = (beforeAt + seenAt) / 2;
        const perTag = [];
        for (const live of rows.values()) if (live && live.updated_at) perTag.push(passAt - clockTime(live.updated_at, passAt));
        ages.push(median(perTag));
      }
      before = rows;
      beforeAt = askedAt;
      await sleep(50);
    }
    return {
      cpu: server1 - server0 + (plugin1 - plugin0),
      server: server1 - server0,
      plugin: plugin1 - plugin0,
      changes: sum1 - sum0,
      wall,
      age: ages.length ? median(ages) : NaN,
    };
  } finally {
    await orvanta.stop();
  }
}

// The plug-in program alone, read once a second as the server reads it.
async function alone(endpoint) {
  const nodeArgs = (process.env.OPCUA_BENCH_NODE_ARGS || "").split(" ").filter(Boolean);
  const folder = path.resolve(process.env.OPCUA_BENCH_PLUGIN_DIR || plugin);
  const child = spawn(process.execPath, [...nodeArgs, path.join(folder, "src", "main.js")], {
    cwd: folder,
    env: { ...process.env, VEXA_PLUGIN_ID: "opcua", VEXA_PLUGIN_STATE: tempDir("bench-plugin") },
    stdio: ["pipe", "pipe", "ignore"],
  });
  pin(child.pid);
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = new Map();
  lines.on("line", (line) => {
    const message = JSON.parse(line);
    const w = waiting.get(message.id);
    waiting.delete(message.id);
    if (w) w(message);
  });
  let next = 1;
  const request = (method, params) =>
    new Promise((resolve) => {
      const id = next++;
      waiting.set(id, resolve);
      child.stdin.write(JSON.stringify({ jsonrpc: "2.0", id, method, params }) + "\n");
    });
  const args = {
    params: { endpoint, sampling_ms: SAMPLING_MS, timeout_ms: 8000 },
    tags: Array.from({ length: ITEMS }, (_, i) => ({ name: `v${i}`, address: `ns=1;s=Bulk.V${i}`, data_type: "float" })),
  };
  // The sum of the good values of one read, and whether all were good.
  const read = async () => {
    const answer = await request("tools/call", { name: "opcua_read", arguments: args });
    const { samples } = JSON.parse(answer.result.content[0].text);
    let sum = 0;
    let good = 0;
    for (const s of Object.values(samples || {})) {
      if (s.quality === "good" && typeof s.value === "number") {
        sum += s.value;
        good += 1;
      }
    }
    return { sum, all: good === ITEMS };
  };
  await request("initialize", { capabilities: {}, clientInfo: { name: "orvanta", version: "0.2.0" }, protocolVersion: "2025-03-26" });
  const ready = await until(async () => (await read()).all, 60000, POLL_MS);
  if (!ready) throw new Error("the plug-in's values did not turn good");
  let stop = false;
  let last = null;
  const passes = (async () => {
    while (!stop) {
      const at = Date.now();
      last = await read();
      await sleep(Math.max(0, POLL_MS - (Date.now() - at)));
    }
  })();
  await sleep(WARM_MS);
  const sum0 = last.sum;
  const cpu0 = threadsCpuSeconds(child.pid);
  const t0 = Date.now();
  await sleep(SECONDS * 1000);
  const cpu1 = threadsCpuSeconds(child.pid);
  const sum1 = last.sum;
  const wall = (Date.now() - t0) / 1000;
  stop = true;
  await passes;
  const exited = new Promise((r) => child.once("exit", r));
  child.stdin.end();
  await exited;
  return { cpu: cpu1 - cpu0, server: 0, plugin: cpu1 - cpu0, changes: sum1 - sum0, wall, age: NaN };
}

async function subscriber(endpoint) {
  const child = spawn(process.execPath, [path.join(__dirname, "opcua_subscriber.js"), endpoint, String(ITEMS), String(SAMPLING_MS)],
    { stdio: ["pipe", "pipe", "ignore"] });
  pin(child.pid);
  const lines = readline.createInterface({ input: child.stdout });
  const next = () => new Promise((resolve) => lines.once("line", resolve));
  if ((await next()) !== "ready") throw new Error("subscriber did not start");
  const count = async () => {
    const line = next();
    child.stdin.write("count\n");
    return Number(await line);
  };
  await sleep(WARM_MS);
  const cpu0 = threadsCpuSeconds(child.pid);
  const n0 = await count();
  const t0 = Date.now();
  await sleep(SECONDS * 1000);
  const cpu1 = threadsCpuSeconds(child.pid);
  const n1 = await count();
  const wall = (Date.now() - t0) / 1000;
  child.stdin.end();
  await new Promise((r) => child.once("exit", r));
  return { cpu: cpu1 - cpu0, changes: n1 - n0, wall };
}

const us = (x) => (x * 1e6).toFixed(1);
const range = (xs, digits) => `${Math.min(...xs).toFixed(digits)}–${Math.max(...xs).toFixed(digits)}`;

async function main() {
  if (!ALONE && !fs.existsSync(ORVANTA)) throw new Error(`no orvanta at ${ORVANTA} (VEXA_ORVANTA_BIN)`);
  const server = await startServer({ env: { FIXTURE_BULK: String(ITEMS) } });
  const ratios = [];
  const ages = [];
  const perServer = [];
  const perPlugin = [];
  const perPlain = [];
  let root;
  try {
    if (!ALONE) root = await makeDataRoot(server.url);
    for (let run = 1; run <= RUNS; ++run) {
      const order = run % 2 ? ["driver", "subscriber"] : ["subscriber", "driver"];
      const got = {};
      for (const which of order) got[which] = which === "driver" ? await (ALONE ? alone(server.url) : driver(root)) : await subscriber(server.url);
      const d = got.driver;
      const s = got.subscriber;
      const perDriver = d.cpu / d.changes;
      const plain = s.cpu / s.changes;
      ratios.push(perDriver / plain);
      ages.push(d.age);
      perServer.push(d.server / d.changes);
      perPlugin.push(d.plugin / d.changes);
      perPlain.push(plain);
      const ours = ALONE
        ? `plug-in alone ${us(perDriver)} µs CPU/change (${d.changes} changes in ${d.wall.toFixed(1)} s, ${d.cpu.toFixed(2)} s CPU)`
        : `orvanta + plug-in ${us(perDriver)} µs CPU/change (orvanta ${us(d.server / d.changes)}, ` +
          `plug-in ${us(d.plugin / d.changes)}; ${d.changes} changes in ${d.wall.toFixed(1)} s, ${d.cpu.toFixed(2)} s CPU)`;
      console.log(
        `run ${run}: ${ours}, ` +
          `subscriber ${us(plain)} µs CPU/change (${s.changes} changes in ${s.wall.toFixed(1)} s, ${s.cpu.toFixed(2)} s CPU), ` +
          `ratio ${(perDriver / plain).toFixed(2)}` + (ALONE ? "" : `, value age at the pass ${d.age.toFixed(0)} ms`),
      );
    }
  } finally {
    await server.stop();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  }
  if (ALONE) {
    console.log(
      `OPC UA ${ITEMS} items, 1 change/s each, the plug-in program alone: CPU per value change / plain subscriber ` +
        `median ${median(ratios).toFixed(2)} (range ${range(ratios, 2)}); plug-in ${us(median(perPlugin))} µs ` +
        `(range ${range(perPlugin.map((x) => x * 1e6), 1)}), subscriber ${us(median(perPlain))} µs ` +
        `(range ${range(perPlain.map((x) => x * 1e6), 1)}) per change (medians)`,
    );
    return;
  }
  console.log(
    `OPC UA ${ITEMS} items, 1 change/s each, through orvanta's driver channel: CPU per value change ` +
      `(orvanta + plug-in) / plain subscriber median ${median(ratios).toFixed(2)} (range ${range(ratios, 2)}, goal ≤ 1.5); ` +
      `orvanta ${us(median(perServer))} µs, plug-in ${us(median(perPlugin))} µs, subscriber ${us(median(perPlain))} µs per change (medians); ` +
      `value age at the pass median ${median(ages).toFixed(0)} ms (range ${range(ages, 0)} ms)`,
  );
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
