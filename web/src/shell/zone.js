// The server's local time zone. Every time shown to a person is written in
// it as "%Y-%m-%d %H:%M:%S", the form and zone of the texts the server
// writes itself, whatever zone the browser runs in.

// The header of the health answer that names the zone: an IANA name
// ("Asia/Shanghai") or, where the server knows none, its offset ("+08:00").
export const ZONE_HEADER = 'x-time-zone';

const pad = (n) => String(n).padStart(2, '0');

// The server's zone as its header named it; null until known.
let serverZone = null;
const listeners = new Set();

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
    return;
  }
  serverZone = v;
  for (const f of listeners) f();
}

// Calls `f` whenever the server's zone becomes known or changes; returns
// the function that stops it.
export function onZoneChange(f) {
  listeners.add(f);
  return () => listeners.delete(f);
}

// The offset from UTC of the server's zone at `at` in minutes (east
// positive), or null while the zone is unknown.
export function serverOffsetMinutes(at = Date.now()) {
  if (!serverZone) return null;
  const m = /^([+-])(\d{2}):(\d{2})$/.exec(serverZone);
  if (m) return (m[1] === '-' ? -1 : 1) * (Number(m[2]) * 60 + Number(m[3]));
  const shown = Date.parse(`${format(new Date(at)).replace(' ', 'T')}Z`);
  return Math.round((shown - Math.floor(at / 1000) * 1000) / 60000);
}

// The browser's own offset from UTC at `at`, in minutes east.
export const browserOffsetMinutes = (at = Date.now()) => -new Date(at).getTimezoneOffset();

// "UTC" for no offset, else "UTC+08:00" / "UTC-05:30".
export function offsetText(minutes) {
  if (!minutes) return 'UTC';
  const a = Math.abs(minutes);
  return `UTC${minutes < 0 ? '-' : '+'}${pad(Math.floor(a / 60))}:${pad(a % 60)}`;
}

// The shell's words for the zone of every time shown: "服务器时间 UTC+08:00";
// "" while the server has not named it.
export function zoneLabel(at = Date.now()) {
  const off = serverOffsetMinutes(at);
  return off === null ? '' : `服务器时间 ${offsetText(off)}`;
}

// The one-line notice of a browser in another zone than the server, or ""
// when both agree (or the server's zone is not known yet).
export function zoneMismatchText(at = Date.now()) {
  const server = serverOffsetMinutes(at);
  const own = browserOffsetMinutes(at);
  if (server === null || server === own) return '';
  return `本机浏览器时区为 ${offsetText(own)}，页面上的时间都按服务器时间（${offsetText(server)}）显示；`
    + '要改服务器时区，请在服务器上设置系统时区（如 timedatectl set-timezone Asia/Shanghai）或以环境变量 TZ 启动服务，然后重启服务。';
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

// The notice element of a page (设置, 总览): one line, shown only while the
// browser's zone differs from the server's.
export function zoneNotice() {
  const el = document.createElement('p');
  el.className = 'zone-notice';
  el.dataset.zoneNotice = '';
  const draw = () => {
    el.textContent = zoneMismatchText();
    el.hidden = !el.textContent;
  };
  draw();
  const stop = onZoneChange(draw);
  // The listener goes with the element once the page is left.
  const gone = new MutationObserver(() => {
    if (!el.isConnected) {
      stop();
      gone.disconnect();
    }
  });
  queueMicrotask(() => el.isConnected && gone.observe(document.body, { childList: true, subtree: true }));
  return el;
}

// The shell's clock: the server's time now and the words naming its zone.
export function serverClock() {
  const el = document.createElement('div');
  el.className = 'server-clock';
  el.dataset.serverClock = '';
  const time = document.createElement('span');
  time.dataset.clock = '';
  const zone = document.createElement('span');
  zone.className = 'zone-label';
  zone.dataset.zoneLabel = '';
  el.append(time, zone);
  const tick = () => {
    const now = Date.now();
    time.textContent = timeText(now).slice(11);
    zone.textContent = zoneLabel(now);
    el.title = `${timeText(now)} ${zoneLabel(now)}`;
  };
  tick();
  onZoneChange(tick);
  setInterval(tick, 1000);
  return el;
}
