// Building blocks of the editing pages: dialogs, form fields, error
// boxes that list every message of a refused record, small tables.
import { h, errorBox } from '../shell/dom.js';
import { isNotBuilt, WRONG_FIELD } from '../shell/api.js';
import { timeText } from '../shell/zone.js';

// Dialogs open now whose inputs were changed and not yet saved or closed.
const unsaved = new Set();
export const hasUnsavedDialog = () => unsaved.size > 0;
let guarding = false;
function guardUnload() {
  if (guarding) return;
  guarding = true;
  window.addEventListener('beforeunload', (ev) => {
    if (unsaved.size === 0) return;
    ev.preventDefault();
    ev.returnValue = '';
  });
}

// A modal dialog; `close()` removes it. Escape and the backdrop close it.
// Once its inputs change, leaving the page asks first.
export function dialog(title, { wide = false, onClose } = {}) {
  const body = h('div', { class: 'dlg-body' });
  const foot = h('div', { class: 'dlg-foot' });
  const box = h('div', { class: `dlg${wide ? ' dlg-wide' : ''}`, role: 'dialog', 'aria-label': title },
    h('div', { class: 'dlg-head' }, h('h2', {}, title), h('button', { class: 'dlg-x', title: '关闭', onclick: () => close() }, '×')),
    body, foot);
  const back = h('div', { class: 'dlg-back', onclick: (ev) => ev.target === back && close() }, box);
  const onKey = (ev) => ev.key === 'Escape' && close();
  guardUnload();
  const touched = () => unsaved.add(box);
  body.addEventListener('input', touched);
  body.addEventListener('change', touched);
  function close() {
    unsaved.delete(box);
    back.remove();
    document.removeEventListener('keydown', onKey);
    onClose?.();
  }
  back.addEventListener('page-leave', () => close());
  document.addEventListener('keydown', onKey);
  document.body.append(back);
  return { el: box, body, foot, close };
}

// The message of a refusal. `labels` (a field's key to the form's word for
// it): a field that the server's JSON reader refused (a 422 that names it)
// is named by that word instead of its key.
export function failureMessage(err, labels) {
  const message = err?.message ?? String(err);
  if (!labels || err?.status !== 422 || typeof err.field !== 'string') return message;
  const key = err.field.split('.').pop().replace(/\[\d+\]$/, '');
  return labels[key] ? `${WRONG_FIELD}${labels[key]}` : message;
}

// The server's refusal: its message (failureMessage), then every further
// detail that the answer carries (the client already dropped a detail equal
// to the message).
export function failure(err, labels) {
  const list = Array.isArray(err?.details) ? err.details : [];
  const message = failureMessage(err, labels);
  return h('div', { class: 'error-box', role: 'alert' },
    h('div', { class: 'err-msg' }, message),
    list.length ? h('ul', { class: 'err-details' }, list.map((d) => h('li', {}, d))) : null);
}

const NUMBER_KINDS = {
  number: { ok: Number.isFinite, words: '必须是有效数字' },
  integer: { ok: Number.isSafeInteger, words: '必须是整数' },
  count: { ok: (n) => Number.isSafeInteger(n) && n >= 0, words: '必须是大于等于 0 的整数' },
};

// Reads the number fields of a form. `specs` are [key, input, label, kind,
// empty]: kind 'number' (any finite number), 'integer' (a whole number) or
// 'count' (a whole number of at least 0); an empty field gives `empty`, is
// left out when `empty` is null and must be filled in when it is undefined.
// Every field that holds no such number gets a sentence naming it by its
// label, so that nothing reaches the server in a form its JSON reader would
// refuse by the field's key.
export function readNumbers(specs) {
  const values = {};
  const problems = [];
  for (const [key, el, label, kind, empty] of specs) {
    const raw = String(el.value ?? '').trim();
    if (raw === '' && !el.validity?.badInput && empty !== undefined) {
      if (empty !== null) values[key] = empty;
      continue;
    }
    const n = raw === '' ? NaN : Number(raw);
    if (NUMBER_KINDS[kind].ok(n)) values[key] = n;
    else problems.push(`${label}${NUMBER_KINDS[kind].words}`);
  }
  return { values, problems };
}

// The refusal of a form whose fields `problems` names, every one of them.
export function problemsError(problems) {
  return { message: problems.length === 1 ? problems[0] : `有 ${problems.length} 处填写不正确`, details: problems.length > 1 ? problems : [] };
}

// Where a subsystem of this version is missing (the server answers 501) a
// quiet note stands in place of its data; any other failure is an error.
export function orNotBuilt(err) {
  if (isNotBuilt(err)) return h('p', { class: 'muted not-built', 'data-not-built': '' }, '本版本尚未提供');
  return errorBox(err);
}

export function note(text, kind = 'ok') {
  return h('div', { class: `msg msg-${kind}`, role: 'status' }, text);
}

// A labelled form field around an input element.
export function field(label, input, hint) {
  return h('label', { class: 'fld' }, h('span', { class: 'fld-label' }, label), input, hint ? h('span', { class: 'fld-hint' }, hint) : null);
}

export function input(name, value = '', attrs = {}) {
  return h('input', { name, value: value ?? '', ...attrs });
}

export function select(name, options, value, attrs = {}) {
  const el = h('select', { name, ...attrs }, options.map(([v, label]) => h('option', { value: v }, label)));
  el.value = value ?? options[0]?.[0] ?? '';
  return el;
}

// A file input in the page's own words: a 选择文件 button and the chosen
// file's name (the browser's own control is hidden). `input` keeps its
// name and accept list.
export function filePicker(input) {
  input.classList.add('file-input');
  const chosen = h('span', { class: 'muted file-name' }, '未选择文件');
  input.addEventListener('change', () => (chosen.textContent = input.files?.[0]?.name ?? '未选择文件'));
  return h('span', { class: 'file-pick' }, h('label', { class: 'btn' }, '选择文件', input), chosen);
}

export function checkbox(name, checked) {
  const el = h('input', { type: 'checkbox', name });
  el.checked = !!checked;
  return el;
}

// A table of rows: `cols` are [header, cell(row)] pairs.
export function table(rows, cols, { rowAttrs } = {}) {
  return h('table', { class: 'data-table' },
    h('thead', {}, h('tr', {}, cols.map(([head]) => h('th', {}, head)))),
    h('tbody', {}, rows.map((r) => h('tr', rowAttrs?.(r) ?? {}, cols.map(([, cell]) => h('td', {}, cell(r)))))));
}

export const text = (v) => (v === null || v === undefined || v === '' ? '—' : String(v));
export const yesNo = (v) => (v ? '是' : '否');
export const numberOrNone = (v) => (String(v ?? '').trim() === '' ? undefined : Number(v));

export const QUALITY_LABELS = {
  not_inited: '未初始化', good: '良好', uncertain: '不确定', not_exist: '不存在', not_format: '格式错误', device_disconnect: '设备断开', bad: '坏值',
};
export const KIND_LABELS = { io: '外部采集', internal: '内部变量', calc: '计算点', system: '系统变量' };
export const TYPE_LABELS = { float: '浮点', int: '整数', bool: '布尔', string: '字符串' };
export const ACCESS_LABELS = { read_only: '只读', read_write: '读写' };
export const MODE_LABELS = { auto: '自动', proactive: '主动采集', reactive: '按需订阅', on_demand: '手动读取' };
export const CHANNEL_KIND_LABELS = { sim: '内置仿真', zentra: 'ZENTRA 网关', plugin_driver: '驱动插件' };
export const REF_KIND_LABELS = {
  screen_unit_point: '画面测点', screen_link_point: '管线测点', calc_tag: '计算点', alarm_rule: '报警规则', history_group: '历史归档', oee_config: '设备统计',
};

// The Chinese labels of the state and policy words that the server sends;
// the words themselves stay as sent.
export const WORD_LABELS = {
  live: { connecting: '连接中', reconnecting: '重新连接中', open: '实时' },
  mode: MODE_LABELS,
  effective: { proactive: '主动采集', reactive: '按需订阅', on_demand: '手动读取', idle: '暂不采集', internal: '内部变量', calc: '计算点', system: '系统变量' },
  source: { sim: '内置仿真', zentra: 'ZENTRA 采集网关' },
  channelKind: CHANNEL_KIND_LABELS,
  quality: QUALITY_LABELS,
  pluginKind: { process: '进程插件', declarative: '声明式插件' },
  pluginState: { declarative: '已启用（声明式）', disabled: '已停用', stopped: '待启动', running: '运行中', restarting: '重启中', faulted: '故障', broken: '说明书损坏' },
  extensionPoint: { tools: '工具', skills: '技能', ask: '快捷提问', driver: '采集驱动', ui: '页面', service: '后台服务' },
  pluginCompat: { kelvane: 'kelvane 插件' },
  projectPart: { screens: '画面', tags: '点表变量', alarm_rules: '报警规则', history_groups: '归档组', equipments: '统计设备', shifts: '班次' },
  updateResult: { ok: '成功', failed: '未成功（仍是旧版）', pending: '等待重启确认' },
  clientAction: { installed: '已加入', removed: '已移除' },
};

export const wordLabel = (kind, word) => WORD_LABELS[kind]?.[word] ?? word;

// "linux-x86_64" as people write it: "Linux（x86-64）".
const OS_NAMES = { linux: 'Linux', windows: 'Windows', macos: 'macOS', freebsd: 'FreeBSD' };
const ARCH_NAMES = { x86_64: 'x86-64', aarch64: 'ARM64', x86: 'x86', arm: 'ARM' };
export function platformLabel(platform) {
  const [os, ...rest] = String(platform ?? '').split('-');
  const arch = rest.join('-');
  if (!OS_NAMES[os]) return platform ?? '';
  return arch ? `${OS_NAMES[os]}（${ARCH_NAMES[arch] ?? arch}）` : OS_NAMES[os];
}

// The MCP transports by the words of the protocol's own documents.
export const TRANSPORT_LABELS = { 'streamable-http': 'HTTP 流式传输（Streamable HTTP）', stdio: '标准输入输出' };

// Every time shown to a person: the server's local time, "%Y-%m-%d %H:%M:%S".
export { timeText };

// Milliseconds since the epoch as the server's local time; "—" for none.
export const msTimeText = (ms) => (Number.isFinite(ms) && ms > 0 ? timeText(ms) : '—');

// 1536 → "1.5 KB": binary steps, at most one decimal; "—" for no size.
export function bytesText(n) {
  const v = Number(n);
  if (!Number.isFinite(v) || v < 0) return '—';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let i = 0;
  let x = v;
  while (x >= 1024 && i < units.length - 1) {
    x /= 1024;
    i += 1;
  }
  return i === 0 ? `${v} B` : `${Number(x.toFixed(1))} ${units[i]}`;
}

// What a page says while its data are no longer current.
export const staleText = (at, reason = '无法连接服务端') => `${reason}，显示的是 ${timeText(at)} 的数据`;

// The page that shows the record a reference names.
const REF_PAGES = {
  screen_unit_point: (id) => `/screens/${encodeURIComponent(id)}`,
  screen_link_point: (id) => `/screens/${encodeURIComponent(id)}`,
  alarm_rule: () => '/alarms',
  history_group: () => '/history',
  oee_config: () => '/oee',
};

// `links`: the name of each referring record leads to its page.
export function referenceList(refs, { links = false } = {}) {
  if (!refs?.length) return h('p', { class: 'muted' }, '没有引用');
  const name = (r) => {
    const label = r.target_name || r.target_id;
    const page = links ? REF_PAGES[r.kind] : null;
    return page ? h('a', { href: page(r.target_id), 'data-link': '', 'data-ref-link': r.target_id }, label) : label;
  };
  return h('ul', { class: 'ref-list' }, refs.map((r) => h('li', { 'data-ref-kind': r.kind, 'data-ref-id': r.target_id },
    h('span', { class: 'badge' }, REF_KIND_LABELS[r.kind] ?? r.kind), ' ', name(r), ` · ${r.location}`)));
}
