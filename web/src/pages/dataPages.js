// Pages that show what their endpoints answer, one card per endpoint; a
// failed call shows the server's error text in its card.
import { get, post } from '../shell/api.js';
import { h } from '../shell/dom.js';
import { orNotBuilt } from './kit.js';
import { renderValue } from './generic.js';

const SECTIONS = {
  plugins: [
    { title: '已装插件', path: '/api/plugins', link: (p) => (p?.id ? `/plugins/${encodeURIComponent(p.id)}` : null) },
    { title: '插件来源', path: '/api/plugin-sources' },
  ],
};

function section(def, alive) {
  const body = h('div', { class: 'card-body' }, h('p', { class: 'muted' }, '加载中…'));
  const result = h('div', { class: 'card-result' });
  const actions = def.action
    ? h('button', {
        class: 'btn',
        onclick: async () => {
          result.replaceChildren(h('span', { class: 'muted' }, '测试中…'));
          try {
            result.replaceChildren(renderValue(await post(def.action.path, {})));
          } catch (err) {
            result.replaceChildren(orNotBuilt(err));
          }
        },
      }, def.action.label)
    : null;
  get(def.path).then(
    (data) => alive() && body.replaceChildren(renderValue(data)),
    (err) => alive() && body.replaceChildren(orNotBuilt(err)),
  );
  return h('section', { class: 'card', 'data-endpoint': def.path }, h('div', { class: 'card-head' }, h('h2', {}, def.title), actions), body, result);
}

export function renderDataPage(main, key) {
  let alive = true;
  main.append(h('div', { class: 'cards' }, (SECTIONS[key] ?? []).map((d) => section(d, () => alive))));
  return () => (alive = false);
}
