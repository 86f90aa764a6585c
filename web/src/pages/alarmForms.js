// The dialogs of the alarm page: the rule editor, acknowledging, shelving a
// rule and a device's status binding. Each sends its record and hands the
// server's answer to `onDone`; a refusal stays in the dialog with every
// message the server gave.
import { post, put } from '../shell/api.js';
import { h } from '../shell/dom.js';
import { statusLook } from '../screen/svg.js';
import { dialog, failure, field, input, select, checkbox, readNumbers, problemsError } from './kit.js';

export const SEVERITY_LABELS = { critical: '紧急', high: '严重', medium: '一般', low: '提示' };
export const CONDITION_LABELS = { high: '高于', low: '低于', equal: '等于', not_equal: '不等于' };
export const CONDITION_SIGNS = { high: '>', low: '<', equal: '=', not_equal: '≠' };
// The status words of a device, in the order the server lists them.
export const STATUS_WORDS = ['run', 'stop', 'standby', 'fault', 'maint', 'changeover', 'offline'];
export const DEFAULT_OPERATOR = '值班员';
export const SHELVE_CHOICES = [[15, '15 分钟'], [60, '1 小时'], [240, '4 小时'], [1440, '1 天']];
export const SHELVE_MIN = 1;
export const SHELVE_MAX = 10080;
export const SHELVE_RANGE_TEXT = '屏蔽时长需在 1 分钟至 7 天（10080 分钟）之间';
export const MAX_STATUS_MAP_ROWS = 32;

export const rulePath = (id) => `/api/alarms/rules/${encodeURIComponent(id)}`;
export const statusLabel = (word) => statusLook(word).label;

function resultBox() {
  return h('div', { class: 'dlg-result' });
}

async function submit(result, send, onDone, dlg, labels) {
  result.replaceChildren(h('span', { class: 'muted' }, '保存中…'));
  try {
    const answer = await send();
    dlg.close();
    onDone(answer);
  } catch (err) {
    result.replaceChildren(failure(err, labels));
  }
}

// The rule editor's words for the members of a rule.
const RULE_LABELS = {
  id: '规则 ID', name: '规则名称', tag: '监控变量', condition: '报警条件', threshold: '报警阈值', deadband: '恢复回差',
  delay_sec: '触发延时（秒）', severity: '报警级别', group: '分组', message: '报警内容', enabled: '启用',
  suppress_statuses: '停机抑制状态', snapshot_tags: '触发快照变量', notify_after_min: '持续未恢复提醒（分钟）',
  notify_cooldown_min: '提醒间隔（分钟）', device_screen_id: '关联设备', device_unit_id: '关联设备',
};

const tagOptions = (tags) => h('datalist', { id: 'alarm-tag-names' }, tags.map((t) => h('option', { value: t.name }, t.desc || t.name)));
const deviceLabel = (d) => `${d.name || d.unit_id}（${d.screen_title || d.screen_id}）`;

// ---------------------------------------------------------------- rules

// `rule` absent: a new rule. `view` is the rule listing (devices, default
// suppress statuses); `tags` the tag table.
export function ruleDialog({ view, tags, rule, onDone }) {
  const r = rule ?? {
    id: '', name: '', tag: '', condition: 'high', threshold: '', deadband: 0, delay_sec: 0, severity: 'medium', group: '工艺越限',
    message: '', enabled: true, device_name: '', suppress_statuses: view.default_suppress_statuses, snapshot_tags: [],
    notify_after_min: 0, notify_cooldown_min: 30,
  };
  const dlg = dialog(rule ? `编辑报警规则「${rule.name}」` : '新建报警规则', { wide: true });
  const deviceKey = r.device_unit_id ? `${r.device_screen_id ?? ''}/${r.device_unit_id}` : '';
  const devices = [['', '不关联设备'], ...view.devices.map((d) => [d.key, deviceLabel(d)])];
  if (deviceKey && !devices.some(([k]) => k === deviceKey)) devices.push([deviceKey, `${r.device_name || r.device_unit_id}（设备不存在）`]);
  const f = {
    id: input('id', r.id, { placeholder: '留空按变量与条件自动生成', disabled: !!rule }),
    name: input('name', r.name),
    tag: input('tag', r.tag, { list: 'alarm-tag-names', placeholder: '点表中的变量名' }),
    condition: select('condition', Object.entries(CONDITION_LABELS), r.condition),
    threshold: input('threshold', r.threshold ?? '', { type: 'number', step: 'any' }),
    deadband: input('deadband', r.deadband ?? 0, { type: 'number', step: 'any', min: 0 }),
    delay_sec: input('delay_sec', r.delay_sec ?? 0, { type: 'number', step: 1, min: 0, max: 3600 }),
    severity: select('severity', Object.entries(SEVERITY_LABELS), r.severity),
    group: input('group', r.group ?? ''),
    message: input('message', r.message ?? '', { placeholder: '留空按规则自动生成' }),
    enabled: checkbox('enabled', r.enabled !== false),
    device: select('device', devices, deviceKey),
    snapshot_tags: input('snapshot_tags', (r.snapshot_tags ?? []).join(', '), { placeholder: '多个变量用逗号分隔' }),
    notify_after_min: input('notify_after_min', r.notify_after_min ?? 0, { type: 'number', step: 1, min: 0, max: 10080 }),
    notify_cooldown_min: input('notify_cooldown_min', r.notify_cooldown_min ?? 30, { type: 'number', step: 1, min: 0 }),
  };
  const suppress = STATUS_WORDS.map((w) => {
    const box = checkbox('suppress', (r.suppress_statuses ?? []).includes(w));
    box.value = w;
    return h('label', { class: 'check-inline' }, box, statusLabel(w));
  });
  const result = resultBox();
  dlg.body.append(
    tagOptions(tags),
    h('div', { class: 'form-grid rule-form' },
      field('规则 ID', f.id), field('规则名称', f.name), field('监控变量', f.tag), field('报警条件', f.condition),
      field('报警阈值', f.threshold), field('恢复回差', f.deadband, '≥ 0，恢复时需越过阈值的回差'), field('触发延时（秒）', f.delay_sec, '0–3600'),
      field('报警级别', f.severity), field('分组', f.group), field('报警内容', f.message), field('关联设备', f.device),
      field('持续未恢复提醒（分钟）', f.notify_after_min, '0 表示不提醒，最多 10080'), field('提醒间隔（分钟）', f.notify_cooldown_min),
      field('触发快照变量', f.snapshot_tags), h('label', { class: 'fld' }, h('span', { class: 'fld-label' }, '启用'), f.enabled)),
    h('div', { class: 'fld suppress' }, h('span', { class: 'fld-label' }, '设备处于以下状态时不报警（停机抑制）'), h('div', { class: 'check-row' }, suppress)),
    result);

  // Every member of the record; the device's ids only when one is chosen,
  // its name kept only while the device stays the same.
  function value() {
    const chosen = view.devices.find((d) => d.key === f.device.value);
    const numbers = readNumbers([
      ['threshold', f.threshold, '报警阈值', 'number'],
      ['deadband', f.deadband, '恢复回差', 'number', 0],
      ['delay_sec', f.delay_sec, '触发延时（秒）', 'count', 0],
      ['notify_after_min', f.notify_after_min, '持续未恢复提醒（分钟）', 'count', 0],
      ['notify_cooldown_min', f.notify_cooldown_min, '提醒间隔（分钟）', 'count', 0],
    ]);
    const body = {
      id: f.id.value, name: f.name.value, tag: f.tag.value, condition: f.condition.value,
      threshold: numbers.values.threshold,
      deadband: numbers.values.deadband, delay_sec: numbers.values.delay_sec, severity: f.severity.value,
      group: f.group.value, message: f.message.value, enabled: f.enabled.checked,
      device_name: f.device.value === deviceKey ? r.device_name ?? '' : chosen?.name ?? '',
      suppress_statuses: suppress.map((l) => l.querySelector('input')).filter((b) => b.checked).map((b) => b.value),
      snapshot_tags: f.snapshot_tags.value.split(/[,，\s]+/).map((s) => s.trim()).filter(Boolean),
      notify_after_min: numbers.values.notify_after_min, notify_cooldown_min: numbers.values.notify_cooldown_min,
    };
    if (chosen) Object.assign(body, { device_screen_id: chosen.screen_id, device_unit_id: chosen.unit_id });
    else if (f.device.value === deviceKey && deviceKey) Object.assign(body, { device_screen_id: r.device_screen_id, device_unit_id: r.device_unit_id });
    return { body, problems: numbers.problems };
  }

  function save() {
    const { body, problems } = value();
    if (problems.length) return result.replaceChildren(failure(problemsError(problems)));
    return submit(result, () => (rule ? put(rulePath(rule.id), body) : post('/api/alarms/rules', body)), onDone, dlg, RULE_LABELS);
  }
  dlg.foot.append(
    h('button', { class: 'btn', onclick: () => dlg.close() }, '取消'),
    h('button', { class: 'btn primary', 'data-action': 'save-rule', onclick: save }, '保存'));
  return dlg;
}

// ---------------------------------------------------------------- acknowledging

// `alarm` absent: every active alarm not yet acknowledged.
export function ackDialog({ alarm, onDone }) {
  const dlg = dialog(alarm ? `确认报警「${alarm.rule_name}」` : '确认全部报警');
  const by = input('ack_by', DEFAULT_OPERATOR);
  const noteIn = input('note', '', { placeholder: '可选，最多 200 字' });
  const result = resultBox();
  dlg.body.append(
    alarm ? h('p', { class: 'muted' }, alarm.message) : h('p', { class: 'muted' }, '确认所有尚未确认的活动报警'),
    h('div', { class: 'form-grid' }, field('确认人', by), field('备注', noteIn)),
    result);
  const save = () => {
    const body = { ack_by: by.value, note: noteIn.value };
    const path = alarm ? `/api/alarms/${encodeURIComponent(alarm.id)}/ack` : '/api/alarms/ack-all';
    return submit(result, () => post(path, body), onDone, dlg);
  };
  dlg.foot.append(
    h('button', { class: 'btn', onclick: () => dlg.close() }, '取消'),
    h('button', { class: 'btn primary', 'data-action': 'confirm-ack', onclick: save }, '确认'));
  return dlg;
}

// ---------------------------------------------------------------- shelving

// A whole number of minutes within the limit, else null.
export function shelveMinutes(text) {
  const t = String(text ?? '').trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= SHELVE_MIN && n <= SHELVE_MAX ? n : null;
}

export function shelveDialog({ rule, onDone }) {
  const dlg = dialog(`屏蔽报警规则「${rule.name || rule.id}」`);
  const minutes = input('duration_min', '60', { type: 'number', min: SHELVE_MIN, max: SHELVE_MAX, step: 1 });
  const by = input('shelved_by', DEFAULT_OPERATOR);
  const reason = input('reason', '', { placeholder: '可选，最多 200 字' });
  const choices = SHELVE_CHOICES.map(([n, label]) => h('button', {
    class: `btn${n === 60 ? ' active' : ''}`, 'data-minutes': String(n),
    onclick: () => {
      minutes.value = String(n);
      mark();
    },
  }, label));
  const mark = () => choices.forEach((b) => b.classList.toggle('active', b.dataset.minutes === minutes.value.trim()));
  minutes.addEventListener('input', mark);
  const result = resultBox();
  dlg.body.append(
    h('p', { class: 'muted' }, '屏蔽期间该规则不产生报警，当前的活动报警随即恢复；到期或解除屏蔽后重新判断。'),
    h('div', { class: 'actions shelve-choices' }, choices),
    h('div', { class: 'form-grid' }, field('屏蔽时长（分钟）', minutes, '1–10080'), field('操作人', by), field('原因', reason)),
    result);
  const save = () => {
    const n = shelveMinutes(minutes.value);
    if (n === null) return result.replaceChildren(failure(new Error(SHELVE_RANGE_TEXT)));
    const body = { duration_min: n, shelved_by: by.value, reason: reason.value };
    return submit(result, () => post(`${rulePath(rule.id)}/shelve`, body), onDone, dlg);
  };
  dlg.foot.append(
    h('button', { class: 'btn', onclick: () => dlg.close() }, '取消'),
    h('button', { class: 'btn primary', 'data-action': 'confirm-shelve', onclick: save }, '屏蔽'));
  return dlg;
}

// ---------------------------------------------------------------- status binding

function mapRow(key, word, onRemove) {
  const k = input('map_key', key, { placeholder: '变量原始值，如 1' });
  const w = select('map_word', STATUS_WORDS.map((s) => [s, statusLabel(s)]), STATUS_WORDS.includes(word) ? word : 'run');
  const row = h('div', { class: 'map-row', 'data-map-row': '' }, k, h('span', { class: 'muted' }, '→'), w,
    h('button', { class: 'btn', title: '删除该行', 'data-action': 'remove-map-row', onclick: () => onRemove(row) }, '×'));
  return { row, key: k, word: w };
}

// `device` preselects the unit; `devices` are the entries of the list.
export function bindingDialog({ devices, device, tags, onDone }) {
  const dlg = dialog('设备运行状态绑定', { wide: true });
  const unit = select('unit', devices.map((d) => [d.key, deviceLabel(d)]), device?.key);
  const tag = select('status_tag', [['', '不绑定（使用画面配置的状态）']], '');
  const rows = [];
  const list = h('div', { class: 'map-rows' });
  const count = h('span', { class: 'fld-hint' });
  const addBtn = h('button', { class: 'btn', 'data-action': 'add-map-row', onclick: () => add('', 'run') }, '添加映射');
  const result = resultBox();

  function sync() {
    count.textContent = `${rows.length} / ${MAX_STATUS_MAP_ROWS} 项；未配置映射时：数值 0 为停止、非 0 为运行，文本按状态词识别`;
    addBtn.disabled = rows.length >= MAX_STATUS_MAP_ROWS;
  }
  function add(key, word) {
    if (rows.length >= MAX_STATUS_MAP_ROWS) return;
    const r = mapRow(key, word, (el) => {
      rows.splice(rows.findIndex((x) => x.row === el), 1);
      el.remove();
      sync();
    });
    rows.push(r);
    list.append(r.row);
    sync();
  }
  function fill() {
    const d = devices.find((x) => x.key === unit.value);
    const current = d?.status_tag ?? '';
    const options = [['', '不绑定（使用画面配置的状态）'], ...tags.map((t) => [t.name, t.desc ? `${t.name}（${t.desc}）` : t.name])];
    if (current && !options.some(([v]) => v === current)) options.push([current, `${current}（不在点表中）`]);
    tag.replaceChildren(...options.map(([v, label]) => h('option', { value: v }, label)));
    tag.value = current;
    rows.splice(0).forEach((r) => r.row.remove());
    for (const [k, w] of Object.entries(d?.status_map ?? {}).slice(0, MAX_STATUS_MAP_ROWS)) add(k, w);
    sync();
  }
  unit.addEventListener('change', fill);
  fill();

  dlg.body.append(
    h('div', { class: 'form-grid' }, field('设备', unit), field('运行状态变量', tag)),
    h('div', { class: 'fld map-field' }, h('span', { class: 'fld-label' }, '值映射（变量值 → 设备状态）'), list, h('div', { class: 'actions' }, addBtn, count)),
    result);
  const save = () => {
    const d = devices.find((x) => x.key === unit.value);
    if (!d) return result.replaceChildren(failure(new Error('请选择设备')));
    const statusMap = {};
    for (const r of rows) if (r.key.value.trim()) statusMap[r.key.value] = r.word.value;
    const body = { status_tag: tag.value || null, status_map: statusMap };
    const path = `/api/alarms/devices/${encodeURIComponent(d.screen_id)}/${encodeURIComponent(d.unit_id)}/status`;
    return submit(result, () => put(path, body), onDone, dlg);
  };
  dlg.foot.append(
    h('button', { class: 'btn', onclick: () => dlg.close() }, '取消'),
    h('button', { class: 'btn primary', 'data-action': 'save-binding', onclick: save }, '保存'));
  return dlg;
}
