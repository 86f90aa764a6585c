// The project backup and migration section of the settings page: the
// scheduled backup's settings and last run, the stored snapshots with their
// restore, the storage the data take, the export downloads and the import of
// a package, and the push to other machines below them.
import { api, get, post, put } from '../shell/api.js';
import { h, errorBox } from '../shell/dom.js';
import { failure, filePicker, note, field, input, checkbox, table, text, readNumbers, problemsError, bytesText } from './kit.js';
import { reviewReport, summaryText, timeText } from './importReport.js';
import { pushSection } from './settingsPush.js';

// The body limit of the package upload route.
export const PACKAGE_LIMIT = 512 * 1024 * 1024;

const LABELS = { enabled: '启用', time: '备份时间', keep: '保留份数', dir: '备份目录' };

function settingsForm(status, onSaved) {
  const s = status.settings ?? {};
  const enabled = checkbox('backup-enabled', s.enabled);
  const time = input('backup-time', s.time ?? '00:00', { placeholder: '00:00', maxlength: 5, size: 6 });
  const keep = input('backup-keep', String(s.keep ?? 7), { type: 'number', min: 1, step: 1 });
  const dir = input('backup-dir', s.dir ?? '', { placeholder: '留空则用默认目录', disabled: !status.local });
  const result = h('div', { class: 'card-result' });
  async function save() {
    const { values, problems } = readNumbers([['keep', keep, '保留份数', 'count']]);
    if (problems.length) {
      result.replaceChildren(failure(problemsError(problems)));
      return;
    }
    // A viewer on another machine cannot change the folder: the stored one is sent back.
    const folder = status.local ? dir.value.trim() || null : s.dir ?? null;
    result.replaceChildren(h('span', { class: 'muted' }, '保存中…'));
    try {
      await put('/api/backup/config', { enabled: enabled.checked, time: time.value.trim(), keep: values.keep, dir: folder });
      onSaved('备份设置已保存');
    } catch (err) {
      result.replaceChildren(failure(err, LABELS));
    }
  }
  return {
    el: h('div', { class: 'backup-settings' },
      h('div', { class: 'form-grid' },
        field('每日自动备份', enabled),
        field('备份时间', time, '本地时间 HH:MM'),
        field('保留份数', keep, '自动备份保留最近几份'),
        field('备份目录', dir, status.local ? '留空则存到数据目录下的 backups' : '只能在服务所在的电脑上修改')),
      result),
    save,
  };
}

function lastRun(status) {
  const last = status.settings?.last;
  const rows = last
    ? [
      ['时间', 'at', timeText(last.at)],
      ['结果', 'ok', h('span', { class: last.ok ? 'ok-text' : 'bad-text' }, last.ok ? '成功' : '失败')],
      ['说明', 'message', text(last.message)],
      ['文件', 'file', text(last.file)],
      ['重试次数', 'attempts', String(last.attempts ?? 0)],
    ]
    : [['时间', 'at', '还没有备份过']];
  rows.push(['备份目录', 'backup_dir', [status.backup_dir ?? '—', status.default_dir ? h('span', { class: 'badge' }, '默认') : null]]);
  return h('dl', { class: 'kv backup-last', 'data-last-run': last ? String(!!last.ok) : 'none' },
    rows.flatMap(([label, key, value]) => [h('dt', {}, label), h('dd', { 'data-field': key }, value)]));
}

function storageView(st) {
  const s = st ?? {};
  const rows = [
    ['报警库', 'alarms_bytes'], ['统计库', 'oee_bytes'], ['历史数据', 'history_bytes'], ['日志', 'logs_bytes'], ['备份', 'backups_bytes'],
  ];
  return h('dl', { class: 'kv backup-storage' },
    rows.flatMap(([label, key]) => [h('dt', {}, label), h('dd', { 'data-field': key }, bytesText(s[key]))]),
    h('dt', {}, '磁盘'), h('dd', { 'data-field': 'disk' }, `可用 ${bytesText(s.disk_free_bytes)} / 共 ${bytesText(s.disk_total_bytes)}`));
}

const applyImport = (token) => post('/api/project/import/apply', { token });

function snapshotList(status, onRestored, say) {
  const rows = Array.isArray(status.snapshots) ? status.snapshots : [];
  if (!rows.length) return h('p', { class: 'muted', 'data-snapshots': '0' }, '还没有备份');
  async function restore(s, btn) {
    btn.disabled = true;
    say(h('span', { class: 'muted' }, '预检中…'));
    try {
      const report = await post(`/api/backup/snapshots/${encodeURIComponent(s.name)}/precheck`, {});
      say(null);
      reviewReport(`还原备份 ${s.name}`, report, { apply: applyImport, confirmText: '确认还原', after: () => onRestored() });
    } catch (err) {
      say(failure(err));
    } finally {
      btn.disabled = false;
    }
  }
  const cols = [
    ['名称', (s) => h('code', {}, s.name)],
    ['类型', (s) => text(s.kind_label)],
    ['时间', (s) => timeText(s.created_at)],
    ['大小', (s) => bytesText(s.size)],
    ['内容', (s) => h('span', { 'data-summary': '' }, summaryText(s.summary))],
  ];
  if (status.import_local) {
    cols.push(['', (s) => {
      const btn = h('button', { class: 'btn', 'data-action': 'restore-snapshot' }, '还原');
      btn.addEventListener('click', () => restore(s, btn));
      return btn;
    }]);
  }
  return h('div', { 'data-snapshots': String(rows.length) }, table(rows, cols, { rowAttrs: (s) => ({ 'data-snapshot': s.name }) }));
}

// Both exports are plain download links: the browser saves each under the
// name the server gives it ("vexa-project-20250303-0905.vexa.zip"), with or
// without the databases; the two buttons say which one a person asks for.
function exportLinks() {
  return h('div', { class: 'actions export-links' },
    h('a', { class: 'btn', href: '/api/project/export?with_data=0', download: '', 'data-export': '0' }, '导出工程（不含数据）'),
    h('a', { class: 'btn', href: '/api/project/export?with_data=1', download: '', 'data-export': '1' }, '导出工程和数据库'));
}

function importForm(onImported) {
  const file = h('input', { type: 'file', name: 'project-package', accept: '.zip,application/zip' });
  const start = h('button', { class: 'btn primary', 'data-action': 'import-precheck' }, '上传并预检');
  const result = h('div', { class: 'card-result' });
  start.addEventListener('click', async () => {
    const chosen = file.files?.[0];
    if (!chosen) {
      result.replaceChildren(failure({ message: '请先选择工程包文件（.zip）' }));
      return;
    }
    start.disabled = true;
    result.replaceChildren(h('span', { class: 'muted' }, '上传并预检中…'));
    try {
      const report = await api(`/api/project/import/precheck?filename=${encodeURIComponent(chosen.name)}`, {
        method: 'POST', raw: chosen, headers: { 'Content-Type': 'application/zip' }, limit: PACKAGE_LIMIT,
      });
      result.replaceChildren();
      reviewReport(`导入工程包 ${chosen.name}`, report, { apply: applyImport, after: () => onImported() });
    } catch (err) {
      result.replaceChildren(failure(err));
    } finally {
      start.disabled = false;
    }
  });
  return h('div', { class: 'import-form', 'data-import': '' },
    h('div', { class: 'toolbar' }, filePicker(file), start),
    h('p', { class: 'muted' }, '导入前会先把当前工程备份一份；可在上面的备份列表里还原。'),
    result);
}

// The section's card. `alive()` says whether the page is still shown.
export function backupCard(alive) {
  const body = h('div', { class: 'card-body' }, h('p', { class: 'muted' }, '加载中…'));
  const msg = h('div', { class: 'card-result', 'data-backup-result': '' });
  const say = (...nodes) => msg.replaceChildren(...nodes.filter(Boolean));
  let status = null;
  let form = null;

  // `fresh`: the settings form is built anew from the answer (after a
  // save); otherwise it keeps what was typed into it.
  async function load(message, fresh = false) {
    let next;
    try {
      next = await get('/api/backup/status');
    } catch (err) {
      if (alive()) body.replaceChildren(errorBox(err));
      return;
    }
    if (!alive()) return;
    status = next;
    if (message) say(note(message));
    if (!form || fresh) form = settingsForm(status, (m) => load(m, true));
    body.replaceChildren(
      form.el,
      h('h3', {}, '最近一次备份'), lastRun(status),
      h('h3', {}, '备份列表'), snapshotList(status, () => load(), say),
      h('h3', {}, '存储占用'), storageView(status.storage),
      h('h3', {}, '导出'), exportLinks(),
      h('h3', {}, '导入'),
      status.import_local ? importForm(() => load()) : h('p', { class: 'muted', 'data-import-remote': '' }, '导入和还原只能在服务所在的电脑上操作'));
    openDir.disabled = !status.local;
  }

  async function act(btn, busy, job) {
    btn.disabled = true;
    say(h('span', { class: 'muted' }, busy));
    try {
      await job();
    } catch (err) {
      say(failure(err));
    } finally {
      btn.disabled = btn === openDir ? !status?.local : false;
    }
  }
  const runNow = h('button', { class: 'btn primary', 'data-action': 'backup-run' }, '立即备份');
  runNow.addEventListener('click', () => act(runNow, '备份中…', async () => {
    const r = await post('/api/backup/run', {});
    await load(r.file ? `已备份：${r.file}` : '工程与最近一份备份相同，没有新建备份');
  }));
  const save = h('button', { class: 'btn', 'data-action': 'backup-save' }, '保存设置');
  save.addEventListener('click', () => form && act(save, '保存中…', () => form.save()));
  const openDir = h('button', { class: 'btn', 'data-action': 'backup-open-dir', disabled: true }, '打开备份目录');
  openDir.addEventListener('click', () => act(openDir, '打开中…', async () => {
    const r = await post('/api/backup/open-dir', {});
    say(note(`已打开备份目录：${r.path}`));
  }));
  const clearLogs = h('button', { class: 'btn', 'data-action': 'clear-logs' }, '清理日志');
  clearLogs.addEventListener('click', () => act(clearLogs, '清理中…', async () => {
    const r = await post('/api/system/clear-logs', {});
    await load(`已清理 ${r.deleted} 个日志文件，释放 ${bytesText(r.freed_bytes)}`);
  }));

  load();
  return h('section', { class: 'card', 'data-card': 'backup' },
    h('div', { class: 'card-head' }, h('h2', {}, '工程备份与迁移')),
    h('div', { class: 'actions' }, runNow, save, openDir, clearLogs),
    msg, body,
    pushSection(alive));
}
