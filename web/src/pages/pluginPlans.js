// Plug-in changes through a plan: the preview of what the change does,
// confirmed by the person, then its summary and notes. Installs start from
// an uploaded package.
import { api, post } from '../shell/api.js';
import { h } from '../shell/dom.js';
import { dialog, failure, filePicker, note, table, text, yesNo } from './kit.js';

// The body limit of the upload route.
export const PLUGIN_UPLOAD_LIMIT = 100 * 1024 * 1024;
const FILE_NAME_CHARS = 120;

// The upload's file name header: the first 120 characters of the name,
// percent-encoded (a header carries ASCII only).
export function fileNameHeader(name) {
  return encodeURIComponent(Array.from(String(name ?? '')).slice(0, FILE_NAME_CHARS).join(''));
}

export const MODE_WORDS = { install: '全新安装', upgrade: '升级' };

function list(items, cls) {
  return items?.length ? h('ul', { class: cls }, items.map((x) => h('li', {}, x))) : null;
}

// What an install or upgrade touches, from the preview's impact.
function installImpact(im) {
  const insecure = !!im.registry?.insecure;
  const rows = [
    ['方式', 'mode', MODE_WORDS[im.mode] ?? im.mode],
    ['插件', 'plugin', `${im.plugin?.name ?? ''}（${im.plugin?.id ?? ''}）v${im.plugin?.version ?? ''}`],
    im.from_version ? ['原版本', 'from_version', im.from_version] : null,
    ['启动命令', 'run_command', im.run_command ? h('code', {}, im.run_command) : '—'],
    ['数据权限', 'data_access', im.data_access?.length ? im.data_access.map((a) => a.label || a.kind).join('、') : '无'],
    ['来源', 'source', text(im.source)],
    im.registry ? ['订阅源', 'registry', `${im.registry.source_name}：${im.registry.zip_url}`] : null,
    im.rollback ? ['回退', 'rollback', im.rollback] : null,
  ].filter(Boolean);
  return h('div', { class: 'plan-impact' },
    insecure ? h('div', { class: 'msg msg-bad plg-insecure', 'data-field': 'insecure', role: 'alert' }, '未加密来源（http）：下载途中可能被替换，只在信得过的内网使用') : null,
    h('dl', { class: 'kv' }, rows.flatMap(([label, key, value]) => [h('dt', {}, label), h('dd', { 'data-field': key }, value)])),
    im.tools?.length
      ? table(im.tools, [
        ['工具', (t) => t.name],
        ['只读', (t) => yesNo(t.read_only)],
        ['默认借出', (t) => yesNo(t.lent_by_default)],
        ['说明', (t) => text(t.description)],
      ], { rowAttrs: (t) => ({ 'data-tool': t.name }) })
      : null);
}

// What a rollback or an uninstall touches. A blocked rollback names the id only.
function rollbackImpact(im) {
  const rows = [
    ['插件', 'plugin', im.name ? `${im.name}（${im.id}）` : im.id],
    im.from_version ? ['当前版本', 'from_version', im.from_version] : null,
    im.to_version ? ['回退到', 'to_version', im.to_version] : null,
  ].filter(Boolean);
  return h('dl', { class: 'kv plan-impact' }, rows.flatMap(([label, key, value]) => [h('dt', {}, label), h('dd', { 'data-field': key }, value)]));
}

function uninstallImpact(im) {
  const rows = [
    ['插件', 'plugin', `${im.name ?? ''}（${im.id}）${im.version ? ` v${im.version}` : ''}`],
    ['工具', 'tools', im.tools?.length ? im.tools.join('、') : '无'],
    ['技能', 'skills', im.skills?.length ? im.skills.join('、') : '无'],
    ['挪到', 'trash_dir', h('code', {}, text(im.trash_dir))],
  ];
  return h('dl', { class: 'kv plan-impact' }, rows.flatMap(([label, key, value]) => [h('dt', {}, label), h('dd', { 'data-field': key }, value)]));
}

// What putting back or discarding the data of an interrupted upgrade touches.
function keptStateImpact(im) {
  const rows = [
    ['插件', 'plugin', im.name ? `${im.name}（${im.id}）` : im.id],
    im.kept_dir ? ['留下的数据', 'kept_dir', h('code', {}, im.kept_dir)] : null,
    im.files !== undefined ? ['文件', 'files', `${im.files} 个`] : null,
    im.current_files !== undefined ? ['现在 state 里', 'current_files', `${im.current_files} 个文件`] : null,
  ].filter(Boolean);
  return h('dl', { class: 'kv plan-impact' }, rows.flatMap(([label, key, value]) => [h('dt', {}, label), h('dd', { 'data-field': key }, value)]));
}

function impactOf(action, im) {
  if (!im || typeof im !== 'object') return null;
  if (im.mode === 'install' || im.mode === 'upgrade') return installImpact(im);
  if (action === 'rollback_plugin') return rollbackImpact(im);
  if (action === 'uninstall_plugin') return uninstallImpact(im);
  if (action === 'restore_plugin_state' || action === 'discard_plugin_state') return keptStateImpact(im);
  return otherImpact(im);
}

// The generic part of every plan: other impacts are listed as key and value.
function otherImpact(im) {
  if (!im || typeof im !== 'object') return null;
  const entries = Object.entries(im).filter(([, v]) => v !== null && typeof v !== 'object');
  return entries.length
    ? h('dl', { class: 'kv plan-impact' }, entries.flatMap(([k, v]) => [h('dt', {}, k), h('dd', { 'data-field': k }, String(v))]))
    : null;
}

// Shows the preview `preview` in a dialog; confirming applies it. `done`
// gets the apply answer once it succeeded; `notice` is said after it.
export function showPlan(title, preview, { done, notice } = {}) {
  const d = dialog(title, { wide: true });
  d.el.dataset.dialog = 'plugin-plan';
  const result = h('div', { class: 'card-result' });
  const im = preview.impact;
  d.body.append(h('div', {},
    h('p', { class: 'plan-summary', 'data-field': 'summary' }, preview.summary),
    list(preview.errors, 'plan-errors error-box'),
    list(preview.warnings, 'plan-warnings plg-warnings'),
    impactOf(preview.action, im),
    result));
  const confirm = h('button', { class: 'btn primary', 'data-action': 'confirm' }, '确认执行');
  confirm.disabled = !preview.executable || !preview.plan_id;
  confirm.addEventListener('click', async () => {
    confirm.disabled = true;
    result.replaceChildren(h('p', { class: 'muted' }, '执行中…'));
    try {
      const applied = await post('/api/plugins/apply', { plan_id: preview.plan_id });
      const notes = Array.isArray(applied?.details?.notes) ? applied.details.notes : [];
      // replaceChildren writes a null as the text "null": only the parts there are.
      result.replaceChildren(...[note(applied.summary), list(notes, 'plan-notes'),
        notice ? h('div', { class: 'msg msg-warn', 'data-field': 'notice', role: 'status' }, notice) : null].filter(Boolean));
      d.el.dataset.applied = 'true';
      done?.(applied);
    } catch (err) {
      result.replaceChildren(failure(err));
    }
  });
  d.foot.append(confirm, h('button', { class: 'btn', onclick: () => d.close() }, '关闭'));
  return d;
}

// Asks for the plan of `request` ({action, path} or {action, id}) and shows it.
export async function planAndShow(title, request, opts) {
  const preview = await post('/api/plugins/plan', request);
  return showPlan(title, preview, opts);
}

// The install card: a .zip is uploaded, then planned.
export function installCard(manageable, onDone) {
  const file = h('input', { type: 'file', name: 'package', accept: '.zip,application/zip' });
  const start = h('button', { class: 'btn primary', 'data-action': 'upload' }, '上传并预览');
  const result = h('div', { class: 'card-result' });
  file.disabled = !manageable;
  start.disabled = !manageable;
  start.addEventListener('click', async () => {
    const chosen = file.files?.[0];
    if (!chosen) {
      result.replaceChildren(failure({ message: '请先选择插件压缩包（.zip）' }));
      return;
    }
    start.disabled = true;
    result.replaceChildren(h('p', { class: 'muted' }, '上传中…'));
    try {
      const { path } = await api('/api/plugins/upload', {
        method: 'POST', raw: chosen, headers: { 'x-file-name': fileNameHeader(chosen.name) }, limit: PLUGIN_UPLOAD_LIMIT,
      });
      result.replaceChildren();
      await planAndShow('安装插件', { action: 'install', path }, { done: onDone });
    } catch (err) {
      result.replaceChildren(failure(err));
    } finally {
      start.disabled = !manageable;
    }
  });
  return h('section', { class: 'card', 'data-card': 'install' },
    h('div', { class: 'card-head' }, h('h2', {}, '安装插件')),
    manageable ? null : h('p', { class: 'muted' }, '只能在服务所在的电脑上安装'),
    h('div', { class: 'toolbar' }, filePicker(file), start),
    result);
}
