// Overview of the project: server state, screens and active alarms, read
// again every few seconds like the other live pages; while the server does
// not answer the figures are greyed and the page says since when.
import { get } from '../shell/api.js';
import { h } from '../shell/dom.js';
import { zoneNotice } from '../shell/zone.js';
import { archetypeLabel } from './routes.js';
import { wordLabel, orNotBuilt, staleText, platformLabel } from './kit.js';
import { SEVERITY_LABELS } from './alarmForms.js';

export const POLL_MS = 5000;

function stat(label, value, key) {
  return h('div', { class: 'stat', 'data-stat': key }, h('span', { class: 'stat-value' }, String(value)), h('span', { class: 'stat-label' }, label));
}

function healthBody(hl) {
  return [
    h('h2', {}, `${hl.name} ${hl.version}`),
    h('div', { class: 'stats' },
      stat('画面', hl.screen_count, 'screens'),
      stat('实时报警', hl.active_alarm_count, 'active_alarms'),
      stat('数据源', wordLabel('source', hl.datasource_mode), 'source'),
      stat('运行时长', `${Math.floor(hl.uptime_sec / 60)} 分钟`, 'uptime')),
    h('p', { class: 'muted' }, [hl.read_only ? '只读运行，不向现场设备写入' : '', platformLabel(hl.platform), `PID ${hl.pid}`, hl.data_dir]
      .filter(Boolean).join(' · ')),
  ];
}

function screensBody(res) {
  return res.screens.length === 0
    ? h('p', { class: 'muted' }, '工程中还没有画面')
    : h('ul', { class: 'link-list' }, res.screens.map((s) =>
        h('li', {}, h('a', { href: `/screens/${encodeURIComponent(s.id)}`, 'data-link': '' }, s.title || s.id),
          h('span', { class: 'muted' }, ` ${archetypeLabel(s.archetype)} · ${s.unit_count} 台设备`))));
}

function alarmsBody(res) {
  const list = res?.alarms ?? [];
  if (list.length === 0) return [h('p', { class: 'muted' }, '当前没有报警')];
  return [
    h('ul', { class: 'link-list overview-alarms' }, list.slice(0, 20).map((a) => h('li', { 'data-alarm': a.id },
      h('span', { class: `badge sev sev-${a.severity}` }, SEVERITY_LABELS[a.severity] ?? a.severity), ` ${a.rule_name}：${a.message}`))),
    h('a', { href: '/alarms', 'data-link': '' }, list.length > 20 ? `查看全部 ${list.length} 条报警` : '查看报警'),
  ];
}

export function renderOverview(main) {
  let alive = true;
  let timer = 0;
  let lastGood = null;
  const shown = new Map(); // area -> text of the data it shows
  const health = h('div', {}, h('p', { class: 'muted' }, '加载中…'));
  const screens = h('div', {}, h('p', { class: 'muted' }, '加载中…'));
  const alarms = h('div', {}, h('p', { class: 'muted' }, '加载中…'));
  const banner = h('div', { class: 'stale-banner', role: 'alert', hidden: true });
  const pageEl = h('div', { class: 'overview-page', 'data-stale': 'false' },
    banner,
    zoneNotice(),
    h('div', { class: 'cards' },
      h('section', { class: 'card', 'data-card': 'health' }, health),
      h('section', { class: 'card', 'data-card': 'screens' }, h('h2', {}, '监控画面'), screens),
      h('section', { class: 'card', 'data-card': 'alarms' }, h('h2', {}, '实时报警'), alarms)));
  main.append(pageEl);

  // An area is drawn again only when what it shows has changed.
  function draw(el, key, data, build) {
    const textOf = JSON.stringify(data);
    if (shown.get(key) === textOf) return;
    shown.set(key, textOf);
    const nodes = build(data);
    el.replaceChildren(...(Array.isArray(nodes) ? nodes : [nodes]));
  }

  // The uptime moves every poll; the rest of the card only when it changes.
  const healthKey = (hl) => ({ ...hl, uptime_sec: Math.floor(hl.uptime_sec / 60) });

  function setStale(err) {
    pageEl.dataset.stale = String(!!err);
    banner.hidden = !err;
    if (err) banner.textContent = lastGood ? staleText(lastGood, err.message) : err.message;
  }

  async function poll() {
    const answers = await Promise.allSettled([get('/api/health'), get('/api/screens'), get('/api/alarms/active')]);
    if (!alive) return;
    const [hl, sc, al] = answers;
    for (const [el, answer, key, build] of [[health, hl, 'health', healthBody], [screens, sc, 'screens', screensBody], [alarms, al, 'alarms', alarmsBody]]) {
      if (answer.status === 'fulfilled') {
        draw(el, key, key === 'health' ? healthKey(answer.value) : answer.value, key === 'health' ? () => build(answer.value) : build);
      } else if (!shown.has(key)) {
        // Before the first answer the area says why it stays empty.
        el.replaceChildren(orNotBuilt(answer.reason));
      }
    }
    // The server is gone when its health does not answer; an area that is
    // not built in this version is no failure of the server.
    if (hl.status === 'fulfilled') {
      lastGood = new Date();
      setStale(null);
    } else {
      setStale(hl.reason);
    }
  }

  const schedule = () => {
    clearTimeout(timer);
    timer = setTimeout(async () => {
      if (!alive) return;
      if (!document.hidden) await poll();
      if (alive) schedule();
    }, POLL_MS);
  };
  const onVisible = () => {
    if (document.hidden || !alive) return;
    poll();
    schedule();
  };
  document.addEventListener('visibilitychange', onVisible);
  poll().then(() => alive && schedule());
  return () => {
    alive = false;
    clearTimeout(timer);
    document.removeEventListener('visibilitychange', onVisible);
  };
}
