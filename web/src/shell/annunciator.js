// The alarm annunciator of the shell, on every page: the count of active
// alarms on 报警 in the navigation (coloured by the highest severity, with
// the counts by severity in its tooltip) and in the document title, a tone
// per severity for every unacknowledged alarm not heard before, 静音
// remembered per browser, and a banner for a new 紧急 alarm with 查看 and
// 确认. It polls the active list the alarm page reads, on its own: a poll
// that finds no server leaves the page as it is (the pages' own reads
// redraw them once the server is back).
import { h } from './dom.js';

export const POLL_MS = 3000;
export const MUTE_KEY = 'orvanta.alarm-mute';
const SEVERITIES = ['critical', 'high', 'medium', 'low'];
const LABELS = { critical: '紧急', high: '严重', medium: '一般', low: '提示' };
// A tone per severity: pitch, number of beeps, length of one beep (s).
const TONES = {
  critical: { hz: 880, beeps: 3, len: 0.18 },
  high: { hz: 740, beeps: 2, len: 0.18 },
  medium: { hz: 587, beeps: 1, len: 0.25 },
  low: { hz: 440, beeps: 1, len: 0.15 },
};

const COUNT_PREFIX = /^\(\d+\) /;

// "screen id/unit id" of the devices that have an unacknowledged alarm, as
// the last poll found them.
let unackedDevices = new Set();

// The screen whose page is open, or null.
function openScreenId() {
  const m = /^\/screens\/([^/]+)/.exec(location.pathname);
  return m ? decodeURIComponent(m[1]) : null;
}

// Marks the units under `root` (elements with data-unit-alarm) of the open
// screen that have an unacknowledged alarm, so that they blink.
export function markUnacked(root) {
  const screen = openScreenId();
  for (const el of root.querySelectorAll('[data-unit-alarm]')) {
    const on = screen !== null && unackedDevices.has(`${screen}/${el.getAttribute('data-unit-alarm')}`);
    el.classList.toggle('unit-unacked', on);
  }
}

export function isMuted() {
  try {
    return localStorage.getItem(MUTE_KEY) === '1';
  } catch {
    return false;
  }
}

function setMuted(on) {
  try {
    if (on) localStorage.setItem(MUTE_KEY, '1');
    else localStorage.removeItem(MUTE_KEY);
  } catch {
    // Storage refused (a private window): the choice lasts for this page.
  }
}

// `base` with the count of active alarms in front: "(3) 点表 · Orvanta".
export function countedTitle(base, count) {
  const plain = String(base).replace(COUNT_PREFIX, '');
  return count > 0 ? `(${count}) ${plain}` : plain;
}

// The severity of the highest alarm among `alarms`, or null for none.
export function topSeverity(alarms) {
  return SEVERITIES.find((s) => alarms.some((a) => a.severity === s)) ?? null;
}

// Plays the tone of `severity` on `ctx`; a short sine with soft edges.
function playTone(ctx, severity) {
  const tone = TONES[severity] ?? TONES.medium;
  const start = ctx.currentTime + 0.02;
  for (let i = 0; i < tone.beeps; i += 1) {
    const at = start + i * tone.len * 1.6;
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = 'sine';
    osc.frequency.value = tone.hz;
    gain.gain.setValueAtTime(0.0001, at);
    gain.gain.exponentialRampToValueAtTime(0.25, at + 0.02);
    gain.gain.exponentialRampToValueAtTime(0.0001, at + tone.len);
    osc.connect(gain).connect(ctx.destination);
    osc.start(at);
    osc.stop(at + tone.len + 0.02);
  }
}

// Starts the annunciator. `navLink` is the 报警 entry of the navigation,
// `shell` the element the mute button and the hint go into, `content` the
// element the banner goes in front of; `onView()` opens the alarm page and
// `onAck(alarm, done)` the acknowledgement of one alarm. Returns
// { title(base), refresh() }: `title` gives the document title with the count.
export function startAnnunciator({ navLink, shell, content, onView, onAck }) {
  const badge = h('span', { class: 'nav-badge', 'data-alarm-badge': '', hidden: true });
  navLink.append(badge);
  const mute = h('button', { class: 'mute-toggle', 'data-action': 'alarm-mute', 'aria-pressed': String(isMuted()) });
  const hint = h('div', { class: 'sound-hint', 'data-sound-hint': '', hidden: true }, '浏览器暂停了报警声音，点击页面任意处开启');
  const banner = h('div', { class: 'critical-banner', role: 'alert', 'data-critical-banner': '', hidden: true });
  shell.append(mute, hint);
  content.prepend(banner);

  let count = 0;
  let ctx = null;
  let pending = []; // severities waiting for the browser to allow sound
  const heard = new Set(); // ids of unacknowledged alarms already sounded
  let bannerAlarm = null;
  let timer = 0;

  const drawMute = () => {
    mute.textContent = isMuted() ? '取消静音' : '静音';
    mute.setAttribute('aria-pressed', String(isMuted()));
  };
  drawMute();
  mute.addEventListener('click', () => {
    setMuted(!isMuted());
    drawMute();
    if (isMuted()) {
      pending = [];
      hint.hidden = true;
    }
  });

  function audio() {
    if (ctx) return ctx;
    const Ctx = window.AudioContext ?? window.webkitAudioContext;
    if (!Ctx) return null;
    ctx = new Ctx();
    return ctx;
  }

  function sound(severities) {
    if (isMuted() || !severities.length) return;
    const c = audio();
    if (!c) return;
    if (c.state === 'suspended') {
      // A page not yet clicked may not start sound: it waits for the click.
      pending = severities;
      c.resume?.().catch(() => {});
      hint.hidden = false;
      return;
    }
    playTone(c, topSeverity(severities.map((s) => ({ severity: s }))));
  }

  document.addEventListener('click', () => {
    if (!ctx || ctx.state !== 'suspended') return;
    ctx.resume().then(() => {
      hint.hidden = true;
      const waiting = pending;
      pending = [];
      sound(waiting);
    }, () => {});
  }, { capture: true });

  function drawBadge(alarms) {
    count = alarms.length;
    const top = topSeverity(alarms);
    badge.hidden = count === 0;
    // The count is drawn by the style sheet, so that the entry's own text
    // stays 报警.
    badge.dataset.count = String(count);
    navLink.setAttribute('aria-label', count ? `${navLink.firstChild?.textContent ?? ''}（${count} 条活动报警）` : '');
    if (!count) navLink.removeAttribute('aria-label');
    badge.className = `nav-badge${top ? ` sev-${top}` : ''}${alarms.some((a) => !a.acknowledged) ? ' unacked' : ''}`;
    badge.dataset.severity = top ?? '';
    badge.title = SEVERITIES.map((s) => [s, alarms.filter((a) => a.severity === s).length])
      .filter(([, n]) => n > 0).map(([s, n]) => `${LABELS[s]} ${n}`).join(' · ');
    const titled = countedTitle(document.title, count);
    if (titled !== document.title) document.title = titled;
  }

  function drawBanner(alarms) {
    const live = bannerAlarm && alarms.find((a) => a.id === bannerAlarm.id && !a.acknowledged);
    if (!live) bannerAlarm = null;
    if (!bannerAlarm) bannerAlarm = alarms.find((a) => a.severity === 'critical' && !a.acknowledged && !heard.has(a.id)) ?? null;
    banner.hidden = !bannerAlarm;
    if (!bannerAlarm) return banner.replaceChildren();
    const a = bannerAlarm;
    banner.dataset.alarm = a.id;
    banner.replaceChildren(
      h('strong', {}, '紧急报警'),
      h('span', { class: 'critical-text' }, `${a.rule_name}：${a.message}`),
      h('span', { class: 'muted' }, a.triggered_at),
      h('button', { class: 'btn', 'data-action': 'banner-view', onclick: () => onView(a) }, '查看'),
      h('button', { class: 'btn primary', 'data-action': 'banner-ack', onclick: () => onAck(a, refresh) }, '确认'),
    );
  }

  async function refresh() {
    clearTimeout(timer);
    try {
      const res = await fetch('/api/alarms/active', { cache: 'no-store' });
      if (!res.ok) throw new Error(String(res.status));
      const view = await res.json();
      const alarms = view.alarms ?? [];
      drawBadge(alarms);
      unackedDevices = new Set(alarms.filter((a) => !a.acknowledged && a.device_screen_id && a.device_unit_id)
        .map((a) => `${a.device_screen_id}/${a.device_unit_id}`));
      markUnacked(document);
      const fresh = alarms.filter((a) => !a.acknowledged && !heard.has(a.id));
      drawBanner(alarms);
      sound(fresh.map((a) => a.severity));
      for (const a of fresh) heard.add(a.id);
      // An alarm that recovered and is raised again has a new id; ids of
      // alarms gone are forgotten so the set stays small.
      const ids = new Set(alarms.map((a) => a.id));
      for (const id of heard) if (!ids.has(id)) heard.delete(id);
    } catch {
      // No server: the badge keeps what it showed; the pages say so.
    }
    timer = setTimeout(refresh, POLL_MS);
  }
  refresh();

  return { title: (base) => countedTitle(base, count), refresh };
}
