// Side panels of a screen: the selected unit, KPI tiles, trend, table,
// batch steps, CCP checks and the frame's alarms.
import { h, formatValue } from '../shell/dom.js';
import { statusLook, pointsOf } from './svg.js';
import { pointText } from './live.js';
import { TrendChart } from './trendChart.js';

const isGood = (fp) => fp && fp.quality === 'good' && fp.value !== null;

// The binding cell of a point: its tag with 解除绑定, or 绑定变量.
function bindCell(p, binding) {
  if (!binding) return null;
  const tag = typeof p.tag === 'string' ? p.tag.trim() : '';
  if (!tag) return h('td', { class: 'pt-bind' }, h('button', { class: 'btn btn-sm', 'data-action': 'bind-point', onclick: () => binding.bind(p) }, '绑定变量'));
  return h('td', { class: 'pt-bind' }, h('code', { class: 'pt-tag', title: tag }, tag), ' ',
    h('button', { class: 'btn btn-sm', 'data-action': 'unbind-point', onclick: () => binding.unbind(p) }, '解除绑定'));
}

function unitPanel(unit, frame, binding) {
  if (!unit) return null;
  const fu = frame?.units?.[unit.id];
  const look = statusLook(fu?.status ?? unit.status);
  return h('section', { class: 'panel', 'data-panel': 'unit' },
    h('h3', {}, unit.name ?? unit.id),
    h('p', { class: 'unit-state' },
      h('span', { class: 'status-dot', style: `background:${look.color}` }), look.label,
      fu?.has_alarm ? h('span', { class: 'badge badge-alarm' }, '报警') : null,
      fu?.phase ? h('span', { class: 'badge' }, fu.phase) : null,
      fu?.verdict ? h('span', { class: 'badge' }, fu.verdict) : null),
    h('table', { class: 'data-table' }, h('tbody', {}, pointsOf(unit).map((p) => {
      const fp = frame?.points?.[p.id];
      return h('tr', { class: fp?.alarm ? 'pt-alarm' : '', 'data-point-row': p.id },
        h('td', {}, p.label), h('td', { class: 'num' }, pointText(fp)), bindCell(p, binding));
    }))));
}

function kpiPanel(kpis, frame) {
  if (!kpis?.length) return null;
  return h('section', { class: 'panel', 'data-panel': 'kpis' }, h('div', { class: 'kpis' }, kpis.map((k) => {
    const fp = k.ref ? frame?.points?.[k.ref] : null;
    const text = fp ? pointText(fp) : `${formatValue(k.value)}${k.unit ? ' ' + k.unit : ''}`;
    return h('div', { class: `kpi${fp?.alarm ? ' pt-alarm' : ''}` }, h('span', { class: 'kpi-value' }, text), h('span', { class: 'kpi-label' }, k.label));
  })));
}

function tablePanel(t) {
  if (!t) return null;
  return h('section', { class: 'panel', 'data-panel': 'table' }, h('h3', {}, t.title),
    h('table', { class: 'data-table' },
      h('thead', {}, h('tr', {}, (t.columns ?? []).map((c) => h('th', {}, c)))),
      h('tbody', {}, (t.rows ?? []).map((r) => h('tr', {}, r.map((c) => h('td', {}, c)))))));
}

const STEP = { done: ['done', '完成'], active: ['active', '进行中'] };
function batchPanel(steps) {
  if (!steps?.length) return null;
  return h('section', { class: 'panel', 'data-panel': 'batch' }, h('h3', {}, '批次步骤'),
    h('ol', { class: 'steps' }, steps.map((st) => {
      const [cls, label] = STEP[st.status] ?? ['pending', '等待'];
      return h('li', { class: `step step-${cls}` }, h('span', {}, st.name), h('span', { class: 'muted' }, st.duration ? `${label} · ${st.duration}` : label));
    })));
}

// A check follows its point's live reading: within the limits of the point
// it passes; without a good reading the stored state is shown.
export function ccpPassed(check, frame) {
  const fp = check.ref ? frame?.points?.[check.ref] : null;
  if (!isGood(fp)) return check.ok !== false;
  if (fp.alarm) return false;
  if (typeof fp.value === 'number') {
    if (typeof fp.hi === 'number' && fp.value > fp.hi) return false;
    if (typeof fp.lo === 'number' && fp.value < fp.lo) return false;
  }
  return fp.value !== false;
}

function ccpPanel(checks, frame) {
  if (!checks?.length) return null;
  return h('section', { class: 'panel', 'data-panel': 'ccp' }, h('h3', {}, '关键控制点'),
    h('ul', { class: 'ccp' }, checks.map((c) => {
      const ok = ccpPassed(c, frame);
      const fp = c.ref ? frame?.points?.[c.ref] : null;
      return h('li', { class: ok ? 'ccp-ok' : 'ccp-fail' },
        h('strong', {}, c.code), ` ${c.label} `, h('span', { class: 'muted' }, c.limit),
        fp ? h('span', { class: 'num' }, ` ${pointText(fp)}`) : null,
        h('span', { class: 'badge' }, ok ? '合格' : '超限'));
    })));
}

function alarmPanel(frame) {
  const list = frame?.alarms ?? [];
  return h('section', { class: 'panel', 'data-panel': 'alarms' }, h('h3', {}, `报警 (${list.length})`),
    list.length === 0 ? h('p', { class: 'muted' }, '无报警')
      : h('ul', { class: 'alarm-list' }, list.map((a) => h('li', { class: `lvl-${a.level}` },
          h('strong', {}, a.owner_name || a.owner_id), ` ${a.label}：${a.text}`))));
}

// The trend chart of a panel box lives as long as the box.
const charts = new WeakMap();

function trendPanel(box, trend, frame) {
  if (!trend) return null;
  let chart = charts.get(box);
  if (!chart) charts.set(box, (chart = new TrendChart()));
  chart.update(trend, frame);
  return chart.el;
}

export function disposePanels(box) {
  charts.get(box)?.destroy();
  charts.delete(box);
}

// `binding` ({ bind(point), unbind(point) }), when given, offers binding
// each point of the selected unit to a tag.
export function renderPanels(box, screen, selectedId, frame, binding) {
  const panels = screen?.panels ?? {};
  const unit = (screen?.units ?? []).find((u) => u.id === selectedId);
  box.replaceChildren(...[
    unitPanel(unit, frame, binding),
    kpiPanel(panels.kpis, frame),
    trendPanel(box, panels.trend, frame),
    tablePanel(panels.table),
    batchPanel(panels.batch_steps),
    ccpPanel(panels.ccp_checks, frame),
    alarmPanel(frame),
  ].filter(Boolean));
}
