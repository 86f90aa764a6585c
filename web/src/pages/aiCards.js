// What an answer of the built-in agent shows beside its text: plan cards,
// which a person on the server's own machine applies or cancels, and
// drawing cards, each a page of the server shown in a sandboxed frame that
// talks to this page only through window messages.
import { api } from '../shell/api.js';
import { h } from '../shell/dom.js';
import { dialog, failure } from './kit.js';

export const PLAN_ITEM_LIMIT = 12;
export const STATUS_LABELS = { pending: '待确认', applied: '已执行', cancelled: '已取消', expired: '已过期' };
export const WIDGET_MAX_HEIGHT = 1800;
export const EXPORT_TIMEOUT_MS = 8000;
const PNG_PREFIX = 'data:image/png;base64,';

// ---------------------------------------------------------------- plan cards

// A plan card. `env.canApply()` tells whether this caller may apply;
// `env.regenerate(card)` asks the agent again for an expired card.
export function planCard(card, env) {
  const state = { ...card };
  const el = h('div', { class: 'plan-card', 'data-plan-id': card.plan_id });
  const msg = h('div', { class: 'plan-msg' });

  async function decide(verb) {
    msg.replaceChildren(h('span', { class: 'muted' }, verb === 'apply' ? '执行中…' : '取消中…'));
    try {
      const r = await api(`/api/agent/plans/${encodeURIComponent(state.plan_id)}/${verb}`, { method: 'POST' });
      if (verb === 'apply') Object.assign(state, { status: 'applied', result_text: r.summary ?? '' });
      else if (state.status !== 'applied') Object.assign(state, { status: 'cancelled', result_text: '已取消执行' });
      msg.replaceChildren();
    } catch (err) {
      // 410: the plan is gone; the card says so and offers a new one.
      if (err.status === 410) Object.assign(state, { status: 'expired', result_text: err.message });
      msg.replaceChildren(err.status === 410 ? '' : failure(err));
    }
    draw();
  }

  function draw() {
    const pending = state.status === 'pending';
    const items = (state.items ?? []).slice(0, PLAN_ITEM_LIMIT);
    el.dataset.status = state.status;
    // replaceChildren writes a null as the text "null": the parts left out go first.
    el.replaceChildren(...[
      h('div', { class: 'plan-head' },
        h('span', { class: 'badge' }, state.action),
        h('span', { class: `badge plan-status st-${state.status}`, 'data-status': state.status }, STATUS_LABELS[state.status] ?? state.status)),
      h('p', { class: 'plan-summary' }, state.summary),
      items.length ? h('ul', { class: 'plan-items' }, items.map((t) => h('li', {}, t))) : null,
      state.warnings?.length ? h('ul', { class: 'plan-warnings warn-text' }, state.warnings.map((t) => h('li', {}, t))) : null,
      state.blocked ? h('p', { class: 'plan-blocked error-text' }, state.blocked_reason || '该计划无法执行') : null,
      state.result_text ? h('p', { class: 'plan-result' }, state.result_text) : null,
      state.target_screen_id
        ? h('a', { class: 'plan-screen', href: `/screens/${encodeURIComponent(state.target_screen_id)}`, 'data-link': '' }, `查看画面 ${state.target_screen_id}`)
        : null,
      h('div', { class: 'toolbar' },
        pending && !state.blocked && env.canApply()
          ? h('button', { class: 'btn primary', 'data-action': 'apply-plan', onclick: () => decide('apply') }, '确认执行')
          : null,
        pending ? h('button', { class: 'btn', 'data-action': 'cancel-plan', onclick: () => decide('cancel') }, '取消') : null,
        state.status === 'expired'
          ? h('button', { class: 'btn', 'data-action': 'regenerate-plan', onclick: () => env.regenerate(state) }, '让 AI 重新生成')
          : null),
      msg].filter((part) => part != null));
  }

  draw();
  el.redraw = draw;
  return el;
}

// ---------------------------------------------------------------- drawing cards

// The frames on the page, for the theme and the answers they post.
const frames = new Set();
let listening = false;

function currentTheme() {
  return document.documentElement.dataset.theme === 'light' ? 'light' : 'dark';
}

function postTheme(frame) {
  frame.contentWindow?.postMessage({ vexaTheme: currentTheme() }, '*');
}

function listen() {
  if (listening) return;
  listening = true;
  window.addEventListener('message', (ev) => {
    for (const f of frames) {
      if (ev.source && ev.source === f.contentWindow) f.onFrameMessage?.(ev.data);
    }
  });
  new MutationObserver(() => frames.forEach(postTheme)).observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
}

// A frame that shows `page` (the drawing page's text) as its document,
// with scripts only and no referrer, and takes its height from the page.
function widgetFrame(page, title) {
  listen();
  const frame = h('iframe', { class: 'widget-frame', sandbox: 'allow-scripts', referrerpolicy: 'no-referrer', title });
  frame.srcdoc = page;
  frame.style.height = '160px';
  const waiting = new Map();
  frame.onFrameMessage = (data) => {
    if (!data || typeof data !== 'object') return;
    if (typeof data.kelvaneWidgetHeight === 'number' && Number.isFinite(data.kelvaneWidgetHeight)) {
      const px = Math.min(WIDGET_MAX_HEIGHT, Math.ceil(data.kelvaneWidgetHeight));
      if (px > 0) frame.style.height = `${px}px`;
      frame.dataset.height = String(px);
    }
    if ('kelvaneExported' in data && waiting.has(data.kelvaneExported)) {
      waiting.get(data.kelvaneExported)(data);
      waiting.delete(data.kelvaneExported);
    }
  };
  frame.addEventListener('load', () => postTheme(frame));
  frames.add(frame);
  // A PNG of the drawing at scale 2: the page's data address, or a failure.
  frame.exportPng = () => new Promise((resolve, reject) => {
    const id = `x${Date.now()}-${Math.random().toString(36).slice(2)}`;
    const timer = setTimeout(() => {
      waiting.delete(id);
      reject(new Error('导出超时：图没有在 8 秒内回应'));
    }, EXPORT_TIMEOUT_MS);
    waiting.set(id, (data) => {
      clearTimeout(timer);
      if (typeof data.data === 'string' && data.data.startsWith(PNG_PREFIX)) resolve(data.data);
      else reject(new Error(typeof data.error === 'string' && data.error ? data.error : '导出失败：图没有给出 PNG'));
    });
    frame.contentWindow?.postMessage({ kelvaneExport: id, format: 'png', scale: 2 }, '*');
  });
  return frame;
}

// Frames no longer in the document stop receiving messages.
export function forgetDetachedFrames() {
  for (const f of frames) if (!f.isConnected) frames.delete(f);
}

function download(dataUrl, name) {
  const a = h('a', { href: dataUrl, download: name });
  document.body.append(a);
  a.click();
  a.remove();
}

export function widgetCard(widget) {
  const el = h('div', { class: 'widget-card', 'data-widget-id': widget.id });
  const msg = h('div', { class: 'widget-msg' });
  const holder = h('div', { class: 'widget-holder' }, h('p', { class: 'muted' }, '加载图中…'));
  let page = null;
  let frame = null;

  async function exportPng(from) {
    msg.replaceChildren(h('span', { class: 'muted' }, '导出中…'));
    try {
      download(await from.exportPng(), `${widget.title || widget.id}.png`);
      msg.replaceChildren();
    } catch (err) {
      msg.replaceChildren(failure(err));
    }
  }

  function enlarge() {
    if (page === null) return;
    const d = dialog(widget.title, { wide: true, onClose: () => forgetDetachedFrames() });
    const big = widgetFrame(page, widget.title);
    big.classList.add('widget-frame-large');
    d.body.append(big);
    d.foot.append(h('button', { class: 'btn', onclick: () => exportPng(big) }, '导出 PNG'));
  }

  el.append(
    h('div', { class: 'widget-head' },
      h('span', { class: 'widget-title' }, widget.title),
      h('span', { class: 'toolbar' },
        h('button', { class: 'btn', 'data-action': 'export-widget', onclick: () => frame && exportPng(frame) }, '导出 PNG'),
        h('button', { class: 'btn', 'data-action': 'enlarge-widget', onclick: () => enlarge() }, '放大'))),
    holder, msg);

  fetch(`/api/agent/widgets/${encodeURIComponent(widget.id)}`, { cache: 'no-store' })
    .then(async (res) => {
      const body = await res.text();
      if (!res.ok) {
        let message = `服务端返回 ${res.status}`;
        try {
          message = JSON.parse(body).error ?? message;
        } catch {
          // not JSON: the status says it
        }
        throw new Error(message);
      }
      page = body;
      frame = widgetFrame(page, widget.title);
      holder.replaceChildren(frame);
    })
    .catch((err) => holder.replaceChildren(failure(err)));
  return el;
}
