// The OEE page: the report of a date, shift and screen (overview figures,
// one row per equipment, the seven-day trend, the newest state segments)
// and the OEE settings: shifts, retention, the equipment with their signal
// tags, and the seeding of equipment from the screens.
import { Chart, LineController, LineElement, PointElement, LinearScale, CategoryScale, Legend, Tooltip } from 'chart.js';
import { get, post, put } from '../shell/api.js';
import { h, errorBox } from '../shell/dom.js';
import { dialog, failure, note, field, input, select, checkbox, table, text, yesNo } from './kit.js';

Chart.register(LineController, LineElement, PointElement, LinearScale, CategoryScale, Legend, Tooltip);

const ALL = 'all';
export const STATUS_LABELS = {
  run: '运行', stop: '停机', alarm: '报警', standby: '待机', changeover: '换型', maint: '维护', offline: '离线',
};
// The signal fields of an equipment with their labels.
export const SIGNALS = [
  ['run_tag', '运行信号点'], ['stop_tag', '停机信号点'], ['alarm_tag', '报警信号点'], ['output_tag', '产量计数器点'], ['reject_tag', '不良数点'],
];
const PLAN_NUMBERS = [
  ['ideal_cycle_sec', '理论节拍', '秒/件，> 0'],
  ['planned_run_min', '单班计划运行', '分钟，0–1440'],
  ['planned_output', '计划产量', '件/班，≥ 0'],
];
const TREND_LINES = [
  ['oee', 'OEE', '#38bdf8'], ['availability', '时间稼动率', '#a3e635'], ['performance', '性能稼动率', '#fbbf24'], ['quality_rate', '良品率', '#f472b6'],
];
const NEW_EQUIPMENT = { id: '', screen_id: '', unit_id: '', device_name: '', enabled: true, ideal_cycle_sec: 12, planned_run_min: 660, planned_output: 2000 };

const finite = (v) => typeof v === 'number' && Number.isFinite(v);
export const percent = (v) => (finite(v) ? `${(v * 100).toFixed(1)}%` : '—');
const amount = (v) => (finite(v) ? String(Math.round(v * 100) / 100) : '—');
export function duration(sec) {
  if (!finite(sec)) return '—';
  const s = Math.max(0, Math.round(sec));
  const pad = (n) => String(n).padStart(2, '0');
  return `${Math.floor(s / 3600)}:${pad(Math.floor((s % 3600) / 60))}:${pad(s % 60)}`;
}
const statusLabel = (w) => STATUS_LABELS[w] ?? text(w);
const statusBadge = (w) => h('span', { class: `badge st-${w}`, 'data-status': w }, statusLabel(w));

function card(title, key, ...children) {
  return h('section', { class: 'card', 'data-card': key }, h('div', { class: 'card-head' }, h('h2', {}, title)), ...children);
}

function stat(label, value, key) {
  return h('div', { class: 'stat', 'data-stat': key }, h('span', { class: 'stat-value' }, value), h('span', { class: 'stat-label' }, label));
}

// The screen choices of a summary: every screen with its count of enabled
// equipment, a deleted one marked as such by its title.
export function screenOptions(summary) {
  return [[ALL, '全部画面'], ...(summary.screens ?? []).map((s) => [s.id, `${s.title}（${s.equipment_count} 台）`])];
}

export function shiftOptions(summary) {
  return [[ALL, '全天汇总'], ...(summary.shifts ?? []).map((s) => [s.id, `${s.name}（${s.start_time}–${s.end_time}）`])];
}

function overviewStats(o) {
  return h('div', { class: 'stats' },
    stat('统计设备', String(o.equipment_count), 'equipment_count'),
    stat('正在运行', String(o.running_now), 'running_now'),
    stat('正在报警', String(o.alarm_now), 'alarm_now'),
    stat('OEE', percent(o.oee), 'oee'),
    stat('时间稼动率', percent(o.availability), 'availability'),
    stat('性能稼动率', percent(o.performance), 'performance'),
    stat('良品率', percent(o.quality_rate), 'quality_rate'),
    stat('计划达成率', percent(o.achievement_rate), 'achievement_rate'),
    stat('运行时长', duration(o.total_run_sec), 'total_run_sec'),
    stat('停机时长', duration(o.total_stop_sec), 'total_stop_sec'),
    stat('报警时长', duration(o.total_alarm_sec), 'total_alarm_sec'),
    stat('产量 / 计划', `${amount(o.total_output)} / ${amount(o.total_planned_output)}`, 'output'));
}

function equipmentTable(list) {
  if (!list.length) return h('p', { class: 'muted' }, '没有统计中的设备：请在下方配置设备，或从画面生成');
  return table(list, [
    ['设备', (r) => h('span', {}, r.device_name || r.unit_id, h('span', { class: 'muted' }, ` ${r.equipment_id}`))],
    ['当前状态', (r) => statusBadge(r.current_status)],
    ...Object.keys(STATUS_LABELS).map((w) => [STATUS_LABELS[w], (r) => duration(r[`${w}_sec`])]),
    ['报警次数', (r) => String(r.alarm_count)],
    ['产量', (r) => (r.has_output_counter ? `${amount(r.actual_output)}（不良 ${amount(r.reject_output)}）` : '未配置计数器')],
    ['时间稼动率', (r) => percent(r.availability)],
    ['性能稼动率', (r) => percent(r.performance)],
    ['良品率', (r) => percent(r.quality_rate)],
    ['OEE', (r) => h('strong', {}, percent(r.oee))],
    ['达成率', (r) => percent(r.achievement_rate)],
  ], { rowAttrs: (r) => ({ 'data-equipment': r.equipment_id }) });
}

function segmentTable(list) {
  if (!list.length) return h('p', { class: 'muted' }, '所选范围内还没有状态记录');
  return table(list, [
    ['设备', (s) => s.device_name || s.equipment_id],
    ['状态', (s) => statusBadge(s.status)],
    ['开始', (s) => s.start_time],
    ['结束', (s) => s.end_time],
    ['时长', (s) => duration(s.duration_sec)],
    ['班次', (s) => `${s.shift_date} ${s.shift_name}`],
  ], { rowAttrs: (s) => ({ 'data-segment': s.equipment_id }) });
}

// The Chart.js data of a seven-day trend: one line per ratio, in percent.
// The days of `empty` (dates) have no sample at all: they are gaps, not the
// zero figures of their points.
export function trendData(points, empty = new Set()) {
  return {
    labels: points.map((p) => p.date.slice(5)),
    datasets: TREND_LINES.map(([key, label, color]) => ({
      label, key, data: points.map((p) => (!empty.has(p.date) && finite(p[key]) ? Math.round(p[key] * 1000) / 10 : null)),
      borderColor: color, backgroundColor: color, borderWidth: 2, pointRadius: 3, spanGaps: false, tension: 0.2,
    })),
  };
}

// Whether a summary saw anything of its day: a state segment, seconds in a
// status, output or an alarm of any equipment.
export function hasSamples(summary) {
  return (summary.recent_segments ?? []).length > 0 || (summary.equipments ?? []).some((e) =>
    e.total_sec > 0 || e.actual_output > 0 || e.reject_output > 0 || e.alarm_count > 0);
}

// A trend point whose figures could all come from a day without samples.
const quietPoint = (p) => !(p.run_hours > 0) && !(p.alarm_hours > 0) && !(p.actual_output > 0);

// The trend days of `summary` without any sample. A point does not tell a
// day without samples from a day of standstill, the summary of that day
// does: it is asked for the quiet days only (`read(date)` gives it).
export async function emptyDays(summary, read) {
  const quiet = summary.daily_trend.filter(quietPoint).map((p) => p.date);
  const checks = await Promise.all(quiet.map(async (date) => {
    if (date === summary.date) return !hasSamples(summary);
    try {
      return !hasSamples(await read(date));
    } catch {
      return false; // not known: drawn as the point says
    }
  }));
  return new Set(quiet.filter((_, i) => checks[i]));
}

function trendCard() {
  const canvas = h('canvas', { 'aria-label': '近 7 天趋势' });
  const box = h('div', { class: 'oee-chart', 'data-points': '0' }, canvas);
  const totals = h('div', { class: 'oee-trend-totals' });
  let chart = null;
  function draw(points, empty) {
    const data = trendData(points, empty);
    box.dataset.points = String(points.length);
    box.dataset.gaps = points.filter((p) => empty.has(p.date)).map((p) => p.date).join(',');
    box.dataset.dates = points.map((p) => p.date).join(',');
    const options = {
      animation: false, responsive: true, maintainAspectRatio: false,
      scales: { y: { min: 0, suggestedMax: 100, ticks: { callback: (v) => `${v}%` }, grid: { color: '#33415566' } }, x: { grid: { color: '#33415566' } } },
      plugins: { tooltip: { callbacks: { label: (c) => `${c.dataset.label} ${c.parsed.y === null ? '—' : `${c.parsed.y}%`}` } } },
    };
    if (chart) {
      chart.data = data;
      chart.options = options;
      chart.update();
    } else {
      chart = new Chart(canvas, { type: 'line', data, options });
    }
    const figure = (key) => (p) => (empty.has(p.date) ? '—' : amount(p[key]));
    totals.replaceChildren(table(points, [
      ['日期', (p) => p.date],
      ['运行 h', figure('run_hours')],
      ['报警 h', figure('alarm_hours')],
      ['产量', figure('actual_output')],
      ['计划', (p) => amount(p.planned_output)],
    ], { rowAttrs: (p) => (empty.has(p.date) ? { 'data-empty-day': '' } : {}) }));
  }
  const el = card('近 7 天趋势', 'trend', box, totals);
  return { el, draw, destroy: () => chart?.destroy() };
}

// A tag picker: no tag, or one of the tag table; a name the table lacks
// stays choosable, so that saving shows the refusal.
function tagPicker(name, value, tags) {
  const options = [['', '（不配置）'], ...tags.map((t) => [t.name, t.desc ? `${t.name} · ${t.desc}` : t.name])];
  if (value && !tags.some((t) => t.name === value)) options.push([value, `${value}（不在点表中）`]);
  return select(name, options, value ?? '');
}

function equipmentDialog(eq, { tags, screens, save }) {
  const creating = !eq;
  const e = { ...NEW_EQUIPMENT, ...(eq ?? {}) };
  const d = dialog(creating ? '添加设备' : `编辑设备：${e.device_name || e.id}`, { wide: true });
  const listId = 'oee-screen-ids';
  const screenIn = input('screen_id', e.screen_id, { list: listId });
  const fields = [
    field('画面 ID', screenIn),
    h('datalist', { id: listId }, screens.map((s) => h('option', { value: s.id }, s.title))),
    field('设备 ID', input('unit_id', e.unit_id)),
    field('设备名称', input('device_name', e.device_name, { maxlength: 80 })),
    field('纳入统计', checkbox('enabled', e.enabled)),
    ...SIGNALS.map(([key, label]) => field(label, tagPicker(key, e[key], tags))),
    ...PLAN_NUMBERS.map(([key, label, hint]) => field(label, input(key, String(e[key]), { type: 'number', step: 'any' }), hint)),
  ];
  const result = h('div', { class: 'card-result' });
  d.body.append(h('div', { class: 'form-grid' }, ...fields), result);
  const val = (name) => d.body.querySelector(`[name="${name}"]`);

  function value() {
    const v = { id: e.id, screen_id: val('screen_id').value, unit_id: val('unit_id').value, device_name: val('device_name').value, enabled: val('enabled').checked };
    for (const [key] of SIGNALS) if (val(key).value) v[key] = val(key).value;
    for (const [key] of PLAN_NUMBERS) v[key] = Number(val(key).value);
    return v;
  }

  async function submit() {
    const v = value();
    const bad = PLAN_NUMBERS.find(([key]) => String(val(key).value).trim() === '' || !Number.isFinite(v[key]));
    if (bad) {
      result.replaceChildren(failure({ message: `${bad[1]}需为数字` }));
      return;
    }
    result.replaceChildren(h('span', { class: 'muted' }, '保存中…'));
    try {
      await save(v);
      d.close();
    } catch (err) {
      result.replaceChildren(failure(err));
    }
  }
  d.foot.append(
    h('button', { class: 'btn', onclick: () => d.close() }, '取消'),
    h('button', { class: 'btn primary', 'data-action': 'save-equipment', onclick: submit }, '保存'));
  return d;
}

function shiftRow(s) {
  return h('tr', { 'data-shift-row': '' },
    h('td', {}, input('shift_id', s.id, { maxlength: 40, size: 8 })),
    h('td', {}, input('shift_name', s.name, { maxlength: 40, size: 10 })),
    h('td', {}, input('start_time', s.start_time, { placeholder: 'HH:MM', size: 6 })),
    h('td', {}, input('end_time', s.end_time, { placeholder: 'HH:MM', size: 6 })),
    h('td', {}, h('button', { class: 'btn danger', 'data-action': 'remove-shift', onclick: (ev) => ev.target.closest('tr').remove() }, '删除')));
}

// The settings: shifts and retention saved together, each equipment saved
// from its dialog; every change replaces the whole settings document.
function configCard(changed) {
  const shiftsBody = h('tbody', {});
  const retention = input('retention_days', '180', { type: 'number', min: 7, max: 3650, step: 1 });
  const shiftResult = h('div', { class: 'card-result', 'data-result': 'shifts' });
  const equipBody = h('div', {}, h('p', { class: 'muted' }, '加载中…'));
  const equipResult = h('div', { class: 'card-result', 'data-result': 'equipments' });
  let view = null;
  let screens = [];

  async function replace(config) {
    const saved = await put('/api/oee/config', config);
    view = { ...view, config: saved };
    changed();
    return saved;
  }

  function shiftsValue() {
    return [...shiftsBody.querySelectorAll('tr[data-shift-row]')].map((tr) => ({
      id: tr.querySelector('[name="shift_id"]').value,
      name: tr.querySelector('[name="shift_name"]').value,
      start_time: tr.querySelector('[name="start_time"]').value,
      end_time: tr.querySelector('[name="end_time"]').value,
    }));
  }

  async function saveShifts() {
    const days = Number(retention.value);
    if (!Number.isInteger(days) || days < 0) {
      shiftResult.replaceChildren(failure({ message: '保留天数需为非负整数' }));
      return;
    }
    shiftResult.replaceChildren(h('span', { class: 'muted' }, '保存中…'));
    try {
      const saved = await replace({ ...view.config, shifts: shiftsValue(), retention_days: days });
      show(view);
      shiftResult.replaceChildren(note(`已保存 ${saved.shifts.length} 个班次，保留 ${saved.retention_days} 天，下一采集周期起生效`));
    } catch (err) {
      shiftResult.replaceChildren(failure(err));
    }
  }

  function editEquipment(index) {
    const list = view.config.equipments;
    equipmentDialog(index === null ? null : list[index], {
      tags: view.tags, screens,
      save: async (eq) => {
        const next = index === null ? [...list, eq] : list.map((x, i) => (i === index ? eq : x));
        const saved = await replace({ ...view.config, equipments: next });
        show(view);
        const shown = saved.equipments[index ?? next.length - 1];
        equipResult.replaceChildren(note(`已保存设备「${shown.device_name || shown.id}」（${shown.id}）`));
      },
    });
  }

  async function removeEquipment(index) {
    const gone = view.config.equipments[index];
    try {
      await replace({ ...view.config, equipments: view.config.equipments.filter((_, i) => i !== index) });
      show(view);
      equipResult.replaceChildren(note(`已移除设备「${gone.device_name || gone.id}」`));
    } catch (err) {
      equipResult.replaceChildren(failure(err));
    }
  }

  async function seed() {
    equipResult.replaceChildren(h('span', { class: 'muted' }, '生成中…'));
    try {
      const r = await post('/api/oee/seed');
      equipResult.replaceChildren(note(`已从画面新增 ${r.added} 台设备，共 ${r.total} 台`));
      changed({ reloadConfig: true });
    } catch (err) {
      equipResult.replaceChildren(failure(err));
    }
  }

  function showEquipments(list) {
    const tagName = (v) => v ?? '—';
    equipBody.replaceChildren(list.length
      ? table(list.map((eq, i) => ({ eq, i })), [
        ['设备', ({ eq }) => h('span', {}, eq.device_name || '—', h('span', { class: 'muted' }, ` ${eq.id}`))],
        ['统计', ({ eq }) => yesNo(eq.enabled)],
        ...SIGNALS.map(([key, label]) => [label.replace('点', ''), ({ eq }) => tagName(eq[key])]),
        ['节拍 / 计划', ({ eq }) => `${eq.ideal_cycle_sec} 秒 · ${eq.planned_run_min} 分 · ${eq.planned_output} 件`],
        ['', ({ i }) => h('span', { class: 'row-actions' },
          h('button', { class: 'btn', 'data-action': 'edit-equipment', onclick: () => editEquipment(i) }, '编辑'),
          h('button', { class: 'btn danger', 'data-action': 'remove-equipment', onclick: () => removeEquipment(i) }, '移除'))],
      ], { rowAttrs: ({ eq }) => ({ 'data-config-equipment': eq.id }) })
      : h('p', { class: 'muted' }, '尚未配置设备'));
  }

  function show(v) {
    view = v;
    shiftsBody.replaceChildren(...v.config.shifts.map(shiftRow));
    retention.value = String(v.config.retention_days);
    showEquipments(v.config.equipments);
  }

  const el = card('统计配置', 'config',
    h('h3', {}, '班次'),
    h('table', { class: 'data-table oee-shifts' },
      h('thead', {}, h('tr', {}, ['班次 ID', '名称', '开始', '结束', ''].map((c) => h('th', {}, c)))), shiftsBody),
    h('div', { class: 'toolbar' },
      h('button', { class: 'btn', 'data-action': 'add-shift', onclick: () => shiftsBody.append(shiftRow({ id: '', name: '', start_time: '', end_time: '' })) }, '添加班次'),
      field('状态记录保留天数', retention, '天，7–3650'),
      h('button', { class: 'btn primary', 'data-action': 'save-shifts', onclick: saveShifts }, '保存班次')),
    shiftResult,
    h('h3', {}, '统计设备'),
    h('div', { class: 'toolbar' },
      h('button', { class: 'btn primary', 'data-action': 'new-equipment', onclick: () => editEquipment(null) }, '添加设备'),
      h('button', { class: 'btn', 'data-action': 'seed', onclick: seed }, '从画面生成设备')),
    equipBody, equipResult);
  el.dataset.endpoint = '/api/oee/config';
  return {
    el, show,
    setScreens: (s) => (screens = s),
    fail: (err) => equipBody.replaceChildren(errorBox(err)),
  };
}

export function renderOee(main) {
  let alive = true;
  let seq = 0;
  const configNote = h('div', { class: 'config-note' });
  const date = input('date', '', { type: 'date' });
  const shift = select('shift_id', [[ALL, '全天汇总']], ALL);
  const screen = select('screen_id', [[ALL, '全部画面']], ALL);
  const status = h('div', { class: 'card-result' });
  const overview = h('div', { class: 'card-body' }, h('p', { class: 'muted' }, '加载中…'));
  const equipments = h('div', { class: 'card-body' });
  const segments = h('div', { class: 'card-body' });
  const trend = trendCard();
  const config = configCard(({ reloadConfig = false } = {}) => {
    loadSummary();
    if (reloadConfig) loadConfig();
  });

  function fillSelect(el, options, value) {
    el.replaceChildren(...options.map(([v, label]) => h('option', { value: v }, label)));
    el.value = options.some(([v]) => v === value) ? value : ALL;
  }

  function query(day = date.value) {
    const q = new URLSearchParams();
    if (day) q.set('date', day);
    q.set('shift_id', shift.value);
    q.set('screen_id', screen.value);
    return q;
  }

  async function loadSummary() {
    const n = ++seq;
    status.replaceChildren(h('span', { class: 'muted' }, '查询中…'));
    try {
      const s = await get(`/api/oee/summary?${query()}`);
      if (!alive || n !== seq) return;
      const empty = await emptyDays(s, (day) => get(`/api/oee/summary?${query(day)}`));
      if (!alive || n !== seq) return;
      configNote.replaceChildren(...(s.config_error ? [note(`设备统计配置读取失败，沿用上一次配置：${s.config_error}`, 'warn')] : []));
      date.value = s.date;
      fillSelect(shift, shiftOptions(s), s.shift_id);
      fillSelect(screen, screenOptions(s), s.screen_id);
      for (const [i, sc] of [null, ...(s.screens ?? [])].entries()) {
        if (sc && sc.title.endsWith(' · 画面已删除')) screen.options[i].dataset.deleted = '';
      }
      config.setScreens(s.screens ?? []);
      overview.replaceChildren(overviewStats(s.overview));
      equipments.replaceChildren(equipmentTable(s.equipments));
      segments.replaceChildren(segmentTable(s.recent_segments));
      trend.draw(s.daily_trend, empty);
      status.replaceChildren(h('span', { class: 'muted', 'data-range': '' }, `${s.date} · ${s.shift_name} · ${s.screen_id === ALL ? '全部画面' : s.screen_id}`));
    } catch (err) {
      if (!alive || n !== seq) return;
      status.replaceChildren(failure(err));
      overview.replaceChildren(h('p', { class: 'muted' }, '—'));
    }
  }

  async function loadConfig() {
    try {
      const v = await get('/api/oee/config');
      if (alive) config.show(v);
    } catch (err) {
      if (alive) config.fail(err);
    }
  }

  for (const el of [date, shift, screen]) el.addEventListener('change', loadSummary);
  const filters = card('统计范围', 'filters',
    h('div', { class: 'toolbar' },
      field('日期', date), field('班次', shift), field('画面', screen),
      h('button', { class: 'btn', 'data-action': 'refresh', onclick: loadSummary }, '刷新')),
    status);
  filters.dataset.endpoint = '/api/oee/summary';
  main.append(configNote, filters,
    card('设备总览', 'overview', overview),
    card('设备明细', 'equipments', equipments),
    h('div', { class: 'oee-grid' }, trend.el, card('最近状态段', 'segments', segments)),
    config.el);
  loadSummary();
  loadConfig();
  return () => {
    alive = false;
    trend.destroy();
  };
}
