// The real server for the browser tests: a fresh data root, a free loopback
// port, and an orvanta process that can be stopped and started again on the
// same port. VEXA_ORVANTA_BIN names the executable.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { repoRoot } from './target.mjs';

export const orvantaBin = process.env.VEXA_ORVANTA_BIN ? path.resolve(repoRoot, process.env.VEXA_ORVANTA_BIN) : null;

export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// A temporary data root; `files` maps paths below its data directory
// (for example "project/collect.json") to their text; `config` is the text
// of the root's config.toml, beside the data directory.
export function makeDataRoot(files, { config } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanta-web-'));
  if (config !== undefined) fs.writeFileSync(path.join(root, 'config.toml'), config);
  for (const [name, text] of Object.entries(files)) {
    const file = path.join(root, 'data', name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, text);
  }
  return { root, remove: () => fs.rmSync(root, { recursive: true, force: true }) };
}

// The test plug-in program (VEXA_TEST_PLUGIN_BIN, else the sanitizer tree's).
export const testPluginBin = path.resolve(repoRoot, process.env.VEXA_TEST_PLUGIN_BIN ?? 'build/asan/vexa-plugins/test_plugin');

// Installs plug-in `id` with the manifest text `manifest` into `dataDir`,
// its program bin/test_plugin a copy of the test plug-in program.
export function installTestPlugin(dataDir, id, manifest) {
  if (!fs.existsSync(testPluginBin)) throw new Error(`the plug-in ${id} needs the test plug-in program ${testPluginBin}`);
  const dir = path.join(dataDir, 'plugins', id);
  fs.mkdirSync(path.join(dir, 'bin'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'plugin.json'), manifest);
  fs.copyFileSync(testPluginBin, path.join(dir, 'bin', 'test_plugin'));
  fs.chmodSync(path.join(dir, 'bin', 'test_plugin'), 0o755);
}

async function waitReady(baseUrl, child, output) {
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null || child.signalCode !== null) {
      throw new Error(`orvanta exited (${child.exitCode ?? child.signalCode}):\n${output.join('')}`);
    }
    try {
      const res = await fetch(`${baseUrl}/api/health`);
      // 401: access control is on, and the server answers.
      if (res.ok || res.status === 401) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`orvanta did not answer on ${baseUrl}:\n${output.join('')}`);
}

// Starts orvanta over `dataRoot` and waits until it answers. `stop()` ends
// the process (SIGTERM, SIGKILL after 10 s); `start()` runs it again on the
// same port. `host` is the address it listens on ("0.0.0.0" for a server
// that takes callers of other machines); `baseUrl` is always the loopback one.
// `env` adds to or replaces the process's environment variables. `stop()`
// fails when the server logged a tag listing spliced unlike the one written
// whole (VEXA_CHECK_SPLICE, on here).
export async function startOrvanta(dataRoot, { port, host = '127.0.0.1', env = {} } = {}) {
  const listenPort = port ?? (await freePort());
  const baseUrl = `http://127.0.0.1:${listenPort}`;
  const output = [];
  let child = null;

  async function start() {
    child = spawn(orvantaBin, ['--listen', `${host}:${listenPort}`], {
      // The release check and the official plug-in index go to loopback,
      // where nothing answers.
      // Every spliced tag listing is checked against one written whole;
      // stop() fails on a difference that the server logged.
      env: {
        VEXA_CHECK_SPLICE: '1',
        VEXA_UPDATE_URL: 'http://127.0.0.1:9/orvanta/latest.json',
        VEXA_OFFICIAL_PLUGINS_URL: 'http://127.0.0.1:9/orvanta/plugins/index.json',
        ...process.env,
        ...env,
        VEXA_DATA_ROOT: dataRoot,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    child.stdout.on('data', (b) => output.push(b.toString()));
    child.stderr.on('data', (b) => output.push(b.toString()));
    await waitReady(baseUrl, child, output);
  }

  async function stop() {
    const running = child;
    child = null;
    if (!running || running.exitCode !== null || running.signalCode !== null) return;
    const exited = new Promise((r) => running.once('exit', r));
    running.kill('SIGTERM');
    const late = setTimeout(() => running.kill('SIGKILL'), 10000);
    await exited;
    clearTimeout(late);
    const mismatch = output
      .join('')
      .split('\n')
      .find((line) => line.includes('与整体写出的不同'));
    if (mismatch) throw new Error(`orvanta spliced a tag listing unlike the one written whole: ${mismatch}`);
  }

  await start();
  return { baseUrl, port: listenPort, output, start, stop };
}

// Waits (bounded, 30 s) until `probe()` gives a value that `ok` accepts;
// returns it, or fails naming `what` and the last value seen.
// A channel that failed several times in a row waits up to 30 s before its
// next attempt (the collection back-off), so a device that comes back is read
// again within that and one pass: the wait of a recovery.
export const RECOVERY_MS = 45000;

export async function until(probe, ok, what, { timeoutMs = 30000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (ok(last)) return last;
    await new Promise((r) => setTimeout(r, 200));
  }
  assert.fail(`${what}: last seen ${JSON.stringify(last)}`);
}
