// The list of the project's screens.
import { get } from '../shell/api.js';
import { h, errorBox } from '../shell/dom.js';
import { archetypeLabel } from './routes.js';

export function renderScreenList(main) {
  let alive = true;
  const box = h('div', { class: 'screen-grid' }, h('p', { class: 'muted' }, '加载中…'));
  main.append(box);
  get('/api/screens').then((res) => {
    if (!alive) return;
    if (res.screens.length === 0) {
      box.replaceChildren(h('p', { class: 'muted' }, '工程中还没有画面'));
      return;
    }
    box.replaceChildren(...res.screens.map((s) =>
      h('a', { class: 'screen-tile', href: `/screens/${encodeURIComponent(s.id)}`, 'data-link': '', 'data-screen': s.id },
        h('strong', {}, s.title || s.id),
        s.subtitle ? h('span', { class: 'muted' }, s.subtitle) : null,
        h('span', { class: 'archetype', 'data-archetype': s.archetype }, archetypeLabel(s.archetype)),
        h('span', { class: 'muted' }, `${s.unit_count} 台设备 · ${s.point_count} 个点`))));
  }, (err) => alive && box.replaceChildren(errorBox(err)));
  return () => (alive = false);
}
