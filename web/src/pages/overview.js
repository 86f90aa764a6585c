// Overview of the project: server state, screens and active alarms.
import { get } from '../shell/api.js';
import { h } from '../shell/dom.js';
import { archetypeLabel } from './routes.js';
import { wordLabel, orNotBuilt } from './kit.js';
import { SEVERITY_LABELS } from './alarmForms.js';

function stat(label, value) {
  return h('div', { class: 'stat' }, h('span', { class: 'stat-value' }, String(value)), h('span', { class: 'stat-label' }, label));
}

export function renderOverview(main) {
  let alive = true;
  const health = h('section', { class: 'card' }, h('p', { class: 'muted' }, '加载中…'));
  const screens = h('section', { class: 'card' }, h('h2', {}, '监控画面'));
  const alarms = h('section', { class: 'card' }, h('h2', {}, '实时报警'));
  main.append(h('div', { class: 'cards' }, health, screens, alarms));

  get('/api/health').then((hl) => {
    if (!alive) return;
    health.replaceChildren(
      h('h2', {}, `${hl.name} ${hl.version}`),
      h('div', { class: 'stats' },
        stat('画面', hl.screen_count),
        stat('实时报警', hl.active_alarm_count),
        stat('数据源', wordLabel('source', hl.datasource_mode)),
        stat('运行时长', `${Math.floor(hl.uptime_sec / 60)} 分钟`)),
      h('p', { class: 'muted' }, `${hl.read_only ? '只读运行，不向现场设备写入' : ''} · ${hl.platform} · PID ${hl.pid} · ${hl.data_dir}`));
  }, (err) => alive && health.replaceChildren(orNotBuilt(err)));

  get('/api/screens').then((res) => {
    if (!alive) return;
    screens.append(res.screens.length === 0
      ? h('p', { class: 'muted' }, '工程中还没有画面')
      : h('ul', { class: 'link-list' }, res.screens.map((s) =>
          h('li', {}, h('a', { href: `/screens/${encodeURIComponent(s.id)}`, 'data-link': '' }, s.title || s.id),
            h('span', { class: 'muted' }, ` ${archetypeLabel(s.archetype)} · ${s.unit_count} 台设备`)))));
  }, (err) => alive && screens.append(orNotBuilt(err)));

  get('/api/alarms/active').then((res) => {
    if (!alive) return;
    const list = res?.alarms ?? [];
    if (list.length === 0) return alarms.append(h('p', { class: 'muted' }, '当前没有报警'));
    alarms.append(
      h('ul', { class: 'link-list overview-alarms' }, list.slice(0, 20).map((a) => h('li', { 'data-alarm': a.id },
        h('span', { class: `badge sev sev-${a.severity}` }, SEVERITY_LABELS[a.severity] ?? a.severity), ` ${a.rule_name}：${a.message}`))),
      h('a', { href: '/alarms', 'data-link': '' }, list.length > 20 ? `查看全部 ${list.length} 条报警` : '查看报警'));
  }, (err) => alive && alarms.append(orNotBuilt(err)));
  return () => (alive = false);
}
