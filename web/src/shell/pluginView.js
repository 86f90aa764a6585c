// One plug-in's own page, framed from the server; used in the application
// and in the plug-in window.
import { get } from './api.js';
import { h, errorBox } from './dom.js';

export async function renderPluginPage(container, id) {
  container.replaceChildren(h('div', { class: 'muted' }, '加载中…'));
  try {
    const info = await get(`/api/plugins/${encodeURIComponent(id)}`);
    const name = info?.name ?? info?.plugin?.name ?? id;
    container.replaceChildren(
      h('div', { class: 'plg-head' },
        h('img', { class: 'plg-icon', src: `/api/plugins/${encodeURIComponent(id)}/icon`, alt: '' }),
        h('strong', {}, name)),
      h('iframe', { class: 'plg-frame', src: `/api/plugins/${encodeURIComponent(id)}/ui/`, title: name }),
    );
  } catch (err) {
    container.replaceChildren(errorBox(err));
  }
}
