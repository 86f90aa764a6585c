// The server's local time zone. Every time shown to a person is written in
// it as "%Y-%m-%d %H:%M:%S", the form and zone of the texts the server
// writes itself, whatever zone the browser runs in.

// The header of the health answer that names the zone: an IANA name
// ("Asia/Shanghai") or, where the server knows none, its offset ("+08:00").
export const ZONE_HEADER = 'x-time-zone';

const pad = (n) => String(n).padStart(2, '0');

// Before the server has named its zone, the browser's own.
let format = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;

function offsetFormat(sign, hours, minutes) {
  const shift = (sign === '-' ? -1 : 1) * (Number(hours) * 60 + Number(minutes)) * 60000;
  return (d) => {
    const u = new Date(d.getTime() + shift);
    return `${u.getUTCFullYear()}-${pad(u.getUTCMonth() + 1)}-${pad(u.getUTCDate())} ${pad(u.getUTCHours())}:${pad(u.getUTCMinutes())}:${pad(u.getUTCSeconds())}`;
  };
}

function namedFormat(name) {
  const parts = new Intl.DateTimeFormat('en-US', {
    timeZone: name, hourCycle: 'h23', year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit',
  });
  return (d) => {
    const p = Object.fromEntries(parts.formatToParts(d).map((x) => [x.type, x.value]));
    return `${p.year.padStart(4, '0')}-${p.month}-${p.day} ${p.hour}:${p.minute}:${p.second}`;
  };
}

// Takes the zone that a header value names; a value the browser cannot
// read leaves the zone as it was.
export function setServerZone(value) {
  const v = String(value ?? '').trim();
  if (!v) return;
  const offset = /^([+-])(\d{2}):(\d{2})$/.exec(v);
  try {
    format = offset ? offsetFormat(offset[1], offset[2], offset[3]) : namedFormat(v);
  } catch {
    // An unknown zone name: the previous form stays.
  }
}

// Takes the zone from an answer of the health route.
export function noteZone(res) {
  setServerZone(res?.headers?.get?.(ZONE_HEADER));
}

// Asks the server for its zone once; resolves when known or given up
// (`timeoutMs`), never fails.
export async function loadServerZone(timeoutMs = 3000) {
  try {
    noteZone(await fetch('/api/health', { signal: AbortSignal.timeout(timeoutMs) }));
  } catch {
    // Unknown for now: the reconnect probe asks again.
  }
}

// An instant (ms since the epoch, or a Date) as "%Y-%m-%d %H:%M:%S" in
// the server's zone; "—" for none.
export function timeText(at) {
  const ms = at instanceof Date ? at.getTime() : at;
  return Number.isFinite(ms) ? format(new Date(ms)) : '—';
}
