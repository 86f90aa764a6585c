// The history page: a trend of archived tags over a chosen window, with the
// min/max bands of downsampled series, the limit lines and the statistics;
// the CSV download; the archive groups with their editor; the storage
// figures and the purge.
import { Chart, LineController, LineElement, PointElement, LinearScale, Legend, Tooltip, Filler } from 'chart.js';
import { get, post, put, del } from '../shell/api.js';
import { h, errorBox } from '../shell/dom.js';
import { dialog, failure, note, field, input, select, checkbox, table, text, yesNo, QUALITY_LABELS, bytesText, timeText } from './kit.js';
import { TagPicker } from './tagPicker.js';

Chart.register(LineController, LineElement, PointElement, LinearScale, Legend, Tooltip, Filler);

const COLORS = ['#38bdf8', '#f472b6', '#a3e635', '#fbbf24', '#c084fc', '#34d399', '#fb923c', '#60a5fa'];
const HOUR = 3600 * 1000;
const WINDOWS = [['1', '最近 1 小时'], ['8', '最近 8 小时'], ['24', '最近 24 小时'], ['72', '最近 3 天'], ['168', '最近 7 天']];
const EXPORT_POINTS = '2000';
const MODE_WORDS = [['on_change', '变化记录'], ['periodic', '定时记录']];
// The numeric fields of a group: key, the field's word, its hint.
const GROUP_NUMBERS = [
  ['interval_sec', '定时记录间隔', '秒，1–86400（定时记录）'],
  ['deadband', '变化死区', '≥ 0，变量自身单位（变化记录）'],
  ['min_interval_sec', '最小记录间隔', '秒，0–3600（变化记录）'],
  ['heartbeat_sec', '心跳最大间隔', '秒，5–86400（变化记录）'],
  ['retention_days', '历史保留天数', '天，1–3650'],
];
const NEW_GROUP = {
  id: '', name: '', enabled: true, mode: 'on_change', interval_sec: 60, deadband: 0.1, min_interval_sec: 5, heartbeat_sec: 300, retention_days: 90, tags: [],
};

// An axis label: the hour and minute of the server's local time, with the
// month and day when the window spans days.
const timeLabel = (ms, withDate) => timeText(ms).slice(withDate ? 5 : 11, 16);

// The default curves: the first DEFAULT_CURVES archived tags that hold
// samples in the window, looked for PROBE_TAGS at a time over at most
// PROBE_ROUNDS queries.
const DEFAULT_CURVES = 3;
const PROBE_TAGS = 20;
const PROBE_ROUNDS = 10;

// The archived names in the order the server walks them for its own
// defaults: groups by id, each group's tags in order, each name once.
export function archivedNames(groups, numeric) {
  const names = [];
  const seen = new Set();
  for (const g of [...groups].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))) {
    for (const n of g.tags) {
      if (seen.has(n) || !numeric.has(n)) continue;
      seen.add(n);
      names.push(n);
    }
  }
  return names;
}
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const fixed = (v) => (num(v) === null ? '—' : String(Math.round(v * 10000) / 10000));

function card(title, key, ...children) {
  return h('section', { class: 'card', 'data-card': key }, h('div', { class: 'card-head' }, h('h2', {}, title)), ...children);
}

// The Chart.js data sets of an answer: per series its line (with the
// boundary point drawn as a ring), the band between bucket minimum and
// maximum when downsampled, and its lo/hi limit lines across the window.
export function chartDatasets(answer) {
  const sets = [];
  (answer.series ?? []).forEach((s, i) => {
    const color = COLORS[i % COLORS.length];
    const line = s.points.map((p) => ({ x: p.ts_ms, y: num(p.value), boundary: p.is_boundary }));
    if (s.downsampled) {
      const band = (key) => s.points.map((p) => ({ x: p.ts_ms, y: num(p[key]) }));
      sets.push({ label: `${s.label} 最小`, role: 'band', data: band('min'), borderWidth: 0, pointRadius: 0, fill: false, backgroundColor: `${color}33` });
      sets.push({ label: `${s.label} 最大`, role: 'band', data: band('max'), borderWidth: 0, pointRadius: 0, fill: '-1', backgroundColor: `${color}33` });
    }
    sets.push({
      label: s.label, role: 'series', tag: s.tag, data: line, borderColor: color, backgroundColor: color, borderWidth: 2, spanGaps: true, tension: 0.2,
      pointRadius: line.map((p) => (p.boundary ? 4 : line.length <= 60 ? 2 : 0)),
      pointStyle: line.map((p) => (p.boundary ? 'rectRot' : 'circle')),
    });
    for (const [key, word] of [['lo', '下限'], ['hi', '上限']]) {
      if (num(s[key]) === null) continue;
      sets.push({
        label: `${s.label} ${word}`, role: 'limit', data: [{ x: answer.start_ms, y: s[key] }, { x: answer.end_ms, y: s[key] }],
        borderColor: color, borderDash: [6, 4], borderWidth: 1, pointRadius: 0,
      });
    }
  });
  return sets;
}

// `groupsOf()` is null until the configuration is read.
function trendCard(alive, tagsOf, groupsOf) {
  const picker = new TagPicker({ name: 'tag', empty: '没有可归档的数值变量', maxHeight: '300px', onChange: (names) => {
    chosen = names;
    run();
  } });
  const win = select('window', WINDOWS, '24');
  const canvas = h('canvas', { class: 'hist-canvas', 'aria-label': '历史曲线' });
  const box = h('div', { class: 'hist-chart', 'data-series': '0', 'data-points': '0' }, canvas);
  const status = h('div', { class: 'card-result' });
  // The tags to pick from are known once the configuration is read.
  const pickBox = h('div', { class: 'hist-pick-list' }, h('p', { class: 'muted' }, '加载中…'));
  const stats = h('div', { class: 'hist-stats' });
  let chart = null;
  let chosen = null; // null: the server's default tags
  let seq = 0;

  function params(tags = chosen) {
    const end = Date.now();
    const q = new URLSearchParams({ start_ms: String(end - Number(win.value) * HOUR), end_ms: String(end) });
    if (tags?.length) q.set('tags', tags.join(','));
    return q;
  }

  // The archived tags with samples in the window; null when none is found
  // (the server's defaults are shown then).
  async function withSamples() {
    const names = archivedNames(groupsOf() ?? [], new Set(tagsOf().map((t) => t.name)));
    const found = [];
    for (let i = 0; i < PROBE_ROUNDS && i * PROBE_TAGS < names.length && found.length < DEFAULT_CURVES; i++) {
      const q = params(names.slice(i * PROBE_TAGS, (i + 1) * PROBE_TAGS));
      q.set('max_points', '100');
      const answer = await get(`/api/history/query?${q}`);
      for (const s of answer.series) if (s.raw_count > 0 && found.length < DEFAULT_CURVES && !found.includes(s.tag)) found.push(s.tag);
    }
    return found.length ? found : null;
  }

  // The offered tags change with the configuration only; a query changes
  // at most which of them are chosen.
  let offered = null;
  function showPicker() {
    if (groupsOf() === null) return;
    if (!pickBox.contains(picker.el)) pickBox.replaceChildren(picker.el);
    const tags = tagsOf();
    if (tags !== offered) {
      offered = tags;
      picker.setTags(tags);
    }
    if (chosen !== null) picker.set(chosen);
  }

  function draw(answer) {
    const datasets = chartDatasets(answer);
    const series = datasets.filter((d) => d.role === 'series');
    box.dataset.series = String(series.length);
    box.dataset.points = String(series.reduce((n, d) => n + d.data.length, 0));
    box.dataset.datasets = String(datasets.length);
    const withDate = answer.end_ms - answer.start_ms > 24 * HOUR;
    const options = {
      animation: false, responsive: true, maintainAspectRatio: false, parsing: false, normalized: true,
      interaction: { intersect: false, mode: 'nearest', axis: 'x' },
      scales: {
        x: { type: 'linear', min: answer.start_ms, max: answer.end_ms, ticks: { maxTicksLimit: 8, callback: (v) => timeLabel(v, withDate) }, grid: { color: '#33415566' } },
        y: { grid: { color: '#33415566' } },
      },
      plugins: {
        legend: { labels: { filter: (item, data) => data.datasets[item.datasetIndex].role === 'series' } },
        tooltip: { filter: (item) => item.dataset.role === 'series', callbacks: { title: (items) => (items[0] ? timeText(items[0].parsed.x) : '') } },
      },
    };
    if (chart) {
      chart.data.datasets = datasets;
      chart.options = options;
      chart.update();
    } else {
      chart = new Chart(canvas, { type: 'line', data: { datasets }, options });
    }
    stats.replaceChildren(answer.series.length
      ? table(answer.series, [
        ['变量', (s) => h('span', {}, s.label, s.label !== s.tag ? h('span', { class: 'muted' }, ` ${s.tag}`) : null)],
        ['单位', (s) => text(s.unit)],
        ['最小', (s) => fixed(s.stats.min)],
        ['最大', (s) => fixed(s.stats.max)],
        ['平均', (s) => fixed(s.stats.avg)],
        ['最新', (s) => fixed(s.stats.latest)],
        ['良好率', (s) => `${(s.stats.good_ratio * 100).toFixed(1)}%`],
        ['样本数', (s) => String(s.raw_count)],
        ['抽样', (s) => (s.downsampled ? `是（${s.points.length} 点）` : '否')],
        ['末点质量', (s) => QUALITY_LABELS[s.points.at(-1)?.quality] ?? '—'],
      ], { rowAttrs: (s) => ({ 'data-series': s.tag }) })
      : h('p', { class: 'muted' }, '没有归档变量：请在下方归档组中添加变量'));
  }

  async function run() {
    const n = ++seq;
    status.replaceChildren(h('span', { class: 'muted' }, '查询中…'));
    try {
      const first = chosen === null ? await withSamples() : chosen;
      if (!alive() || n !== seq) return;
      const answer = await get(`/api/history/query?${params(first)}`);
      if (!alive() || n !== seq) return;
      if (chosen === null) chosen = answer.series.map((s) => s.tag);
      showPicker();
      draw(answer);
      status.replaceChildren(h('span', { class: 'muted' }, `${timeText(answer.start_ms)} 至 ${timeText(answer.end_ms)}`));
    } catch (err) {
      if (alive() && n === seq) status.replaceChildren(failure(err));
    }
  }

  function exportCsv() {
    const q = params();
    q.set('max_points', EXPORT_POINTS);
    window.open(`/api/history/export?${q}`, '_blank');
  }

  win.addEventListener('change', run);
  // The picker beside the chart (above it on narrow windows), its list
  // scrolling on its own: the chart stays in view however many tags there are.
  const el = card('历史趋势', 'trend',
    h('div', { class: 'toolbar' },
      field('时间范围', win),
      h('button', { class: 'btn', 'data-action': 'query', onclick: run }, '刷新'),
      h('button', { class: 'btn', 'data-action': 'export', onclick: exportCsv }, '导出 CSV')),
    h('div', { class: 'hist-body' }, h('div', { class: 'hist-pick' }, h('h3', {}, '曲线变量'), pickBox), h('div', { class: 'hist-view' }, status, box)),
    stats);
  el.dataset.endpoint = '/api/history/query';
  // Without the configuration the list of tags says why it is missing.
  const fail = (err) => pickBox.replaceChildren(errorBox(err));
  return { el, run, showPicker, fail, destroy: () => { chart?.destroy(); picker.dispose(); } };
}

// The group editor: every field of a group, the numeric tags to tick.
function groupDialog(group, tags, onSaved) {
  const creating = !group;
  const g = { ...NEW_GROUP, ...(group ?? {}) };
  const d = dialog(creating ? '新建归档组' : `编辑归档组：${g.name}`, { wide: true, onClose: () => picker.dispose() });
  const id = input('id', g.id, { placeholder: '留空自动生成', disabled: !creating });
  const name = input('name', g.name, { maxlength: 80 });
  const enabled = checkbox('enabled', g.enabled);
  const mode = select('mode', MODE_WORDS, g.mode);
  const numbers = GROUP_NUMBERS.map(([key, label, hint]) => [key, field(label, input(key, String(g[key]), { type: 'number', step: key === 'deadband' ? 'any' : 1 }), hint)]);
  // Tags of the group that the table no longer offers stay chosen and listed
  // first, so that saving shows the refusal.
  const picker = new TagPicker({ name: 'group_tag', empty: '点表中没有数值变量' });
  picker.setTags(tags.filter((t) => t.is_numeric));
  picker.set(g.tags);
  const result = h('div', { class: 'card-result' });
  d.body.append(
    h('div', { class: 'form-grid' }, field('ID', id), field('名称', name), field('启用', enabled), field('记录方式', mode), ...numbers.map(([, f]) => f)),
    h('h3', {}, '归档变量'),
    picker.el,
    result);

  function value() {
    const v = {
      id: id.value, name: name.value, enabled: enabled.checked, mode: mode.value,
      tags: picker.value(),
    };
    for (const [key] of GROUP_NUMBERS) v[key] = Number(d.body.querySelector(`[name="${key}"]`).value);
    return v;
  }

  async function save() {
    const v = value();
    const bad = GROUP_NUMBERS.find(([key]) => !Number.isFinite(v[key]) || (key !== 'deadband' && (!Number.isInteger(v[key]) || v[key] < 0)));
    if (bad) {
      result.replaceChildren(failure({ message: `${bad[1]}需为${bad[0] === 'deadband' ? '数字' : '非负整数'}` }));
      return;
    }
    result.replaceChildren(h('span', { class: 'muted' }, '保存中…'));
    try {
      const saved = creating ? await post('/api/history/groups', v) : await put(`/api/history/groups/${encodeURIComponent(g.id)}`, v);
      d.close();
      onSaved(saved);
    } catch (err) {
      result.replaceChildren(failure(err));
    }
  }
  d.foot.append(
    h('button', { class: 'btn', onclick: () => d.close() }, '取消'),
    h('button', { class: 'btn primary', 'data-action': 'save-group', onclick: save }, '保存'));
  return d;
}

// A group's tags: their count, and behind it the names, filtered by a word.
// The list is drawn only when opened.
export function groupTags(tags) {
  if (!tags.length) return '—';
  const list = h('ul', { class: 'group-tag-list' });
  const search = h('input', { type: 'search', name: 'group-tags-filter', class: 'picker-filter', placeholder: '筛选变量名' });
  const drawList = () => {
    const word = search.value.trim().toLowerCase();
    list.replaceChildren(...tags.filter((n) => !word || n.toLowerCase().includes(word)).map((n) => h('li', {}, h('code', {}, n))));
  };
  search.addEventListener('input', drawList);
  const box = h('details', { class: 'group-tags', 'data-tag-count': String(tags.length) },
    h('summary', {}, `${tags.length} 个变量`), search, list);
  box.addEventListener('toggle', () => box.open && drawList());
  return box;
}

const scrolling = (el) => h('div', { class: 'table-scroll' }, el);

function groupsCard(reload) {
  const body = h('div', { class: 'card-body' }, h('p', { class: 'muted' }, '加载中…'));
  const result = h('div', { class: 'card-result' });
  let tags = [];
  const el = card('归档组', 'groups',
    h('div', { class: 'toolbar' }, h('button', { class: 'btn primary', 'data-action': 'new-group', onclick: () => groupDialog(null, tags, done('已新建归档组')) }, '新建归档组')),
    body, result);
  function done(word) {
    return (g) => {
      result.replaceChildren(note(`${word}「${g.name}」（${g.id}），下一采集周期起生效`));
      reload();
    };
  }
  async function remove(g) {
    try {
      await del(`/api/history/groups/${encodeURIComponent(g.id)}`);
      done('已删除归档组')(g);
    } catch (err) {
      result.replaceChildren(failure(err));
    }
  }
  function show(config) {
    tags = config.tags;
    body.replaceChildren(config.groups.length
      ? scrolling(table(config.groups, [
        ['ID', (g) => g.id],
        ['名称', (g) => g.name],
        ['启用', (g) => yesNo(g.enabled)],
        ['记录方式', (g) => (g.mode === 'periodic' ? `定时 ${g.interval_sec} 秒` : `变化 死区 ${g.deadband} · 最小 ${g.min_interval_sec} 秒 · 心跳 ${g.heartbeat_sec} 秒`)],
        ['保留', (g) => `${g.retention_days} 天`],
        ['变量', (g) => groupTags(g.tags)],
        ['', (g) => h('span', { class: 'row-actions' },
          h('button', { class: 'btn', 'data-action': 'edit-group', onclick: () => groupDialog(g, tags, done('已保存归档组')) }, '编辑'),
          h('button', { class: 'btn danger', 'data-action': 'delete-group', onclick: () => remove(g) }, '删除'))],
      ], { rowAttrs: (g) => ({ 'data-group': g.id }) }))
      : h('p', { class: 'muted' }, '尚无归档组'));
  }
  const fail = (err) => body.replaceChildren(errorBox(err));
  return { el, show, fail };
}

function storageCard(reload) {
  const body = h('div', { class: 'card-body' }, h('p', { class: 'muted' }, '加载中…'));
  const result = h('div', { class: 'card-result' });
  async function purge() {
    result.replaceChildren(h('span', { class: 'muted' }, '清理中…'));
    try {
      const r = await post('/api/history/purge');
      result.replaceChildren(note(`已清理 ${r.removed_days} 个日文件`));
      showStorage(r.storage);
      reload();
    } catch (err) {
      result.replaceChildren(failure(err));
    }
  }
  function showStorage(s) {
    body.replaceChildren(h('dl', { class: 'kv', 'data-storage': '' },
      h('dt', {}, '日文件'), h('dd', { 'data-key': 'day_files' }, String(s.day_files)),
      h('dt', {}, '占用空间'), h('dd', { 'data-key': 'total_bytes' }, bytesText(s.total_bytes)),
      h('dt', {}, '样本行数'), h('dd', { 'data-key': 'total_rows' }, String(s.total_rows)),
      h('dt', {}, '最早日期'), h('dd', {}, text(s.earliest_day)),
      h('dt', {}, '最新日期'), h('dd', {}, text(s.latest_day)),
      h('dt', {}, '生效保留天数'), h('dd', { 'data-key': 'retention_days' }, `${s.retention_days} 天`)));
  }
  const el = card('归档存储', 'storage',
    h('div', { class: 'toolbar' }, h('button', { class: 'btn', 'data-action': 'purge', onclick: purge }, '按保留天数清理')),
    body, result);
  // The groups card shows the failure of the configuration; this one stays quiet.
  return { el, showStorage, fail: () => body.replaceChildren(h('p', { class: 'muted' }, '—')) };
}

export function renderHistory(main) {
  let alive = true;
  let config = null;
  const configNote = h('div', { class: 'config-note' });
  const trend = trendCard(() => alive, () => (config?.tags ?? []).filter((t) => t.is_numeric), () => config?.groups ?? null);
  const groups = groupsCard(() => load());
  const storage = storageCard(() => load());
  const configArea = h('div', { class: 'hist-config', 'data-endpoint': '/api/history/config' }, groups.el, storage.el);

  async function load() {
    try {
      const c = await get('/api/history/config');
      if (!alive) return;
      config = c;
      configNote.replaceChildren(...(c.config_error ? [note(c.config_error, 'warn')] : []));
      groups.show(c);
      storage.showStorage(c.storage);
      trend.showPicker();
    } catch (err) {
      if (!alive) return;
      groups.fail(err);
      storage.fail(err);
      trend.fail(err);
    }
  }

  main.append(configNote, h('div', { class: 'hist-trend' }, trend.el), configArea);
  load().then(() => alive && trend.run());
  return () => {
    alive = false;
    trend.destroy();
  };
}
