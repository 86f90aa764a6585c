// A real Debian `mosquitto` broker for the MQTT driver's tests: a free
// loopback port, a temporary configuration that logs every packet, and
// optionally a password file (user "reader", password "s3cret"). Publishes
// go through `mosquitto_pub` as the client "fixture-pub".
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { freePort } from './orvanta.mjs';

export const USER = 'reader';
export const PASSWORD = 's3cret';

function accepts(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.once('connect', () => { s.destroy(); resolve(true); });
    s.once('error', () => resolve(false));
  });
}

export async function startBroker({ password = false } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mqtt-broker-'));
  const port = await freePort();
  const log = path.join(dir, 'broker.log');
  let conf = `listener ${port} 127.0.0.1\npersistence false\nlog_dest file ${log}\nlog_type all\n`;
  if (process.getuid?.() === 0) conf += 'user root\n';
  if (password) {
    execFileSync('mosquitto_passwd', ['-b', '-c', path.join(dir, 'passwords'), USER, PASSWORD], { stdio: 'ignore' });
    conf += `allow_anonymous false\npassword_file ${path.join(dir, 'passwords')}\n`;
  } else {
    conf += 'allow_anonymous true\n';
  }
  fs.writeFileSync(path.join(dir, 'mosquitto.conf'), conf);
  let child = null;

  async function start() {
    child = spawn('mosquitto', ['-c', path.join(dir, 'mosquitto.conf')], { stdio: 'ignore' });
    const deadline = Date.now() + 10000;
    while (!(await accepts(port))) {
      if (Date.now() > deadline) throw new Error(`mosquitto did not start on ${port}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  }
  async function stop() {
    const running = child;
    child = null;
    if (!running || running.exitCode !== null) return;
    const exited = new Promise((r) => running.once('exit', r));
    running.kill('SIGTERM');
    await exited;
  }
  function publish(topic, payload) {
    const auth = password ? ['-u', USER, '-P', PASSWORD] : [];
    execFileSync('mosquitto_pub', ['-h', '127.0.0.1', '-p', String(port), '-i', 'fixture-pub', '-t', topic, '-m', payload, ...auth]);
  }
  // The client ids of every PUBLISH the broker received.
  function publishers() {
    const text = fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '';
    return [...text.matchAll(/Received PUBLISH from (\S+)/g)].map((m) => m[1]);
  }
  async function remove() {
    await stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }

  await start();
  return { port, start, stop, publish, publishers, remove };
}
