"use strict";
// Fixtures of the tests: the OPC UA server of fixture-server.js in its own
// process on a free loopback port, and the driver program over its stdio
// session, spoken to as the server's plug-in host speaks to it.

const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const net = require("node:net");
const readline = require("node:readline");

const ROOT = path.join(__dirname, "..");
const USER = { name: "reader", password: "s3cret-pw" };

// Temporary folders, removed when the test process ends.
const made = [];
process.on("exit", () => {
  for (const dir of made) fs.rmSync(dir, { recursive: true, force: true });
});
function tempDir(label) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `opcua-${label}-`));
  made.push(dir);
  return dir;
}

function firstLine(child) {
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    let err = "";
    child.stderr.on("data", (d) => (err += d));
    // The stack prints advice lines of its own on standard output.
    lines.on("line", (line) => {
      if (line.startsWith("{\"port\"")) resolve(JSON.parse(line));
    });
    child.once("exit", (code) => reject(new Error(`fixture server exited ${code}: ${err}`)));
  });
}

// A free loopback port below the system's range of outgoing ports, so that
// no client socket takes it while the server is down for a restart.
async function freePort() {
  for (;;) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    const free = await new Promise((resolve) => {
      const probe = net.createServer();
      probe.once("error", () => resolve(false));
      probe.listen(port, () => probe.close(() => resolve(true)));
    });
    if (free) return port;
  }
}

// Starts the fixture server; without `port` it takes a free one. Stopping and
// starting again on the same port is a server restart.
async function startServer(options = {}) {
  const state = options.state || tempDir("server");
  const port = options.port || (await freePort());
  const child = spawn(process.execPath, [path.join(__dirname, "fixture-server.js"), state, String(port)], {
    env: { ...process.env, ...(options.env || {}) },
    stdio: ["pipe", "pipe", "pipe"],
  });
  child.stdin.on("error", () => {});
  const info = await firstLine(child);
  const server = {
    state,
    port: info.port,
    namespace: info.namespace,
    pki: info.pki,
    url: `opc.tcp://127.0.0.1:${info.port}/fixture`,
    // The service requests the server has seen, by name ("ReadRequest" …).
    requests() {
      const file = path.join(state, "requests.log");
      return fs.existsSync(file) ? fs.readFileSync(file, "utf8").split("\n").filter(Boolean) : [];
    },
    // The number of sessions open on the server, and the time-out of each
    // (looked at every 100 ms).
    sessions() {
      return this.openSessions().open;
    },
    sessionTimeouts() {
      return this.openSessions().timeouts;
    },
    openSessions() {
      const file = path.join(state, "sessions");
      return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, "utf8")) : { open: 0, timeouts: [] };
    },
    // Gives the variable ns=1;s=Line1.Step the value, status code name and
    // source time (a Date).
    setStep(value, status, time) {
      child.stdin.write(JSON.stringify({ value, status, time: time.toISOString() }) + "\n");
    },
    // Ends every subscription on the server side.
    endSubscriptions() {
      child.kill("SIGUSR2");
    },
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await exited;
    },
    // With `newCertificate` the server makes itself a new certificate, as
    // one does whose certificate was renewed (or another machine would).
    restart(env, { newCertificate = false } = {}) {
      if (newCertificate) fs.rmSync(path.join(info.pki, "own", "certs", "certificate.pem"));
      return startServer({ state, port: info.port, env: { ...(options.env || {}), ...(env || {}) } });
    },
  };
  return server;
}

// The driver program with an MCP session over its stdio.
async function startPlugin(options = {}) {
  const state = options.state || tempDir("plugin");
  const child = spawn(process.execPath, [path.join(ROOT, "src", "main.js")], {
    cwd: ROOT,
    env: { ...process.env, VEXA_PLUGIN_ID: "opcua", VEXA_PLUGIN_STATE: state },
    stdio: ["pipe", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const waiting = new Map();
  const stray = [];
  readline.createInterface({ input: child.stdout }).on("line", (line) => {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      stray.push(line);
      return;
    }
    // The line as it came, beside the message (not one of its members).
    Object.defineProperty(message, "line", { value: line });
    const w = waiting.get(message.id);
    if (w) {
      waiting.delete(message.id);
      w(message);
    } else {
      stray.push(line);
    }
  });
  // A program that ends fails every request still waiting, with what it
  // wrote on standard error.
  let ended = null;
  child.stdin.on("error", () => {});
  child.once("exit", (code, signal) => {
    ended = new Error(`the plug-in program ended (${signal || code}): ${stderr.slice(-2000)}`);
    for (const w of waiting.values()) w.fail(ended);
    waiting.clear();
  });
  let next = 1;
  const request = (method, params) =>
    new Promise((resolve, reject) => {
      if (ended) return reject(ended);
      const id = next++;
      const answer = (message) => resolve(message);
      answer.fail = reject;
      waiting.set(id, answer);
      child.stdin.write(JSON.stringify({ jsonrpc: "2.0", id, method, params }) + "\n");
    });
  const plugin = {
    pid: child.pid,
    state,
    stray,
    stderr: () => stderr,
    request,
    // The parsed JSON answer of a tool.
    async call(name, args) {
      const answer = await request("tools/call", { name, arguments: args });
      if (answer.error) throw new Error(answer.error.message);
      const text = answer.result.content[0].text;
      if (answer.result.isError) throw new Error(text);
      return JSON.parse(text);
    },
    // Ends the program by closing its input, or by `signal`.
    async stop(signal) {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once("exit", resolve));
      if (signal) child.kill(signal);
      else child.stdin.end();
      setTimeout(() => child.kill("SIGKILL"), 3000).unref();
      await exited;
    },
  };
  // The answer to initialize, as the host read it.
  plugin.initialized = (
    await request("initialize", { capabilities: {}, clientInfo: { name: "orvanta", version: "0.2.0" }, protocolVersion: "2025-03-26" })
  ).result;
  child.stdin.write(JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }) + "\n");
  return plugin;
}

// Calls `probe` until it answers true or `ms` passes; the last value.
async function until(probe, ms, step = 200) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await probe();
    if (last) return last;
    await new Promise((r) => setTimeout(r, step));
  }
  return last;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// The real orvanta executable `orvanta` on the data root `root`, on a free
// loopback port, once it answers /api/health: REST calls that fail on an
// answer other than 2xx, its output so far, its process id and stop().
async function startOrvanta(orvanta, root) {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const output = [];
  const child = spawn(orvanta, ["--listen", `127.0.0.1:${port}`], {
    env: {
      ...process.env,
      // The plug-in runs on the Node of the caller.
      PATH: `${path.dirname(process.execPath)}:${process.env.PATH || ""}`,
      VEXA_UPDATE_URL: "http://127.0.0.1:9/orvanta/latest.json",
      VEXA_OFFICIAL_PLUGINS_URL: "http://127.0.0.1:9/orvanta/plugins/index.json",
      VEXA_DATA_ROOT: root,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  child.stdout.on("data", (b) => output.push(b.toString()));
  child.stderr.on("data", (b) => output.push(b.toString()));
  const up = await until(async () => {
    if (child.exitCode !== null) throw new Error(`orvanta exited:\n${output.join("")}`);
    try {
      return (await fetch(`${base}/api/health`)).ok;
    } catch {
      return false;
    }
  }, 30000, 100);
  if (!up) throw new Error(`orvanta does not answer:\n${output.join("")}`);
  const call = async (method, route, body) => {
    const res = await fetch(base + route, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`${method} ${route}: ${res.status} ${text}`);
    return text ? JSON.parse(text) : null;
  };
  return {
    pid: child.pid,
    get: (route) => call("GET", route),
    post: (route, body) => call("POST", route, body),
    output,
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      setTimeout(() => child.kill("SIGKILL"), 10000).unref();
      await exited;
    },
  };
}

module.exports = { startServer, startPlugin, startOrvanta, until, tempDir, USER, ROOT };
