// The model connection of the built-in agent: its view, and the form that
// saves, clears and tests it. The key is never shown: an empty key field
// keeps the stored one, and the field only says "已保存" when one is stored.
import { get, put, del, post } from '../shell/api.js';
import { h } from '../shell/dom.js';
import { failure, note, field, input, select, checkbox, text, yesNo } from './kit.js';

export const API_KINDS = [
  ['chat-completions', 'Chat Completions（OpenAI 兼容）'],
  ['responses', 'Responses（OpenAI）'],
  ['anthropic', 'Messages（Anthropic）'],
];
export const CONTEXT_TIERS = [
  ['32000', '32K'], ['128000', '128K'], ['200000', '200K'], ['400000', '400K'], ['1000000', '1M'],
];
export const HTTP_RISK = '允许对非本机地址使用明文 http：密钥与对话内容会以明文在网络上传输，只在可信的内网中勾选。';
export const READ_ONLY_NOTE = '远程访问只能查看模型连接；保存、清除与测试请在服务所在电脑上用 127.0.0.1 打开本页。';

const probeText = (ok) => (ok === null || ok === undefined ? '未测试' : ok ? '正常' : '失败');

// The connection a probe or a view names: the base URL, the model and the wire style.
const connectionOf = (c) => JSON.stringify([String(c.base_url ?? c.target ?? '').trim(), String(c.model_id ?? '').trim(), c.api || 'chat-completions']);

// The probe result shown: the stored one, else the one this page just ran
// on the very connection that is now stored (a save of a new connection
// starts untested on the server, the test before it is not lost).
function probeLine(view, tried) {
  if (view.last_probe_ok !== null && view.last_probe_ok !== undefined) return `${probeText(view.last_probe_ok)}${view.last_probe_msg ? `：${view.last_probe_msg}` : ''}`;
  if (tried && tried.connection === connectionOf(view)) return `${probeText(tried.ok)}${tried.message ? `：${tried.message}` : ''}（保存前的测试）`;
  return probeText(null);
}

function statusLines(view, tried) {
  return h('dl', { class: 'kv model-status' },
    h('dt', {}, '状态'), h('dd', { 'data-field': 'configured' }, view.configured ? '已配置' : '未配置'),
    h('dt', {}, '接口地址'), h('dd', { 'data-field': 'target' }, text(view.target)),
    h('dt', {}, '更新于'), h('dd', { 'data-field': 'updated_at' }, text(view.updated_at)),
    h('dt', {}, '上次测试'), h('dd', { 'data-field': 'last_probe' }, probeLine(view, tried)));
}

// The card; `onView` hears every view the server answers (the chat reads
// `can_apply_plan` from it).
export function modelCard(alive, onView) {
  const f = {
    name: input('name', '', { placeholder: '留空则用模型 ID' }),
    api: select('api', API_KINDS, 'chat-completions'),
    base_url: input('base_url', '', { placeholder: 'https://api.example.com/v1' }),
    key: input('key', '', { type: 'password', autocomplete: 'off' }),
    model_id: input('model_id', ''),
    allow_http: checkbox('allow_http', false),
    supports_tools: checkbox('supports_tools', true),
    context_tokens: select('context_tokens', CONTEXT_TIERS, '128000'),
    timeout_ms: input('timeout_ms', '', { type: 'number', min: 1000, step: 1000, placeholder: '默认 45000' }),
  };
  const status = h('div', { class: 'model-view' });
  const result = h('div', { class: 'card-result' });
  const readOnly = h('p', { class: 'muted model-readonly', hidden: true }, READ_ONLY_NOTE);
  const buttons = {
    save: h('button', { class: 'btn primary', 'data-action': 'save-model', onclick: () => save() }, '保存'),
    probe: h('button', { class: 'btn', 'data-action': 'probe-model', onclick: () => probe() }, '测试连接'),
    clear: h('button', { class: 'btn danger', 'data-action': 'clear-model', onclick: () => clear() }, '清除'),
  };

  // The last probe this page ran: its connection and outcome.
  let tried = null;

  function show(view) {
    status.replaceChildren(statusLines(view, tried));
    f.name.value = view.name ?? '';
    f.api.value = view.api || 'chat-completions';
    f.base_url.value = view.target ?? '';
    f.model_id.value = view.model_id ?? '';
    f.key.value = '';
    f.key.placeholder = view.has_key ? '已保存' : '未填写';
    f.key.dataset.hasKey = view.has_key ? 'true' : 'false';
    f.allow_http.checked = !!view.allow_http;
    f.supports_tools.checked = view.supports_tools !== false;
    f.context_tokens.value = String(view.context_tokens ?? 128000);
    if (!f.context_tokens.value) f.context_tokens.value = '128000';
    f.timeout_ms.value = view.timeout_ms === null || view.timeout_ms === undefined ? '' : String(view.timeout_ms);
    const editable = !!view.can_edit;
    for (const el of [...Object.values(f), ...Object.values(buttons)]) el.disabled = !editable;
    readOnly.hidden = editable;
    onView?.(view);
  }

  function body() {
    const timeout = f.timeout_ms.value.trim();
    return {
      name: f.name.value, api: f.api.value, base_url: f.base_url.value, key: f.key.value, model_id: f.model_id.value,
      allow_http: f.allow_http.checked, supports_tools: f.supports_tools.checked,
      context_tokens: Number(f.context_tokens.value), timeout_ms: timeout === '' ? null : Number(timeout),
    };
  }

  async function run(label, fn) {
    result.replaceChildren(h('span', { class: 'muted' }, label));
    try {
      await fn();
    } catch (err) {
      if (alive()) result.replaceChildren(failure(err));
    }
  }

  const save = () => run('保存中…', async () => {
    const view = await put('/api/agent/model', body());
    if (!alive()) return;
    show(view);
    result.replaceChildren(note('模型连接已保存'));
  });

  const clear = () => run('清除中…', async () => {
    if (!window.confirm('清除模型连接配置（含已保存的密钥）？')) {
      result.replaceChildren();
      return;
    }
    const view = await del('/api/agent/model');
    if (!alive()) return;
    show(view);
    result.replaceChildren(note('模型连接已清除'));
  });

  const probe = () => run('测试中…', async () => {
    const sent = body();
    const r = await post('/api/agent/model/probe', sent);
    if (!alive()) return;
    tried = { connection: connectionOf(sent), ok: !!r.ok, message: r.message };
    // A failed probe learnt nothing about tool calls (the answer then carries
    // the stored setting): it says so instead of a yes or no.
    const tools = r.ok ? yesNo(r.accepts_tools) : '未知（本次未能检测）';
    result.replaceChildren(h('div', { class: `msg msg-${r.ok ? (r.accepts_tools ? 'ok' : 'warn') : 'bad'}`, role: 'status', 'data-probe-ok': String(r.ok), 'data-probe-tools': r.ok ? String(r.accepts_tools) : 'unknown' },
      h('div', {}, `连接：${r.ok ? '正常' : '失败'} · 工具调用：${tools}`),
      h('div', { class: 'probe-msg' }, r.message)));
    // The probe may have recorded its finding: show it.
    get('/api/agent/model').then((v) => alive() && status.replaceChildren(statusLines(v, tried)), () => {});
  });

  get('/api/agent/model').then((view) => alive() && show(view), (err) => alive() && status.replaceChildren(failure(err)));

  return h('section', { class: 'card model-card', 'data-card': 'model' },
    h('div', { class: 'card-head' }, h('h2', {}, '模型连接')),
    status, readOnly,
    h('div', { class: 'form-grid' },
      field('名称', f.name),
      field('接口类型', f.api),
      field('接口地址', f.base_url),
      field('API 密钥', f.key, '留空则沿用已保存的密钥；换了接口地址要重新填写'),
      field('模型 ID', f.model_id),
      field('上下文长度', f.context_tokens),
      field('超时（毫秒）', f.timeout_ms),
      h('label', { class: 'fld fld-check' }, f.supports_tools, h('span', {}, '支持工具调用')),
      h('label', { class: 'fld fld-check' }, f.allow_http, h('span', {}, '允许明文 http'), h('span', { class: 'fld-hint risk' }, HTTP_RISK))),
    h('div', { class: 'toolbar' }, buttons.save, buttons.probe, buttons.clear),
    result);
}
