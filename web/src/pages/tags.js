// The tag table: live values, quality, references and collect policy;
// create, edit, delete with its impact, read now, sync from screens,
// batch create, batch rename with preview, import and export.
import { api, get, post, put, refusalText, UNREACHABLE, BODY_LIMIT_BYTES } from '../shell/api.js';
import { h, errorBox, formatValue } from '../shell/dom.js';
import {
  dialog, failure, filePicker, note, field, input, select, checkbox, table, text, referenceList, readNumbers, problemsError,
  QUALITY_LABELS, KIND_LABELS, TYPE_LABELS, ACCESS_LABELS, MODE_LABELS, wordLabel, staleText,
} from './kit.js';
import { startListWorker } from './tagList.js';
import { noteUnreachable } from '../shell/reconnect.js';
import { VirtualTable } from './virtualTable.js';

const tagPath = (name) => `/api/tags/${encodeURIComponent(name)}`;
const EDIT_KINDS = ['io', 'internal', 'calc'];

function liveText(tag) {
  const v = tag.live?.value;
  if (v === null || v === undefined) return '—';
  return `${formatValue(v)}${tag.unit ? ` ${tag.unit}` : ''}`;
}

function qualityBadge(q) {
  return h('span', { class: `badge q-${q}`, 'data-quality': q }, QUALITY_LABELS[q] ?? q);
}

// ---------------------------------------------------------------- tag form

function parseInitial(raw, dataType) {
  const t = raw.trim();
  if (t === '') return undefined;
  if (dataType === 'bool') return t === 'true' || t === '1';
  if (dataType === 'string') return raw;
  const n = Number(t);
  return Number.isFinite(n) ? n : raw;
}

// A stored value that the choices lack stays selectable, so that saving an
// edit never changes a field the user did not touch.
function withCurrent(options, value, label) {
  return options.some(([v]) => v === value) ? options : [...options, [value, label(value)]];
}

function tagForm(list, tag) {
  const t = tag ?? { kind: 'io', data_type: 'float', access: 'read_only', group: '默认分组', scale: 1, offset: 0, poll_interval_ms: 1000, collect_mode: 'auto', channel_id: '' };
  const f = {
    name: input('name', t.name ?? ''),
    desc: input('desc', t.desc ?? ''),
    group: input('group', t.group ?? '', { list: 'tag-groups' }),
    kind: select('kind', EDIT_KINDS.map((k) => [k, KIND_LABELS[k]]), t.kind),
    data_type: select('data_type', Object.entries(TYPE_LABELS), t.data_type),
    access: select('access', Object.entries(ACCESS_LABELS), t.access),
    unit: input('unit', t.unit ?? ''),
    lo: input('lo', t.lo ?? '', { type: 'number', step: 'any' }),
    hi: input('hi', t.hi ?? '', { type: 'number', step: 'any' }),
    sp: input('sp', t.sp ?? '', { type: 'number', step: 'any' }),
    scale: input('scale', t.scale ?? 1, { type: 'number', step: 'any' }),
    offset: input('offset', t.offset ?? 0, { type: 'number', step: 'any' }),
    decimals: input('decimals', t.decimals ?? '', { type: 'number', min: 0, max: 6, step: 1 }),
    channel_id: select('channel_id', withCurrent([['', `默认通道（${list.channels.find((c) => c.id === list.default_channel_id)?.name || list.default_channel_id}）`], ...list.channels.map((c) => [c.id, `${c.name}（${c.id}）`])], t.channel_id?.trim() ?? '', (v) => `${v}（通道不存在）`), t.channel_id?.trim() ?? ''),
    device: input('device', t.device ?? ''),
    address: input('address', t.address ?? ''),
    poll_interval_ms: select('poll_interval_ms', withCurrent(list.allowed_poll_intervals_ms.map((v) => [String(v), `${v} ms`]), String(t.poll_interval_ms ?? 1000), (v) => `${v} ms`), String(t.poll_interval_ms ?? 1000)),
    collect_mode: select('collect_mode', Object.entries(MODE_LABELS), t.collect_mode),
    expression: input('expression', t.expression ?? '', { placeholder: '例如 TT01 * 1.8 + 32' }),
    initial_value: input('initial_value', t.initial_value === undefined || t.initial_value === null ? '' : String(t.initial_value)),
  };
  const hint = h('span', { class: 'fld-hint' });
  const showHint = () => {
    const id = f.channel_id.value || list.default_channel_id;
    hint.textContent = list.channels.find((c) => c.id === id)?.address_hint ?? '';
  };
  f.channel_id.addEventListener('change', showHint);
  showHint();
  const ioOnly = [field('通道', f.channel_id), h('label', { class: 'fld' }, h('span', { class: 'fld-label' }, '地址'), f.address, hint),
    field('采集周期', f.poll_interval_ms), field('采集模式', f.collect_mode)];
  const calcOnly = [field('公式', f.expression)];
  const internalOnly = [field('初始值', f.initial_value)];
  const showKind = () => {
    for (const el of ioOnly) el.hidden = f.kind.value !== 'io';
    for (const el of calcOnly) el.hidden = f.kind.value !== 'calc';
    for (const el of internalOnly) el.hidden = f.kind.value !== 'internal';
  };
  f.kind.addEventListener('change', showKind);
  showKind();
  const el = h('div', { class: 'form-grid tag-form' },
    h('datalist', { id: 'tag-groups' }, list.groups.map((g) => h('option', { value: g }))),
    field('变量名', f.name), field('描述', f.desc), field('分组', f.group), field('类别', f.kind),
    field('数据类型', f.data_type), field('读写模式', f.access), field('单位', f.unit), field('设备', f.device),
    ...ioOnly, ...calcOnly, ...internalOnly,
    field('下限', f.lo), field('上限', f.hi), field('设定值', f.sp), field('小数位', f.decimals),
    field('缩放', f.scale), field('偏移', f.offset));

  // The record as the server reads it; empty optional numbers stay absent.
  // `problems` names every number field that holds no number of its kind.
  function read() {
    const numbers = readNumbers([
      ['lo', f.lo, '下限', 'number', null], ['hi', f.hi, '上限', 'number', null], ['sp', f.sp, '设定值', 'number', null],
      ['decimals', f.decimals, '小数位', 'count', null], ['scale', f.scale, '缩放', 'number', 1], ['offset', f.offset, '偏移', 'number', 0],
    ]);
    const body = {
      name: f.name.value, desc: f.desc.value, group: f.group.value, kind: f.kind.value, data_type: f.data_type.value,
      access: f.access.value, unit: f.unit.value, scale: numbers.values.scale, offset: numbers.values.offset,
      channel_id: f.channel_id.value, device: f.device.value, address: f.address.value,
      poll_interval_ms: Number(f.poll_interval_ms.value), collect_mode: f.collect_mode.value, expression: f.expression.value,
    };
    for (const k of ['lo', 'hi', 'sp', 'decimals']) if (numbers.values[k] !== undefined) body[k] = numbers.values[k];
    const init = f.kind.value === 'internal' ? parseInitial(f.initial_value.value, f.data_type.value) : tag?.initial_value;
    if (init !== undefined && init !== null) body.initial_value = init;
    return { body, problems: numbers.problems };
  }
  const value = () => read().body;
  return { el, f, value, read };
}

function editDialog(list, tag, onDone) {
  const dlg = dialog(tag ? `编辑变量「${tag.name}」` : '新建变量', { wide: true });
  const form = tagForm(list, tag);
  const impact = h('div', { class: 'rename-impact' });
  const result = h('div', { class: 'dlg-result' });
  if (tag) {
    // A new name carries every reference along: show what would follow.
    form.f.name.addEventListener('change', async () => {
      const to = form.f.name.value.trim();
      if (!to || to === tag.name) return impact.replaceChildren();
      try {
        const imp = await get(`${tagPath(tag.name)}/impact?action=rename&to=${encodeURIComponent(to)}`);
        impact.replaceChildren(note(imp.reason, imp.blocked ? 'bad' : 'warn'), referenceList(imp.references));
      } catch (err) {
        impact.replaceChildren(failure(err));
      }
    });
  }
  async function save() {
    const { body, problems } = form.read();
    if (problems.length) return result.replaceChildren(failure(problemsError(problems)));
    result.replaceChildren(h('span', { class: 'muted' }, '保存中…'));
    try {
      const res = tag ? await put(tagPath(tag.name), body) : await post('/api/tags', body);
      dlg.close();
      const renamed = res.touched_screens.length || res.touched_alarms
        ? `，已同步 ${res.touched_screens.length} 个画面、${res.touched_alarms} 条报警规则` : '';
      onDone(`变量「${res.tag.name}」已保存${renamed}`);
    } catch (err) {
      result.replaceChildren(failure(err));
    }
  }
  dlg.body.append(form.el, impact, result);
  dlg.foot.append(h('button', { class: 'btn primary', 'data-action': 'save-tag', onclick: save }, '保存'), h('button', { class: 'btn', onclick: () => dlg.close() }, '取消'));
}

// ---------------------------------------------------------------- delete, read

function deleteDialog(tag, onDone) {
  const dlg = dialog(`删除变量「${tag.name}」`, { wide: true });
  const preview = h('div', { class: 'delete-preview' }, h('p', { class: 'muted' }, '正在检查引用…'));
  const result = h('div', { class: 'dlg-result' });
  const go = h('button', { class: 'btn danger', 'data-action': 'confirm-delete-tag' }, '删除');
  // A referenced tag cannot be deleted: the dialog lists where it is used,
  // each with a way there, and offers no delete.
  go.disabled = true;
  get(`${tagPath(tag.name)}/impact`).then((imp) => {
    preview.replaceChildren(note(imp.reason, imp.blocked ? 'bad' : 'ok'), referenceList(imp.references, { links: true }));
    if (imp.blocked) go.remove();
    else go.disabled = false;
  }, (err) => preview.replaceChildren(failure(err)));
  go.addEventListener('click', async () => {
    result.replaceChildren(h('span', { class: 'muted' }, '删除中…'));
    try {
      await api(tagPath(tag.name), { method: 'DELETE' });
      dlg.close();
      onDone(`变量「${tag.name}」已删除`);
    } catch (err) {
      // The server's own impact replaces the preview, which may be older.
      if (err.impact) {
        preview.replaceChildren();
        go.remove();
      }
      result.replaceChildren(h('div', { class: 'impact-409', 'data-status': String(err.status) }, failure(err),
        err.impact ? referenceList(err.impact.references, { links: true }) : null));
    }
  });
  dlg.body.append(preview, result);
  dlg.foot.append(go, h('button', { class: 'btn', onclick: () => dlg.close() }, '取消'));
}

async function readNow(tag, show) {
  try {
    const r = await post(`${tagPath(tag.name)}/read`, {});
    const value = r.value !== undefined ? `${formatValue(r.value)}${tag.unit ? ` ${tag.unit}` : ''}` : '—';
    show(note(`「${r.tag}」读取结果：${value}（原始值 ${r.raw_value !== undefined ? formatValue(r.raw_value) : '—'}，质量 ${QUALITY_LABELS[r.quality] ?? r.quality}，通道 ${r.channel_id || '—'}，耗时 ${r.latency_ms} ms${r.error ? `；${r.error}` : ''}）`, r.quality === 'good' ? 'ok' : 'bad'));
  } catch (err) {
    show(failure(err));
  }
}

// ---------------------------------------------------------------- batches

function batchCreateDialog(list, onDone) {
  const dlg = dialog('批量生成变量', { wide: true });
  const form = tagForm(list, null);
  form.f.name.value = 'TT01';
  const count = input('count', '5', { type: 'number', min: 1, max: 100, step: 1 });
  const nameStep = input('name_step', '1', { type: 'number', step: 1 });
  const addressStep = input('address_step', '1', { type: 'number', step: 1 });
  const result = h('div', { class: 'dlg-result' });
  async function run() {
    const template = form.read();
    const steps = readNumbers([['count', count, '数量', 'count'], ['name_step', nameStep, '名称步长', 'integer', 1], ['address_step', addressStep, '地址步长', 'integer', 1]]);
    const problems = [...template.problems, ...steps.problems];
    if (problems.length) return result.replaceChildren(failure(problemsError(problems)));
    result.replaceChildren(h('span', { class: 'muted' }, '生成中…'));
    try {
      const r = await post('/api/tags/batch-create', { template: template.body, ...steps.values });
      dlg.close();
      onDone(`已生成 ${r.added} 个变量：${r.names.join('、')}`);
    } catch (err) {
      result.replaceChildren(failure(err));
    }
  }
  dlg.body.append(h('p', { class: 'muted' }, '按模板复制：变量名、描述与地址中的最后一段数字逐个递增。'),
    h('div', { class: 'form-grid' }, field('数量', count, '1–100'), field('名称步长', nameStep), field('地址步长', addressStep)),
    h('h3', {}, '模板变量'), form.el, result);
  dlg.foot.append(h('button', { class: 'btn primary', 'data-action': 'run-batch-create', onclick: run }, '生成'), h('button', { class: 'btn', onclick: () => dlg.close() }, '取消'));
}

function batchRenameDialog(names, onDone) {
  const dlg = dialog(`批量改名（${names.length} 个变量）`, { wide: true });
  const rule = { prefix: input('prefix', ''), suffix: input('suffix', ''), find: input('find', ''), replace: input('replace', '') };
  const plan = h('div', { class: 'rename-plan' });
  const result = h('div', { class: 'dlg-result' });
  const apply = h('button', { class: 'btn primary', 'data-action': 'apply-rename', disabled: true }, '应用改名');
  const body = () => ({ names, prefix: rule.prefix.value, suffix: rule.suffix.value, find: rule.find.value, replace: rule.replace.value });
  // The apply button follows the preview of exactly the rule shown.
  for (const el of Object.values(rule)) el.addEventListener('input', () => { apply.disabled = true; plan.dataset.ok = ''; });
  async function preview() {
    apply.disabled = true;
    try {
      const p = await post('/api/tags/batch-rename/preview', body());
      plan.dataset.ok = String(p.ok);
      plan.replaceChildren(
        note(p.ok ? `预览通过：共影响 ${p.total_refs_affected} 处引用` : '存在冲突，请调整规则后重新预览', p.ok ? 'ok' : 'bad'),
        table(p.items, [
          ['原变量名', (i) => i.old_name], ['新变量名', (i) => i.new_name], ['引用数', (i) => String(i.ref_count)],
          ['问题', (i) => (i.error ? h('span', { class: 'err-text' }, i.error) : '—')],
        ], { rowAttrs: (i) => ({ 'data-item': i.old_name, class: i.error ? 'row-bad' : '' }) }));
      apply.disabled = !p.ok;
    } catch (err) {
      plan.replaceChildren(failure(err));
    }
  }
  apply.addEventListener('click', async () => {
    result.replaceChildren(h('span', { class: 'muted' }, '改名中…'));
    try {
      const r = await post('/api/tags/batch-rename', body());
      dlg.close();
      onDone(r);
    } catch (err) {
      apply.disabled = true;
      result.replaceChildren(failure(err));
    }
  });
  dlg.body.append(h('p', { class: 'muted' }, '新变量名 = 前缀 + 原名（查找内容替换后）+ 后缀；画面、公式、报警、历史与设备统计中的引用一并更新。'),
    h('div', { class: 'form-grid' }, field('前缀', rule.prefix), field('后缀', rule.suffix), field('查找', rule.find), field('替换为', rule.replace)),
    h('div', { class: 'actions' }, h('button', { class: 'btn', 'data-action': 'preview-rename', onclick: preview }, '预览')), plan, result);
  dlg.foot.append(apply, h('button', { class: 'btn', onclick: () => dlg.close() }, '取消'));
}

// The fixed labels of the import's row errors that are no words of the table.
const ROW_ERROR_WORDS = { file: '整个文件', encoding: '文件编码', '-': '—' };
const BODY_LIMIT_MIB = BODY_LIMIT_BYTES / (1024 * 1024);
export const ENCODING_HINT = '在 Excel 里用「另存为」选「CSV UTF-8（逗号分隔）(*.csv)」再导入，或直接导入 Excel 文件（.xlsx）';

function tooLargeText(size, format) {
  const mib = (size / (1024 * 1024)).toFixed(1);
  const hint = format === 'csv' ? '；同样的点表导出为 Excel（.xlsx）要小得多，可改用 Excel 文件导入' : '；可把点表分成几个文件，以「合并更新」方式分次导入';
  return `文件 ${mib} MiB，超过 ${BODY_LIMIT_MIB} MiB 的上传上限，未上传${hint}`;
}

function importDialog(onDone) {
  const dlg = dialog('导入点表', { wide: true });
  const file = h('input', { type: 'file', name: 'file', accept: '.csv,.xlsx' });
  const picker = filePicker(file);
  const mode = select('mode', [['update', '合并更新'], ['replace', '整表替换']], 'update');
  const result = h('div', { class: 'dlg-result' });
  async function run() {
    const chosen = file.files?.[0];
    if (!chosen) return result.replaceChildren(note('请选择 CSV 或 Excel 文件', 'bad'));
    const format = chosen.name.toLowerCase().endsWith('.xlsx') ? 'xlsx' : 'csv';
    if (chosen.size > BODY_LIMIT_BYTES) return result.replaceChildren(note(tooLargeText(chosen.size, format), 'bad'));
    result.replaceChildren(h('span', { class: 'muted' }, '导入中…'));
    try {
      const r = await api(`/api/tags/import?format=${format}&mode=${mode.value}`, { method: 'POST', raw: await chosen.arrayBuffer() });
      dlg.close();
      onDone(`导入完成（${r.mode === 'replace' ? '整表替换' : '合并更新'}）：新增 ${r.added}，更新 ${r.updated}，删除 ${r.removed}，共 ${r.total} 个变量`);
    } catch (err) {
      // A file in another encoding (Chinese Excel saves CSV as GBK) is told how to fix it.
      const encoding = err.row_errors?.some((e) => e.field === 'encoding')
        ? h('p', { class: 'msg msg-warn', 'data-encoding-hint': '' }, ENCODING_HINT) : null;
      result.replaceChildren(...[failure(err), encoding, err.row_errors?.length ? h('div', { class: 'row-errors' }, table(err.row_errors, [
        ['工作表', (e) => ROW_ERROR_WORDS[e.sheet] ?? e.sheet], ['行', (e) => (e.row ? String(e.row) : '—')],
        ['字段', (e) => ROW_ERROR_WORDS[e.field] ?? e.field], ['问题', (e) => e.message],
      ], { rowAttrs: (e) => ({ 'data-row': String(e.row), 'data-field': e.field }) })) : null].filter(Boolean));
    }
  }
  dlg.body.append(h('div', { class: 'form-grid' }, field('文件', picker, `CSV（UTF-8）或 XLSX，列与导出的表头一致；文件不超过 ${BODY_LIMIT_MIB} MiB`), field('方式', mode, '合并更新保留文件中没有的变量；整表替换删除它们')), result);
  dlg.foot.append(h('button', { class: 'btn primary', 'data-action': 'run-import', onclick: run }, '导入'), h('button', { class: 'btn', onclick: () => dlg.close() }, '取消'));
}

// ---------------------------------------------------------------- page

function stat(label, value, key) {
  return h('div', { class: 'stat', 'data-stat': key }, h('span', { class: 'stat-value' }, String(value)), h('span', { class: 'stat-label' }, label));
}

// The list is polled well within the runtime's 15-second interest in it.
export const LIVE_MS = 5000;

export function renderTags(main) {
  let alive = true;
  let list = null;
  let byName = new Map();
  let lastGood = null;
  let seq = 0;
  let pending = null;
  const selected = new Set();
  const msg = h('div', { class: 'page-msg' });
  const banner = h('div', { class: 'stale-banner', role: 'alert', hidden: true });
  const stats = h('div', { class: 'stats' });
  const body = h('div', { class: 'card-body' }, h('p', { class: 'muted' }, '加载中…'));
  const system = h('details', { class: 'system-tags', hidden: true }, h('summary', {}, '系统内置只读变量'));
  const pageEl = h('div', { class: 'tags-page', 'data-stale': 'false' });
  const show = (node) => msg.replaceChildren(node);
  const worker = startListWorker();

  const done = (text) => load(text);

  const renameBtn = h('button', {
    class: 'btn', 'data-action': 'batch-rename', disabled: true,
    onclick: () => {
      // The answer counts screens and alarm rules; the formulas that the
      // rename rewrote are told by the table before and after it.
      const before = list.tags.map((t) => (t.kind === 'calc' ? t.expression : null));
      batchRenameDialog([...selected], (r) => load((after) => {
        const formulas = before.filter((f, i) => f !== null && after.tags[i]?.expression !== f).length;
        return `已改名 ${r.renamed} 个变量，更新 ${r.touched_screens.length} 个画面、${formulas} 个公式、${r.touched_alarms} 条报警规则`;
      }));
    },
  }, '批量改名');
  const syncSelection = () => {
    renameBtn.disabled = selected.size === 0;
    renameBtn.textContent = selected.size ? `批量改名（${selected.size}）` : '批量改名';
  };

  async function syncScreens() {
    try {
      const r = await post('/api/tags/sync-screens', {});
      load(r.added ? `已从画面同步：新增 ${r.added} 个变量，共 ${r.total} 个`
        : `已从画面同步：没有需要新增的变量（画面测点未绑定变量名，或绑定的变量已在点表中），共 ${r.total} 个`);
    } catch (err) {
      show(failure(err));
    }
  }

  // Filters by group and by a word of the name or description: one pass
  // over the rows, each row's words lowered once per answer.
  const groupFilter = select('group-filter', [['', '全部分组']], '');
  const search = input('search', '', { placeholder: '按变量名或描述筛选', type: 'search' });
  let words = new Map();
  function applyFilter() {
    if (!list) return;
    const word = search.value.trim().toLowerCase();
    const group = groupFilter.value;
    table.setRows(list.tags.filter((t) => (!group || t.group === group) && (!word || words.get(t.name).includes(word))));
  }
  groupFilter.addEventListener('change', applyFilter);
  search.addEventListener('input', applyFilter);

  const toolbar = h('div', { class: 'toolbar' },
    h('button', { class: 'btn primary', 'data-action': 'new-tag', onclick: () => list && editDialog(list, null, done) }, '新建变量'),
    h('button', { class: 'btn', 'data-action': 'batch-create', onclick: () => list && batchCreateDialog(list, done) }, '批量生成'),
    renameBtn,
    h('button', { class: 'btn', 'data-action': 'sync-screens', onclick: syncScreens }, '从画面同步'),
    h('button', { class: 'btn', 'data-action': 'import', onclick: () => importDialog(done) }, '导入'),
    h('a', { class: 'btn', href: '/api/tags/export?format=csv', download: 'vexa-tags.csv', 'data-action': 'export-csv' }, '导出 CSV'),
    h('a', { class: 'btn', href: '/api/tags/export?format=xlsx', download: 'vexa-tags.xlsx', 'data-action': 'export-xlsx' }, '导出 Excel'),
    h('button', { class: 'btn', 'data-action': 'reload', onclick: () => load() }, '刷新'),
    h('span', { class: 'filters' }, groupFilter, search));

  const channelName = (id) => {
    const cid = id?.trim() || list.default_channel_id;
    const c = list.channels.find((x) => x.id === cid);
    return c ? `${c.name}${id?.trim() ? '' : '（默认）'}` : cid;
  };

  const policyText = (p) => `${wordLabel('mode', p.mode)} → ${wordLabel('effective', p.effective)} · ${p.reason}`;

  function columns(editable) {
    return [
      ...(editable ? [['', (t) => {
        const box = checkbox('pick', selected.has(t.name));
        box.dataset.pick = t.name;
        box.addEventListener('change', () => { if (box.checked) selected.add(t.name); else selected.delete(t.name); syncSelection(); });
        return box;
      }, 34]] : []),
      ['变量名', (t) => h('code', { title: t.name }, t.name), 170],
      ['描述', (t) => h('span', { title: t.desc ?? '' }, text(t.desc)), 180],
      ['实时值', (t) => h('span', { class: 'num', 'data-live': t.name }, liveText(t)), 110],
      ['质量', (t) => qualityBadge(t.live?.quality ?? 'not_inited'), 90],
      ['分组', (t) => text(t.group), 110],
      ['类别', (t) => KIND_LABELS[t.kind] ?? t.kind, 80],
      ['类型', (t) => TYPE_LABELS[t.data_type] ?? t.data_type, 60],
      ['通道 / 地址', (t) => {
        const v = t.kind === 'io' ? `${channelName(t.channel_id)}${t.address ? ` · ${t.address}` : ''}` : t.kind === 'calc' ? t.expression : '—';
        return h('span', { title: v }, v);
      }, 200],
      ['引用', (t) => (t.references.length
        ? h('details', { class: 'refs' }, h('summary', {}, `${t.references.length} 处`), referenceList(t.references))
        : h('span', { class: 'muted' }, '未引用')), 80],
      ['采集策略', (t) => (t.collect_policy
        ? h('span', { title: policyText(t.collect_policy), 'data-effective': t.collect_policy.effective }, policyText(t.collect_policy))
        : '—'), 260],
      ...(editable ? [['', (t) => h('span', { class: 'row-actions' },
        h('button', { class: 'btn', 'data-action': 'edit-tag', onclick: () => editDialog(list, t, done) }, '编辑'),
        t.kind === 'io' ? h('button', { class: 'btn', 'data-action': 'read-tag', onclick: () => readNow(t, show) }, '读取') : null,
        h('button', { class: 'btn danger', 'data-action': 'delete-tag', onclick: () => deleteDialog(t, done) }, '删除')), 170, { sticky: true }]] : []),
    ];
  }

  // The live value and its quality come right after the name and its
  // description, so that the sticky actions never cover them.
  const table = new VirtualTable(columns(true), { key: (t) => t.name, rowAttrs: (t) => ({ 'data-tag': t.name }), maxHeight: 'max(320px, calc(100vh - 300px))', fill: true });
  const systemTable = new VirtualTable(columns(false), { key: (t) => t.name, rowAttrs: (t) => ({ 'data-tag': t.name }), maxHeight: '480px' });

  function showStats() {
    const s = list.summary;
    stats.replaceChildren(stat('变量', s.total, 'total'), stat('已引用', s.used, 'used'), stat('未引用', s.unused, 'unused'),
      stat('外部采集', s.io, 'io'), stat('内部变量', s.internal, 'internal'), stat('计算点', s.calc, 'calc'),
      stat('系统变量', s.system, 'system'), stat('质量异常', s.bad_quality, 'bad_quality'));
  }

  function render() {
    byName = new Map([...list.tags, ...list.system_tags].map((t) => [t.name, t]));
    words = new Map(list.tags.map((t) => [t.name, `${t.name} ${t.desc ?? ''}`.toLowerCase()]));
    for (const n of [...selected]) if (!words.has(n)) selected.delete(n);
    syncSelection();
    showStats();
    const group = groupFilter.value;
    groupFilter.replaceChildren(...[['', '全部分组'], ...list.groups.map((g) => [g, g])].map(([v, label]) => h('option', { value: v }, label)));
    groupFilter.value = list.groups.includes(group) ? group : '';
    if (list.tags.length) {
      if (!body.contains(table.el)) body.replaceChildren(table.el);
      applyFilter();
    } else {
      body.replaceChildren(h('p', { class: 'muted' }, '点表为空：可新建、批量生成、从画面同步或导入'));
    }
    system.hidden = list.system_tags.length === 0;
    if (!system.contains(systemTable.el)) system.append(systemTable.el);
    system.querySelector('summary').textContent = `系统内置只读变量（${list.system_tags.length}）`;
    systemTable.setRows(list.system_tags);
  }

  // Only the live cells of rows in view change; rows out of view are drawn
  // from the record when they scroll in.
  function applyLive(changes) {
    for (const [name, live] of changes) {
      const t = byName.get(name);
      if (!t) continue;
      t.live = live;
      const row = table.row(name) ?? systemTable.row(name);
      if (!row) continue;
      row.querySelector('[data-live]').textContent = liveText(t);
      row.querySelector('[data-quality]').replaceWith(qualityBadge(t.live?.quality ?? 'not_inited'));
    }
  }

  const failureText = (f) => (f.status === 0 ? UNREACHABLE : typeof f.body?.error === 'string' ? f.body.error : refusalText(f.status, f.text));

  function setStale(failure) {
    pageEl.dataset.stale = String(!!failure);
    banner.hidden = !failure;
    if (failure) banner.textContent = lastGood ? staleText(lastGood, failureText(failure)) : failureText(failure);
  }

  worker.onmessage = (ev) => {
    if (!alive) return;
    const m = ev.data;
    if (m.seq !== seq) return;
    const finish = pending;
    pending = null;
    if (m.failed) {
      if (m.failed.status === 0) noteUnreachable();
      if (!list) body.replaceChildren(errorBox(new Error(failureText(m.failed))));
      setStale(m.failed);
      finish?.resolve(false);
      return;
    }
    const start = performance.now();
    lastGood = new Date();
    if (m.list) {
      list = m.list;
      render();
    } else {
      list.summary = m.update.summary;
      showStats();
      applyLive(m.update.tags);
      applyLive(m.update.system);
    }
    setStale(null);
    const answered = m.answeredAt - performance.timeOrigin;
    const changed = m.list ? m.list.tags.length : m.update.tags.length + m.update.system.length;
    performance.measure(m.list ? 'tags:answer-to-rows' : 'tags:answer-to-update', { start: Math.min(answered, start), end: performance.now(), detail: { changed } });
    performance.measure('tags:main-thread', { start, end: performance.now() });
    finish?.resolve(true);
  };

  function request(full) {
    seq += 1;
    pending?.resolve(false);
    return new Promise((resolve) => {
      pending = { resolve };
      worker.postMessage({ url: new URL('/api/tags', location.href).href, seq, full });
    });
  }

  // Reloads the whole list; `message` (a text, or a function of the new
  // list) is shown once it is drawn.
  async function load(message) {
    const ok = await request(true);
    if (!alive || !ok || !message) return;
    show(note(typeof message === 'function' ? message(list) : message));
  }

  // The live values follow while the page is open and visible; rows,
  // selections and open reference lists stay as they are unless the table
  // itself changed.
  let timer = 0;
  const schedule = () => {
    clearTimeout(timer);
    timer = setTimeout(async () => {
      if (!alive) return;
      if (!document.hidden && list && !pending) await request(false);
      if (alive) schedule();
    }, LIVE_MS);
  };
  const onVisible = () => {
    if (document.hidden || !alive || !list || pending) return;
    request(false);
    schedule();
  };
  document.addEventListener('visibilitychange', onVisible);

  system.addEventListener('toggle', () => systemTable.draw());
  main.append(pageEl);
  pageEl.append(toolbar, msg, banner, stats, h('section', { class: 'card', 'data-card': 'tags' }, body), system);
  load();
  schedule();
  return () => {
    alive = false;
    clearTimeout(timer);
    document.removeEventListener('visibilitychange', onVisible);
    worker.terminate();
    table.dispose();
    systemTable.dispose();
  };
}
