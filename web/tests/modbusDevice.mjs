// The fixture Modbus TCP device of the modbus-tcp driver's tests (the
// libmodbus server plugins/modbus-tcp/tests/fixture_server.cpp) for the web
// tests, and tags of every address form with the values it holds.
// VEXA_MODBUS_FIXTURE_BIN names the program, else the sanitizer tree's.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { repoRoot } from './target.mjs';

export const modbusFixtureBin = path.resolve(repoRoot,
  process.env.VEXA_MODBUS_FIXTURE_BIN ?? 'build/asan/plugins/modbus-tcp/modbus_fixture_server');

const REGISTERS = [
  '--hr', '0=1234', '--hr', '10=0x4148,0', '--hr', '20=0x86A0,1', '--hr', '50=8', '--hr', '60=0x4142,0x4300',
  '--hr', '70=215', '--ir', '7=42', '--co', '0=0,1', '--di', '3=1',
];

// Starts the device on a free port; stop() ends it, start() brings it back
// on the same port with the same registers. `options` are more of its
// options (['--drip-ms', '400'] answers one byte every 0.4 s).
export async function startModbusDevice(options = []) {
  let child = null;
  let port = 0;
  async function start() {
    child = spawn(modbusFixtureBin, ['--port', String(port), ...REGISTERS, ...options],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    port = await new Promise((resolve, reject) => {
      let seen = '';
      child.stdout.on('data', (b) => {
        seen += b.toString();
        const m = /^port (\d+)\n/.exec(seen);
        if (m) resolve(Number(m[1]));
      });
      child.once('exit', (code) => reject(new Error(`the fixture device ended (${code}) before it listened: ${seen}`)));
    });
  }
  async function stop() {
    const running = child;
    child = null;
    if (!running || running.exitCode !== null || running.signalCode !== null) return;
    const exited = new Promise((r) => running.once('exit', r));
    running.kill('SIGKILL');
    await exited;
  }
  await start();
  return { get port() { return port; }, start, stop };
}

const def = (channel, name, address, dataType) => ({
  name, desc: `Modbus ${address}`, group: 'Modbus', kind: 'io', data_type: dataType, access: 'read_only', unit: '',
  scale: 1, offset: 0, channel_id: channel, device: '', address, poll_interval_ms: 500, collect_mode: 'proactive',
  expression: '',
});

// A tag of each address form on `channel`, with the value the tag table shows.
export const modbusTags = (channel) => [
  { def: def(channel, 'MB_HR0', '40001', 'int'), value: 1234 },
  { def: def(channel, 'MB_FLOAT', 'HR:10:float32', 'float'), value: 12.5 },
  { def: def(channel, 'MB_INT32', 'HR:20:int32:swap', 'int'), value: 100000 },
  { def: def(channel, 'MB_BIT', 'HR:50.3', 'bool'), value: true },
  { def: def(channel, 'MB_TEXT', 'HR:60:string2', 'string'), value: 'ABC' },
  { def: def(channel, 'MB_SCALED', 'HR:70:int16:scale=1/10', 'float'), value: 21.5 },
  { def: def(channel, 'MB_IR', 'IR:7:uint16', 'int'), value: 42 },
  { def: def(channel, 'MB_NUM_IR', '30008', 'int'), value: 42 },
  { def: def(channel, 'MB_COIL', '00002', 'bool'), value: true },
  { def: def(channel, 'MB_DI', 'DI:3', 'bool'), value: true },
];
