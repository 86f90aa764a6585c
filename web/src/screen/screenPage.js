// One screen: header, the three views and the side panels, kept current by
// the live WebSocket.
import { get } from '../shell/api.js';
import { openLive } from '../shell/live.js';
import { h, errorBox } from '../shell/dom.js';
import { archetypeLabel } from '../pages/routes.js';
import { render2d } from './view2d.js';
import { renderVisual } from './viewVisual.js';
import { render3d } from './view3d.js';
import { applyFrame } from './live.js';
import { renderPanels, disposePanels } from './panels.js';

const VIEWS = [
  { key: '3d', label: '3D' },
  { key: 'visual', label: '写实 2.5D' },
  { key: '2d', label: '2D' },
];
const STATE_TEXT = { connecting: '连接中', reconnecting: '重新连接中', open: '实时' };

export function renderScreenPage(main, id, ctx) {
  let alive = true;
  let live = null;
  let scene3d = null;
  let detail = null;
  let frame = null;
  let view = 'visual';
  let selected = null;

  const title = h('div', { class: 'screen-title' }, h('span', { class: 'muted' }, '加载中…'));
  const stateBadge = h('span', { class: 'ws-state', 'data-ws-state': 'connecting' });
  const comm = h('span', { class: 'comm' });
  const tick = h('span', { class: 'muted tick' });
  const notice = h('div', { class: 'notice', hidden: true });
  const switcher = h('div', { class: 'view-switch', role: 'tablist' });
  const stage = h('div', { class: 'stage-box' });
  const side = h('aside', { class: 'side-panels' });
  main.append(
    h('div', { class: 'screen-bar' }, h('a', { href: '/screens', 'data-link': '', class: 'back' }, '← 画面列表'), title, comm, tick, stateBadge, switcher),
    notice,
    h('div', { class: 'screen-body' }, stage, side),
  );

  const setState = (st) => {
    stateBadge.dataset.wsState = st;
    stateBadge.textContent = `${STATE_TEXT[st]} ${st}`;
  };
  setState('connecting');

  const select = (uid) => {
    selected = uid;
    renderPanels(side, detail.screen, selected, frame);
  };

  const showNotice = (text) => {
    notice.hidden = !text;
    notice.textContent = text ?? '';
  };

  async function show(next) {
    view = next;
    for (const b of switcher.children) b.classList.toggle('active', b.dataset.view === view);
    scene3d?.dispose();
    scene3d = null;
    if (view === '3d') {
      stage.replaceChildren(h('p', { class: 'muted' }, '正在加载 3D 场景…'));
      try {
        const sc = await render3d({ ...detail, snapshot: frame }, { onSelect: select });
        if (!alive || view !== '3d') return sc.dispose();
        scene3d = sc;
        stage.replaceChildren(sc.el, valueStrip());
        showNotice(null);
      } catch (err) {
        if (!alive) return;
        if (!err.fallback) throw err;
        showNotice(err.message);
        return show('visual');
      }
    } else {
      const draw = view === '2d' ? render2d : renderVisual;
      stage.replaceChildren(draw(detail.layout, detail.symbols, { onSelect: select }));
    }
    applyFrame(stage, frame);
  }

  // Live values of the 3D view, beside the scene, in the same form as the cards.
  function valueStrip() {
    return h('div', { class: 'value-strip' }, (detail.layout.nodes ?? []).map((n) =>
      h('div', { class: 'strip-unit', 'data-unit-alarm': n.id },
        h('strong', {}, n.unit?.name ?? n.id), ' ',
        h('span', { 'data-unit-status': n.id }),
        (n.unit?.points ?? []).slice(0, 2).map((p) => h('span', { class: 'strip-point', 'data-point': p.id, 'data-with-label': '' }, p.label)))));
  }

  function onFrame(f) {
    frame = f;
    comm.textContent = f.comm ? `${f.comm.label}${f.comm.online ? '' : '（离线）'}` : '';
    comm.title = f.comm?.detail ?? '';
    tick.textContent = `#${f.tick} ${f.timestamp}`;
    tick.dataset.tick = String(f.tick);
    applyFrame(stage, f);
    scene3d?.update(f);
    renderPanels(side, detail.screen, selected, f);
  }

  get(`/api/screens/${encodeURIComponent(id)}`).then((d) => {
    if (!alive) return;
    detail = d;
    const sc = d.screen ?? {};
    ctx.setTitle(sc.title || '监控画面');
    title.replaceChildren(h('strong', {}, sc.title || sc.id), h('span', { class: 'archetype' }, archetypeLabel(sc.archetype)));
    if (d.layout?.fallback_note) title.append(h('span', { class: 'muted' }, d.layout.fallback_note));
    selected = sc.panels?.default_selected_unit ?? sc.units?.[0]?.id ?? null;
    for (const v of VIEWS) switcher.append(h('button', { class: 'btn', 'data-view': v.key, onclick: () => show(v.key) }, v.label));
    show(view);
    // A server without live values yet sends the screen without a first frame.
    if (d.snapshot) onFrame(d.snapshot);
    live = openLive(id, { onFrame: (f) => alive && onFrame(f), onState: (st) => alive && setState(st) });
  }, (err) => {
    if (!alive) return;
    title.replaceChildren(errorBox(err));
    setState('connecting');
  });

  return () => {
    alive = false;
    live?.close();
    scene3d?.dispose();
    disposePanels(side);
  };
}
