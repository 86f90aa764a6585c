// Binding one point of a screen to a tag: the tag picker in a dialog, saved
// through the screen's binding route. The refusal stays in the dialog.
import { get, post } from '../shell/api.js';
import { h } from '../shell/dom.js';
import { dialog, failure } from '../pages/kit.js';
import { TagPicker } from '../pages/tagPicker.js';

// Saves `tag` ("" unbinds) on point `pointId` of screen `screenId`.
export function bindPoint(screenId, pointId, tag) {
  return post(`/api/screens/${encodeURIComponent(screenId)}/bind-tags`, { tags: { [pointId]: tag } });
}

// Opens the dialog for `point`; `done()` is called once the binding is saved.
export function openBindDialog(screenId, point, done) {
  const d = dialog(`绑定变量：${point.label || point.id}`, { wide: true, onClose: () => picker.dispose() });
  d.el.dataset.dialog = 'bind-point';
  const result = h('div', { class: 'dlg-result' });
  const save = h('button', { class: 'btn primary', 'data-action': 'save-binding', disabled: true }, '绑定');
  // One tag per point: the newest choice replaces the one before.
  const picker = new TagPicker({
    name: 'bind-tag',
    empty: '点表中还没有变量',
    onChange: (names) => {
      const last = names.find((n) => !chosen.includes(n)) ?? names[names.length - 1];
      chosen = last ? [last] : [];
      picker.set(chosen);
      save.disabled = chosen.length === 0;
    },
  });
  let chosen = [];
  save.addEventListener('click', async () => {
    save.disabled = true;
    result.replaceChildren(h('span', { class: 'muted' }, '保存中…'));
    try {
      await bindPoint(screenId, point.id, chosen[0]);
      d.close();
      done();
    } catch (err) {
      result.replaceChildren(failure(err));
      save.disabled = false;
    }
  });
  d.body.append(h('p', { class: 'muted' }, `测点 ${point.id}`), picker.el, result);
  d.foot.append(save, h('button', { class: 'btn', onclick: () => d.close() }, '取消'));
  get('/api/tags').then((list) => {
    picker.setTags((list.tags ?? []).map((t) => ({ name: t.name, desc: t.desc })));
  }, (err) => result.replaceChildren(failure(err)));
  return d;
}
