// The list of the project's screens, with the deletion dialog that shows
// what else refers to a screen and offers to clean that up.
import { api, get, isNotBuilt } from '../shell/api.js';
import { h, errorBox } from '../shell/dom.js';
import { archetypeLabel } from './routes.js';
import { dialog, failure, note, checkbox, table } from './kit.js';

function impactView(imp) {
  const part = (title, rows, cols) => (rows.length ? h('div', { class: 'impact-part' }, h('h3', {}, `${title}（${rows.length}）`), table(rows, cols)) : null);
  const none = !imp.referenced_by_screens.length && !imp.child_screens.length && !imp.alarm_rules.length && !imp.oee_equipments.length;
  return h('div', { class: 'screen-impact' },
    h('p', {}, `画面「${imp.title || imp.screen_id}」含 ${imp.unit_count} 台设备、${imp.point_count} 个测点，绑定 ${imp.used_tag_count} 个变量。`),
    none ? h('p', { class: 'muted' }, '没有其他画面、报警规则或设备统计引用该画面。') : null,
    part('跳转到该画面的设备', imp.referenced_by_screens, [['画面', (r) => r.screen_title || r.screen_id], ['设备', (r) => r.unit_name || r.unit_id]]),
    part('下级画面', imp.child_screens, [['画面', (r) => r.screen_title || r.screen_id]]),
    part('关联报警规则', imp.alarm_rules, [['规则', (r) => r.name || r.id], ['变量', (r) => r.tag]]),
    part('关联设备统计', imp.oee_equipments, [['设备', (r) => r.device_name || r.id]]));
}

// A missing snapshot is a failed backup only where this version has the
// backup subsystem; without it no backup was attempted.
async function backupText(snapshot) {
  if (snapshot) return `，删除前已备份为 ${snapshot}`;
  try {
    await get('/api/backup/status');
  } catch (err) {
    if (isNotBuilt(err)) return '';
  }
  return '（未能生成删除前备份）';
}

function deleteScreenDialog(s, onDone) {
  const dlg = dialog(`删除画面「${s.title || s.id}」`, { wide: true });
  const cleanup = checkbox('cleanup_related', false);
  const result = h('div', { class: 'dlg-result' });
  const go = h('button', { class: 'btn danger', 'data-action': 'confirm-delete-screen', disabled: true }, '删除画面');
  const check = h('div', {}, h('p', { class: 'muted' }, '正在检查引用…'));
  get(`/api/screens/${encodeURIComponent(s.id)}/delete-check`).then((imp) => {
    check.replaceChildren(impactView(imp));
    go.disabled = false;
  }, (err) => check.replaceChildren(failure(err)));
  go.addEventListener('click', async () => {
    result.replaceChildren(h('span', { class: 'muted' }, '删除中…'));
    try {
      const r = await api(`/api/screens/${encodeURIComponent(s.id)}?cleanup_related=${cleanup.checked}`, { method: 'DELETE' });
      dlg.close();
      const cleaned = cleanup.checked ? `；清理报警规则 ${r.removed_alarm_rules} 条、设备统计 ${r.removed_oee_equipments} 台、画面跳转 ${r.cleaned_screen_refs} 个` : '';
      onDone(`画面「${r.title || r.deleted_id}」已删除${await backupText(r.backup_snapshot)}${cleaned}`);
    } catch (err) {
      result.replaceChildren(failure(err));
    }
  });
  dlg.body.append(check,
    h('label', { class: 'check' }, cleanup, ' 同时清理关联的报警规则、设备统计，以及其他画面指向它的跳转与上级设置'), result);
  dlg.foot.append(go, h('button', { class: 'btn', onclick: () => dlg.close() }, '取消'));
}

export function renderScreenList(main) {
  let alive = true;
  const msg = h('div', { class: 'page-msg' });
  const box = h('div', { class: 'screen-grid' }, h('p', { class: 'muted' }, '加载中…'));
  main.append(msg, box);
  function load(message) {
    if (message) msg.replaceChildren(note(message));
    get('/api/screens').then((res) => {
      if (!alive) return;
      if (res.screens.length === 0) {
        box.replaceChildren(h('p', { class: 'muted' }, '工程中还没有画面'));
        return;
      }
      box.replaceChildren(...res.screens.map((s) => h('div', { class: 'screen-item' },
        h('a', { class: 'screen-tile', href: `/screens/${encodeURIComponent(s.id)}`, 'data-link': '', 'data-screen': s.id },
          h('strong', {}, s.title || s.id),
          s.subtitle ? h('span', { class: 'muted' }, s.subtitle) : null,
          h('span', { class: 'archetype', 'data-archetype': s.archetype }, archetypeLabel(s.archetype)),
          h('span', { class: 'muted' }, `${s.unit_count} 台设备 · ${s.point_count} 个点`)),
        h('button', { class: 'btn danger tile-delete', 'data-action': 'delete-screen', 'data-delete-screen': s.id, title: '删除画面', onclick: () => deleteScreenDialog(s, load) }, '删除'))));
    }, (err) => alive && box.replaceChildren(errorBox(err)));
  }
  load();
  return () => (alive = false);
}
