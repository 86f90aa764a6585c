// The quick-ask panel of the sidebar: the presets of the enabled plug-ins,
// read afresh each time the panel opens. Choosing one asks its prompt in a
// new conversation of the AI page.
import { get } from '../shell/api.js';
import { h } from '../shell/dom.js';
import { orNotBuilt } from './kit.js';
import { askInNewChat } from './aiChat.js';

export function quickAskPanel({ navigate }) {
  const list = h('div', { class: 'quick-ask-list' });
  const panel = h('div', { class: 'quick-ask-panel', 'data-panel': 'quick-ask', hidden: true },
    h('div', { class: 'quick-ask-head' }, h('strong', {}, '快捷提问'),
      h('button', { class: 'dlg-x', title: '关闭', onclick: () => close() }, '×')),
    list);
  const toggle = h('button', { class: 'btn quick-ask-toggle', 'data-action': 'quick-ask', 'aria-expanded': 'false' }, '快捷提问');
  let reads = 0;

  function close() {
    panel.hidden = true;
    toggle.setAttribute('aria-expanded', 'false');
  }

  async function open() {
    panel.hidden = false;
    toggle.setAttribute('aria-expanded', 'true');
    list.replaceChildren(h('p', { class: 'muted' }, '加载中…'));
    // Only the answer of the latest opening is shown.
    const mine = ++reads;
    try {
      const { items } = await get('/api/plugins/ask');
      if (mine !== reads) return;
      list.replaceChildren(...(items?.length
        ? items.map((item) => h('button', {
          class: 'quick-ask-item',
          'data-plugin': item.plugin_id,
          title: item.plugin_name,
          onclick: () => {
            close();
            askInNewChat(item.prompt);
            navigate('/ai');
          },
        }, h('b', { 'data-field': 'title' }, item.title), item.sub ? h('span', { class: 'muted', 'data-field': 'sub' }, item.sub) : null))
        : [h('p', { class: 'muted' }, '还没有快捷提问：启用带快捷提问的插件后出现在这里')]));
    } catch (err) {
      if (mine === reads) list.replaceChildren(orNotBuilt(err));
    }
  }

  toggle.addEventListener('click', () => (panel.hidden ? open() : close()));
  document.addEventListener('keydown', (ev) => ev.key === 'Escape' && !panel.hidden && close());
  const el = h('div', { class: 'quick-ask' }, toggle, panel);
  // A click anywhere else closes the panel.
  document.addEventListener('click', (ev) => !panel.hidden && !el.contains(ev.target) && close());
  return el;
}
