// The change report of a project package before it is applied: where it
// comes from, what it changes section by section and in the communication
// settings, then the confirmation with the token and what the apply did.
// Imports, restores and pushes to another machine show the same view.
import { h } from '../shell/dom.js';
import { dialog, failure, note, table, text, wordLabel } from './kit.js';

// The server lists at most this many names per added or removed list.
export const LISTED_NAMES = 30;

// The project's parts in the order of a package summary.
const SUMMARY_KEYS = ['screens', 'tags', 'alarm_rules', 'history_groups', 'equipments', 'shifts'];

// "画面 2 · 点表变量 14 · …" of a summary object; parts it lacks are left out.
export function summaryText(summary) {
  if (!summary || typeof summary !== 'object') return '—';
  const parts = SUMMARY_KEYS.filter((k) => summary[k] !== undefined).map((k) => `${wordLabel('projectPart', k)} ${summary[k]}`);
  return parts.length ? parts.join(' · ') : '—';
}

// "2026-12-28T14:18:28.657+00:00" → "2026-12-28 14:18:28"; other texts as sent.
export function timeText(at) {
  if (!at) return '—';
  const m = String(at).match(/^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2}:\d{2})/);
  return m ? `${m[1]} ${m[2]}` : String(at);
}

// An added or removed list: its names as sent, at most LISTED_NAMES, with
// their count beside them; a full list may have been cut by the server,
// which sends no total, so it says that there may be more.
export function nameList(names, kind) {
  const all = Array.isArray(names) ? names : [];
  if (!all.length) return h('span', { class: 'muted', 'data-list': kind, 'data-count': '0' }, '—');
  const shown = all.slice(0, LISTED_NAMES);
  const cut = all.length >= LISTED_NAMES;
  return h('div', { class: 'name-list', 'data-list': kind, 'data-count': String(all.length) },
    h('span', { class: 'name-count' }, cut ? `只列出前 ${LISTED_NAMES} 项，可能还有更多` : `${all.length} 项`),
    h('span', { class: 'names' }, shown.join('、')));
}

function collectRows(before, after) {
  const cells = (c, key) => (key === 'mode' ? wordLabel('source', c?.[key]) : text(c?.[key]));
  return [
    ['数据源模式', 'mode'], ['ZENTRA 地址', 'zentra_url'], ['采集周期（ms）', 'poll_interval_ms'],
  ].map(([label, key]) => ({ label, key, before: cells(before, key), after: cells(after, key) }));
}

// The report `report` (a precheck answer) as an element.
export function reportView(report) {
  const r = report ?? {};
  const warnings = Array.isArray(r.warnings) ? r.warnings : [];
  const changes = Array.isArray(r.changes) ? r.changes : [];
  const facts = [
    ['来源', 'source', text(r.source)],
    ['打包时间', 'created_at', timeText(r.created_at)],
    ['打包版本', 'app_version', text(r.app_version)],
    ['类型', 'kind_label', text(r.kind_label)],
  ];
  return h('div', { class: 'import-report', 'data-report': '' },
    h('dl', { class: 'kv' }, facts.flatMap(([label, key, value]) => [h('dt', {}, label), h('dd', { 'data-field': key }, value)])),
    warnings.length ? h('ul', { class: 'report-warnings msg msg-warn', 'data-warnings': '' }, warnings.map((w) => h('li', {}, w))) : null,
    r.unchanged ? note('包里的工程与当前工程完全相同，导入不会改变任何内容', 'ok') : null,
    table(changes, [
      ['内容', (c) => text(c.label)],
      ['当前', (c) => h('span', { 'data-before': '' }, String(c.before ?? 0))],
      ['导入后', (c) => h('span', { 'data-after': '' }, String(c.after ?? 0))],
      ['新增', (c) => nameList(c.added, 'added')],
      ['移除', (c) => nameList(c.removed, 'removed')],
    ], { rowAttrs: (c) => ({ 'data-change': c.key }) }),
    h('div', { class: 'report-collect', 'data-collect-changed': String(!!r.collect_changed) },
      h('h3', {}, r.collect_changed ? '通信设置将改变' : '通信设置不变'),
      table(collectRows(r.collect_before, r.collect_after), [
        ['设置', (row) => row.label],
        ['当前', (row) => h('span', { 'data-collect-before': row.key }, row.before)],
        ['导入后', (row) => h('span', { 'data-collect-after': row.key }, row.after)],
      ])));
}

// What an apply answered: the pre-import snapshot, the summary and a
// collect configuration that could not be taken over.
export function appliedView(answer) {
  const res = answer?.result ?? {};
  return h('div', { class: 'import-applied', 'data-applied': '' },
    note('已导入'),
    h('dl', { class: 'kv' },
      h('dt', {}, '导入前备份'), h('dd', { 'data-field': 'preimport_snapshot' }, text(res.preimport_snapshot)),
      h('dt', {}, '来源'), h('dd', { 'data-field': 'applied_source' }, text(res.source)),
      h('dt', {}, '现有内容'), h('dd', { 'data-field': 'summary' }, summaryText(res.summary))),
    answer?.collect_error ? h('div', { class: 'msg msg-warn', 'data-field': 'collect_error', role: 'alert' }, `采集配置未生效：${answer.collect_error}`) : null);
}

// Shows `report` in a dialog titled `title`; confirming calls
// `apply(token)`, whose answer is shown, and then `after(answer, dialog)`.
export function reviewReport(title, report, { apply, confirmText = '确认导入', after } = {}) {
  const d = dialog(title, { wide: true });
  d.el.dataset.dialog = 'import-report';
  const result = h('div', { class: 'card-result' });
  d.body.append(reportView(report), result);
  const confirm = h('button', { class: 'btn primary', 'data-action': 'confirm-import' }, confirmText);
  confirm.disabled = !report?.token;
  confirm.addEventListener('click', async () => {
    confirm.disabled = true;
    result.replaceChildren(h('p', { class: 'muted' }, '执行中…'));
    try {
      const answer = await apply(report.token);
      result.replaceChildren(appliedView(answer));
      confirm.remove();
      after?.(answer, d, result);
    } catch (err) {
      result.replaceChildren(failure(err));
      confirm.disabled = false;
    }
    // The outcome is said where the person looks: the report above it may
    // be longer than the dialog.
    result.scrollIntoView({ block: 'nearest' });
  });
  d.foot.append(confirm, h('button', { class: 'btn', 'data-action': 'close', onclick: () => d.close() }, '关闭'));
  return d;
}
