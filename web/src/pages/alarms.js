// The alarm page: active alarms with their counts, acknowledging, the
// shelves in force, the recent history, the rules and the device statuses
// with their bindings. The active list and the history are polled together;
// the rules and devices are read again after every change and now and then.
import { get, post, del } from '../shell/api.js';
import { h, errorBox, formatValue } from '../shell/dom.js';
import { statusLook } from '../screen/svg.js';
import { dialog, note, failure, table, text, staleText, select, input } from './kit.js';
import { VirtualTable } from './virtualTable.js';
import {
  SEVERITY_LABELS, CONDITION_SIGNS, rulePath, statusLabel, ruleDialog, ackDialog, shelveDialog, bindingDialog,
} from './alarmForms.js';

const POLL_MS = 5000;
const RULES_EVERY = 3; // polls between two readings of the rules and devices
const HISTORY_LIMIT = 100;

export const RECOVER_REASON_LABELS = { normal: '恢复正常', disabled: '规则停用或删除', shelved: '屏蔽', suppressed: '停机抑制' };

// "45 秒", "3 分 5 秒", "2 小时 7 分", "1 天 4 小时".
export function durationText(sec) {
  const s = Math.max(0, Math.floor(Number(sec) || 0));
  if (s < 60) return `${s} 秒`;
  if (s < 3600) return `${Math.floor(s / 60)} 分 ${s % 60} 秒`;
  if (s < 86400) return `${Math.floor(s / 3600)} 小时 ${Math.floor((s % 3600) / 60)} 分`;
  return `${Math.floor(s / 86400)} 天 ${Math.floor((s % 86400) / 3600)} 小时`;
}

const severityBadge = (word) => h('span', { class: `badge sev sev-${word}`, 'data-severity': word }, SEVERITY_LABELS[word] ?? word);
const withUnit = (v, unit) => (v === null || v === undefined ? '—' : `${formatValue(v)}${unit ? ` ${unit}` : ''}`);

function statusBadge(word, attr) {
  const look = statusLook(word);
  return h('span', { class: 'unit-status', [attr]: word }, h('span', { class: 'status-dot', style: `background:${look.color}` }), look.label);
}

function ackCell(a) {
  if (!a.acknowledged) return h('span', { class: 'warn-text', 'data-ack': 'no' }, '未确认');
  return h('span', { 'data-ack': 'yes' }, h('span', { class: 'ok-text' }, '已确认'), ' ',
    h('span', { 'data-ack-by': '' }, a.ack_by), ' · ', h('span', { 'data-ack-at': '' }, a.ack_at),
    a.ack_note ? h('div', { class: 'muted' }, a.ack_note) : null);
}

function stat(label, value, key) {
  return h('div', { class: `stat stat-${key}`, 'data-stat': key }, h('span', { class: 'stat-value' }, String(value ?? 0)), h('span', { class: 'stat-label' }, label));
}

function card(title, key, ...children) {
  return h('section', { class: 'card', 'data-card': key }, h('div', { class: 'card-head' }, h('h2', {}, title)), ...children);
}

const scroll = (el) => h('div', { class: 'table-scroll' }, el);
const empty = (words) => h('p', { class: 'muted' }, words);

export function renderAlarms(main) {
  let alive = true;
  let active = null; // the last answer of /api/alarms/active
  let rulesView = null; // the last answer of /api/alarms/rules
  let tags = [];
  let lastGood = null;
  let polls = 0;
  let timer = 0;
  const shown = new Map(); // card -> text of the data it shows

  const msg = h('div', { class: 'page-msg' });
  const banner = h('div', { class: 'stale-banner', role: 'alert', hidden: true });
  const rulesError = h('div', { class: 'error-box rules-error', role: 'alert', hidden: true });
  const stats = h('div', { class: 'alarm-stats' });
  const activeBody = h('div', {}, empty('加载中…'));
  const shelvesBody = h('div', {}, empty('加载中…'));
  const historyBody = h('div', {}, empty('加载中…'));
  const historyNote = h('span', { class: 'muted history-total' });
  const rulesBody = h('div', {}, empty('加载中…'));
  const devicesBody = h('div', {}, empty('加载中…'));
  const show = (el) => alive && msg.replaceChildren(el);

  // A card is drawn again only when what it shows has changed, so that a
  // poll does not take a button away under the pointer for nothing.
  function draw(el, key, data, build) {
    const textOf = JSON.stringify(data);
    if (shown.get(key) === textOf) return;
    shown.set(key, textOf);
    el.replaceChildren(build());
  }

  const ruleOf = (id) => rulesView?.rules.find((r) => r.id === id) ?? null;
  // A rule or alarm names its device by ids; a name written in alarms.json
  // by hand may be missing, the device list still knows it.
  const deviceName = (x) => x.device_name
    || rulesView?.devices.find((d) => d.screen_id === x.device_screen_id && d.unit_id === x.device_unit_id)?.name
    || x.device_unit_id;

  function openShelve(ruleId, name) {
    const rule = ruleOf(ruleId) ?? { id: ruleId, name };
    shelveDialog({ rule, onDone: (s) => changed(`规则「${s.rule_name || s.rule_id}」已屏蔽至 ${s.expires_at}`) });
  }

  function activeTable(list) {
    if (!list.length) return empty('当前没有活动报警');
    return scroll(table(list, [
      ['级别', (a) => severityBadge(a.severity)],
      ['规则', (a) => a.rule_name],
      ['报警内容', (a) => a.message],
      ['变量', (a) => h('code', {}, a.tag)],
      ['设备', (a) => text(deviceName(a))],
      ['触发值', (a) => h('span', { class: 'num' }, withUnit(a.trigger_value, a.unit))],
      ['当前值', (a) => h('span', { class: 'num', 'data-current': '' }, withUnit(a.current_value, a.unit))],
      ['阈值', (a) => h('span', { class: 'num' }, `${CONDITION_SIGNS[a.condition] ?? a.condition} ${withUnit(a.limit_value, a.unit)}`)],
      ['触发时间', (a) => a.triggered_at],
      ['确认', ackCell],
      ['', (a) => h('span', { class: 'row-actions' },
        a.acknowledged ? null : h('button', { class: 'btn', 'data-action': 'ack-alarm', onclick: () => ackDialog({ alarm: a, onDone: (x) => changed(`报警「${x.rule_name}」已由 ${x.ack_by} 确认`) }) }, '确认'),
        h('button', { class: 'btn', 'data-action': 'shelve-alarm', onclick: () => openShelve(a.rule_id, a.rule_name) }, '屏蔽'))],
    ], { rowAttrs: (a) => ({ 'data-alarm': a.id, 'data-rule': a.rule_id, class: `sev-row sev-${a.severity}${a.acknowledged ? ' acked' : ''}` }) }));
  }

  function shelvesTable(list) {
    if (!list.length) return empty('没有生效中的屏蔽');
    return scroll(table(list, [
      ['规则', (s) => h('span', {}, s.rule_name || s.rule_id, ' ', h('code', { class: 'muted' }, s.rule_id))],
      ['操作人', (s) => s.shelved_by],
      ['原因', (s) => text(s.reason)],
      ['屏蔽时间', (s) => s.shelved_at],
      ['到期时间', (s) => s.expires_at],
      ['', (s) => h('button', { class: 'btn', 'data-action': 'end-shelve', onclick: () => endShelve(s) }, '解除屏蔽')],
    ], { rowAttrs: (s) => ({ 'data-shelve': s.rule_id }) }));
  }

  function historyTable(items) {
    if (!items.length) return empty('暂无历史报警');
    return scroll(table(items, [
      ['级别', (x) => severityBadge(x.severity)],
      ['规则', (x) => x.rule_name],
      ['报警内容', (x) => x.message],
      ['设备', (x) => text(x.device_name)],
      ['触发值', (x) => h('span', { class: 'num' }, withUnit(x.trigger_value, x.unit))],
      ['恢复值', (x) => h('span', { class: 'num' }, withUnit(x.recover_value, x.unit))],
      ['触发时间', (x) => x.triggered_at],
      ['恢复时间', (x) => x.recovered_at],
      ['持续', (x) => h('span', { 'data-duration': String(x.duration_sec) }, durationText(x.duration_sec))],
      ['恢复原因', (x) => h('span', { 'data-reason': x.recover_reason }, RECOVER_REASON_LABELS[x.recover_reason] ?? x.recover_reason)],
      ['确认', ackCell],
    ], { rowAttrs: (x) => ({ 'data-history': x.id, 'data-rule': x.rule_id }) }));
  }

  // The rules: a list that draws only the rows in view, filtered by a word
  // of the id, name or tag, by severity, group and state.
  let shelved = new Map(); // rule id -> its shelve in force
  const cell = (v) => h('span', { title: String(v ?? '') }, text(v));
  const ruleTable = new VirtualTable([
    ['规则 ID', (r) => h('code', { title: r.id }, r.id), 170],
    ['名称', (r) => cell(r.name), 170],
    ['变量', (r) => h('code', { title: r.tag }, r.tag), 130],
    ['条件', (r) => `${CONDITION_SIGNS[r.condition] ?? r.condition} ${formatValue(r.threshold)}`, 100],
    ['回差', (r) => formatValue(r.deadband), 60],
    ['延时', (r) => `${r.delay_sec} 秒`, 60],
    ['级别', (r) => severityBadge(r.severity), 70],
    ['分组', (r) => cell(r.group), 110],
    ['设备', (r) => cell(deviceName(r)), 110],
    ['状态', (r) => (shelved.has(r.id) ? h('span', { class: 'warn-text', 'data-shelved': '', title: `屏蔽至 ${shelved.get(r.id).expires_at}` }, `屏蔽至 ${shelved.get(r.id).expires_at}`)
      : r.enabled ? h('span', { class: 'ok-text' }, '启用') : h('span', { class: 'muted' }, '停用')), 170],
    ['', (r) => h('span', { class: 'row-actions' },
      h('button', { class: 'btn', 'data-action': 'edit-rule', onclick: () => editRule(r) }, '编辑'),
      shelved.has(r.id)
        ? h('button', { class: 'btn', 'data-action': 'end-shelve', onclick: () => endShelve(shelved.get(r.id)) }, '解除屏蔽')
        : h('button', { class: 'btn', 'data-action': 'shelve-rule', onclick: () => openShelve(r.id, r.name) }, '屏蔽'),
      h('button', { class: 'btn danger', 'data-action': 'delete-rule', onclick: () => deleteRule(r) }, '删除')), 200, { sticky: true }],
  ], { key: (r) => r.id, rowAttrs: (r) => ({ 'data-rule-id': r.id }), maxHeight: 'max(320px, calc(100vh - 300px))' });
  const ruleSearch = input('rule-search', '', { type: 'search', placeholder: '按规则 ID、名称或变量筛选' });
  const severityFilter = select('severity-filter', [['', '全部级别'], ...Object.entries(SEVERITY_LABELS)], '');
  const groupFilter = select('rule-group-filter', [['', '全部分组']], '');
  const stateFilter = select('state-filter', [['', '全部状态'], ['enabled', '启用'], ['disabled', '停用'], ['shelved', '屏蔽中']], '');
  const ruleCount = h('span', { class: 'muted rule-count' });
  let ruleWords = new Map(); // rule id -> its id, name and tag, lowered

  function filteredRules() {
    const rules = rulesView?.rules ?? [];
    const word = ruleSearch.value.trim().toLowerCase();
    const [sev, group, state] = [severityFilter.value, groupFilter.value, stateFilter.value];
    const stateOk = (r) => !state || (state === 'shelved' ? shelved.has(r.id) : state === 'enabled' ? r.enabled && !shelved.has(r.id) : !r.enabled);
    return rules.filter((r) => (!word || ruleWords.get(r.id).includes(word)) && (!sev || r.severity === sev) && (!group || r.group === group) && stateOk(r));
  }

  function applyRuleFilter() {
    if (!rulesView) return;
    const rows = filteredRules();
    ruleTable.setRows(rows);
    const filtering = rows.length !== rulesView.rules.length;
    ruleCount.textContent = `共 ${rulesView.rules.length} 条规则${filtering ? `，筛选出 ${rows.length} 条` : ''}`;
  }
  for (const el of [severityFilter, groupFilter, stateFilter]) el.addEventListener('change', applyRuleFilter);
  ruleSearch.addEventListener('input', applyRuleFilter);

  function rulesTable(view) {
    shelved = new Map((active?.shelves ?? view.shelves).map((s) => [s.rule_id, s]));
    ruleWords = new Map(view.rules.map((r) => [r.id, `${r.id} ${r.name} ${r.tag}`.toLowerCase()]));
    const groups = [...new Set(view.rules.map((r) => r.group).filter(Boolean))].sort();
    const group = groupFilter.value;
    groupFilter.replaceChildren(...[['', '全部分组'], ...groups.map((g) => [g, g])].map(([v, label]) => h('option', { value: v }, label)));
    groupFilter.value = groups.includes(group) ? group : '';
    if (!view.rules.length) {
      ruleCount.textContent = '';
      return empty('还没有报警规则：可新建，或按点表的上下限生成默认规则');
    }
    applyRuleFilter();
    return ruleTable.el;
  }

  function devicesTable(view) {
    if (!view.devices.length) return empty('工程的画面中还没有设备');
    return scroll(table(view.devices, [
      ['设备', (d) => d.name || d.unit_id],
      ['画面', (d) => d.screen_title || d.screen_id],
      ['配置状态', (d) => statusBadge(d.configured_status, 'data-configured-status')],
      ['当前状态', (d) => statusBadge(d.current_status, 'data-current-status')],
      ['运行状态变量', (d) => (d.status_tag ? h('code', { 'data-status-tag': d.status_tag }, d.status_tag) : h('span', { class: 'muted' }, '未绑定'))],
      ['值映射', (d) => {
        const entries = Object.entries(d.status_map ?? {});
        return entries.length ? entries.map(([k, w]) => `${k} → ${statusLabel(w)}`).join('，') : h('span', { class: 'muted' }, '默认');
      }],
      ['', (d) => h('button', { class: 'btn', 'data-action': 'bind-status', onclick: () => bind(d) }, '绑定状态')],
    ], { rowAttrs: (d) => ({ 'data-device': d.key }) }));
  }

  function showActive(a) {
    const s = a.summary;
    draw(stats, 'stats', s, () => h('div', { class: 'stats' },
      stat('活动报警', s.active, 'active'), stat('未确认', s.unacked, 'unacked'), stat('紧急', s.critical, 'critical'),
      stat('严重', s.high, 'high'), stat('一般', s.medium, 'medium'), stat('提示', s.low, 'low'),
      stat('屏蔽中', s.shelved, 'shelved'), stat('历史报警', s.history_total, 'history_total'), stat('规则', s.rule_total, 'rule_total')));
    rulesError.hidden = !a.rules_error;
    rulesError.textContent = a.rules_error ? `报警规则文件有误，仍按上次读到的规则运行：${a.rules_error}` : '';
    draw(activeBody, 'active', [a.alarms, rulesView?.devices ?? null], () => activeTable(a.alarms));
    draw(shelvesBody, 'shelves', a.shelves, () => shelvesTable(a.shelves));
  }

  function showRules(view) {
    draw(rulesBody, 'rules', [view.rules, active?.shelves ?? view.shelves], () => rulesTable(view));
    // The rows in view are known once the list is in the page.
    ruleTable.draw();
    draw(devicesBody, 'devices', view.devices, () => devicesTable(view));
  }

  function setStale(err) {
    banner.hidden = !err;
    if (err) banner.textContent = lastGood ? staleText(lastGood, err.message) : err.message;
  }

  async function pollEvents() {
    try {
      const [a, hist] = await Promise.all([get('/api/alarms/active'), get(`/api/alarms/history?limit=${HISTORY_LIMIT}`)]);
      if (!alive) return;
      active = a;
      lastGood = new Date();
      setStale(null);
      showActive(a);
      historyNote.textContent = `共 ${hist.total} 条，显示最近 ${hist.items.length} 条`;
      draw(historyBody, 'history', hist.items, () => historyTable(hist.items));
      if (rulesView) showRules(rulesView);
    } catch (err) {
      if (!alive) return;
      setStale(err);
      // Before the first answer the cards say why they stay empty.
      if (!active) for (const el of [activeBody, shelvesBody, historyBody]) el.replaceChildren(errorBox(err));
    }
  }

  async function loadRules() {
    try {
      const view = await get('/api/alarms/rules');
      if (!alive) return;
      rulesView = view;
      newRule.disabled = false;
      showRules(view);
      if (active) showActive(active);
    } catch (err) {
      if (!alive) return;
      shown.delete('rules');
      shown.delete('devices');
      rulesBody.replaceChildren(errorBox(err));
      if (!rulesView) devicesBody.replaceChildren(errorBox(err));
    }
  }

  async function loadTags() {
    try {
      const list = await get('/api/tags');
      if (alive) tags = list.tags ?? [];
    } catch {
      // The editors then offer no names to pick; typed names still go to the server.
    }
  }

  // After a change: everything is read again, then the message is shown.
  async function changed(message) {
    await Promise.all([pollEvents(), loadRules()]);
    if (message) show(note(message));
  }

  function editRule(rule) {
    ruleDialog({ view: rulesView, tags, rule, onDone: (r) => changed(`报警规则「${r.name}」已保存`) });
  }

  function deleteRule(rule) {
    const dlg = dialog(`删除报警规则「${rule.name}」`);
    const result = h('div', { class: 'dlg-result' });
    dlg.body.append(h('p', {}, `删除规则 ${rule.id}（监控变量 ${rule.tag}）？它的屏蔽随之解除，活动报警随即恢复。`), result);
    const confirm = async () => {
      try {
        const r = await del(rulePath(rule.id));
        dlg.close();
        await changed(`报警规则「${r.name}」已删除`);
      } catch (err) {
        result.replaceChildren(failure(err));
      }
    };
    dlg.foot.append(
      h('button', { class: 'btn', onclick: () => dlg.close() }, '取消'),
      h('button', { class: 'btn danger', 'data-action': 'confirm-delete-rule', onclick: confirm }, '删除'));
  }

  async function endShelve(s) {
    try {
      await del(`${rulePath(s.rule_id)}/shelve`);
      await changed(`规则「${s.rule_name || s.rule_id}」已解除屏蔽`);
    } catch (err) {
      show(failure(err));
    }
  }

  async function seed() {
    try {
      const r = await post('/api/alarms/rules/seed');
      await changed(r.added ? `已按点表上下限生成 ${r.added} 条默认规则，共 ${r.total} 条` : `没有需要生成的默认规则，共 ${r.total} 条`);
    } catch (err) {
      show(failure(err));
    }
  }

  function bind(device) {
    bindingDialog({
      devices: rulesView.devices, device, tags,
      onDone: (d) => changed(`「${d.name || d.unit_id}」的运行状态绑定已保存，当前状态：${statusLabel(d.current_status)}`),
    });
  }

  // The editor needs the rule listing (its defaults and devices): until it
  // is read the button is off, rather than doing nothing when clicked.
  const newRule = h('button', {
    class: 'btn primary', 'data-action': 'new-rule', disabled: true,
    onclick: () => rulesView && ruleDialog({ view: rulesView, tags, onDone: (r) => changed(`报警规则「${r.name}」已创建（${r.id}）`) }),
  }, '新建规则');
  const toolbar = h('div', { class: 'toolbar' },
    newRule,
    h('button', { class: 'btn', 'data-action': 'seed-rules', onclick: seed }, '生成默认规则'),
    h('button', { class: 'btn', 'data-action': 'ack-all', onclick: () => ackDialog({ onDone: (r) => changed(`已确认 ${r.acknowledged} 条报警`) }) }, '全部确认'),
    h('button', { class: 'btn', 'data-action': 'reload', onclick: () => changed() }, '刷新'));

  main.append(h('div', { class: 'alarms-page' },
    toolbar, msg, banner, rulesError, stats,
    card('活动报警', 'active', activeBody),
    card('屏蔽中的规则', 'shelves', shelvesBody),
    card('历史报警', 'history', historyNote, historyBody),
    card('报警规则', 'rules', h('div', { class: 'toolbar rule-filters' }, ruleSearch, severityFilter, groupFilter, stateFilter, ruleCount), rulesBody),
    card('设备运行状态', 'devices', devicesBody)));

  const schedule = () => {
    clearTimeout(timer);
    timer = setTimeout(async () => {
      if (!alive) return;
      if (!document.hidden) {
        polls += 1;
        await Promise.all([pollEvents(), polls % RULES_EVERY === 0 ? loadRules() : null]);
      }
      if (alive) schedule();
    }, POLL_MS);
  };
  loadTags();
  changed().then(() => alive && schedule());
  return () => {
    alive = false;
    clearTimeout(timer);
    ruleTable.dispose();
  };
}
