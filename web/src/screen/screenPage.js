// One screen: header, the three views and the side panels, kept current by
// the live WebSocket. While the live client is not open every value of the
// page is greyed and the time of the last frame is shown.
import { get } from '../shell/api.js';
import { openLive } from '../shell/live.js';
import { h, errorBox } from '../shell/dom.js';
import { archetypeLabel } from '../pages/routes.js';
import { wordLabel, staleText } from '../pages/kit.js';
import { render2d } from './view2d.js';
import { renderVisual } from './viewVisual.js';
import { render3d } from './view3d.js';
import { applyFrame } from './live.js';
import { renderPanels, disposePanels } from './panels.js';
import { fitScale } from './fit.js';
import { bindPoint, openBindDialog } from './bindDialog.js';

export const VIEWS = [
  { key: '3d', label: '3D' },
  { key: 'visual', label: '写实 2.5D' },
  { key: '2d', label: '2D' },
];
export const DEFAULT_VIEW = 'visual';

// The view that the address asks for (`?view=2d|visual|3d`).
export function viewOf(search) {
  const v = new URLSearchParams(search).get('view');
  return VIEWS.some((x) => x.key === v) ? v : DEFAULT_VIEW;
}

// Room kept below the drawing, and the least height it gets.
const BOTTOM_GAP = 16;
const LEAST_HEIGHT = 150;

export function renderScreenPage(main, id, ctx) {
  let alive = true;
  let live = null;
  let scene3d = null;
  let detail = null;
  let frame = null;
  let view = viewOf(location.search);
  let selected = null;
  let liveState = 'connecting';
  let lastFrameAt = null;
  let drawnScale = 0;

  const title = h('div', { class: 'screen-title' }, h('span', { class: 'muted' }, '加载中…'));
  const stateBadge = h('span', { class: 'ws-state', 'data-ws-state': 'connecting' });
  const comm = h('span', { class: 'comm' });
  const tick = h('span', { class: 'muted tick' });
  const staleNote = h('div', { class: 'stale-note', role: 'status', hidden: true });
  const notice = h('div', { class: 'notice', hidden: true });
  const switcher = h('div', { class: 'view-switch', role: 'tablist' });
  const stage = h('div', { class: 'stage-box' });
  const side = h('aside', { class: 'side-panels' });
  const page = h('div', { class: 'screen-page', 'data-stale': 'true' },
    h('div', { class: 'screen-bar' }, h('a', { href: '/screens', 'data-link': '', class: 'back' }, '← 画面列表'), title, comm, tick, stateBadge, switcher),
    staleNote, notice,
    h('div', { class: 'screen-body' }, stage, side));
  main.append(page);

  // Stale from the moment the client leaves `open` until the first frame
  // that arrives after it is open again.
  const setStale = (stale) => {
    page.dataset.stale = String(stale);
    staleNote.hidden = !stale || !lastFrameAt;
    if (stale && lastFrameAt) staleNote.textContent = staleText(lastFrameAt);
  };

  const setState = (st) => {
    liveState = st;
    stateBadge.dataset.wsState = st;
    stateBadge.textContent = wordLabel('live', st);
    if (st !== 'open') setStale(true);
  };
  setState('connecting');

  // The screen as stored again after a binding changed it; the drawing
  // stays, the panels show the new bindings.
  async function reloadScreen() {
    const d = await get(`/api/screens/${encodeURIComponent(id)}`);
    if (!alive) return;
    detail.screen = d.screen;
    drawPanels();
  }

  const binding = {
    bind: (point) => openBindDialog(id, point, () => reloadScreen().catch((err) => showNotice(err.message))),
    unbind: async (point) => {
      try {
        await bindPoint(id, point.id, '');
        await reloadScreen();
        showNotice(null);
      } catch (err) {
        showNotice(err.message);
      }
    },
  };

  const drawPanels = () => renderPanels(side, detail.screen, selected, frame, binding);

  const select = (uid) => {
    selected = uid;
    drawPanels();
  };

  const showNotice = (text) => {
    notice.hidden = !text;
    notice.textContent = text ?? '';
  };

  // The stage scale that fits the width of the box and the height left in
  // the window below it.
  function stageScale() {
    const st = detail.layout.stage;
    const top = stage.getBoundingClientRect().top + window.scrollY;
    const height = Math.max(LEAST_HEIGHT, window.innerHeight - top - BOTTOM_GAP);
    return fitScale(st, stage.clientWidth - 2, height);
  }

  function sizeStage(el, scale) {
    const st = detail.layout.stage;
    el.style.width = `${Math.floor(st.width * scale)}px`;
    el.style.height = `${Math.floor(st.height * scale)}px`;
  }

  function setAddress() {
    const url = `${location.pathname}?view=${view}`;
    if (url !== location.pathname + location.search) history.replaceState(history.state, '', url);
  }

  async function show(next) {
    view = next;
    setAddress();
    for (const b of switcher.children) b.classList.toggle('active', b.dataset.view === view);
    scene3d?.dispose();
    scene3d = null;
    const scale = stageScale();
    drawnScale = scale;
    if (view === '3d') {
      stage.replaceChildren(h('p', { class: 'muted' }, '正在加载 3D 场景…'));
      try {
        const sc = await render3d({ ...detail, snapshot: frame }, { onSelect: select });
        if (!alive || view !== '3d') return sc.dispose();
        scene3d = sc;
        sizeStage(sc.el, scale);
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
      const svg = draw(detail.layout, detail.symbols, { onSelect: select, scale });
      sizeStage(svg, scale);
      stage.replaceChildren(svg);
    }
    applyFrame(stage, frame);
  }

  // A window of another size gets a drawing of its own scale; the 3D scene
  // follows its box.
  let pendingResize = 0;
  const onResize = () => {
    cancelAnimationFrame(pendingResize);
    pendingResize = requestAnimationFrame(() => {
      if (!alive || !detail) return;
      const scale = stageScale();
      if (Math.abs(scale - drawnScale) < 0.005) return;
      if (view === '3d') {
        drawnScale = scale;
        if (scene3d) sizeStage(scene3d.el, scale);
      } else {
        show(view);
      }
    });
  };
  window.addEventListener('resize', onResize);

  // Live values of the 3D view, beside the scene, in the same form as the cards.
  function valueStrip() {
    return h('div', { class: 'value-strip' }, (detail.layout.nodes ?? []).map((n) =>
      h('div', { class: 'strip-unit', 'data-unit-alarm': n.id },
        h('strong', {}, n.unit?.name ?? n.id), ' ',
        h('span', { 'data-unit-status': n.id }),
        (n.unit?.points ?? []).slice(0, 2).map((p) => h('span', { class: 'strip-point', 'data-point': p.id, 'data-with-label': '' }, p.label)))));
  }

  function onFrame(f, { pushed = true } = {}) {
    frame = f;
    comm.textContent = f.comm ? `${f.comm.label}${f.comm.online ? '' : '（离线）'}` : '';
    comm.title = f.comm?.detail ?? '';
    tick.textContent = `#${f.tick} ${f.timestamp}`;
    tick.dataset.tick = String(f.tick);
    applyFrame(stage, f);
    scene3d?.update(f);
    drawPanels();
    lastFrameAt = new Date();
    if (pushed && liveState === 'open') setStale(false);
    else setStale(true);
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
    if (d.snapshot) onFrame(d.snapshot, { pushed: false });
    live = openLive(id, { onFrame: (f) => alive && onFrame(f), onState: (st) => alive && setState(st) });
  }, (err) => {
    if (!alive) return;
    // Without a screen there is nothing to keep live.
    title.replaceChildren(errorBox(err));
    stateBadge.remove();
    page.dataset.stale = 'false';
  });

  return () => {
    alive = false;
    window.removeEventListener('resize', onResize);
    cancelAnimationFrame(pendingResize);
    live?.close();
    scene3d?.dispose();
    disposePanels(side);
  };
}
