// Starts the real server on a free loopback port over a data root that the
// caller fills, and stops it again. VEXA_ORVANTA_BIN names the executable.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { repoRoot } from './target.mjs';

export const orvantaBin = process.env.VEXA_ORVANTA_BIN;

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

// A fresh data root; `files` maps paths below `data/project` to contents.
export function makeDataRoot(prefix, files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  for (const [rel, content] of Object.entries(files)) {
    const file = path.join(root, 'data', 'project', rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
  }
  return root;
}

async function waitReady(baseUrl, server, output) {
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    if (server.exitCode !== null) throw new Error(`orvanta exited (${server.exitCode}):\n${output.join('')}`);
    try {
      const res = await fetch(`${baseUrl}/api/screens`);
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`orvanta did not answer on ${baseUrl}:\n${output.join('')}`);
}

// The running server: `baseUrl`, and `close()` that stops it and removes
// the data root.
export async function startOrvanta(root) {
  const port = await freePort();
  const baseUrl = `http://127.0.0.1:${port}`;
  const output = [];
  const server = spawn(path.resolve(repoRoot, orvantaBin), ['--listen', `127.0.0.1:${port}`], {
    env: { ...process.env, VEXA_DATA_ROOT: root },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  server.stdout.on('data', (b) => output.push(b.toString()));
  server.stderr.on('data', (b) => output.push(b.toString()));
  try {
    await waitReady(baseUrl, server, output);
  } catch (err) {
    server.kill('SIGKILL');
    fs.rmSync(root, { recursive: true, force: true });
    throw err;
  }
  return {
    baseUrl,
    async close() {
      if (server.exitCode === null && server.signalCode === null) {
        const exited = new Promise((r) => server.once('exit', r));
        server.kill('SIGTERM');
        const late = setTimeout(() => server.kill('SIGKILL'), 10000);
        await exited;
        clearTimeout(late);
      }
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}
