// One plug-in's own page, used in the application and in the plug-in window.
// A page the plug-in brings is framed from the server in a sandbox; the
// framed page has no network of its own and calls its own plug-in's tools
// through window messages that this host relays. A plug-in of the foreign
// flavour names a web page on the server machine instead, opened on demand.
import { api, get, post } from './api.js';
import { h, errorBox } from './dom.js';

export const MAX_CALLS_IN_FLIGHT = 8;
export const TOO_MANY_CALLS = '调用太频繁，等前面的返回再调';
export const NO_TOOL = 'tool 要写本插件的工具名';
// The frame gets the permissions that the server's page header grants.
export const FRAME_SANDBOX = 'allow-scripts allow-forms allow-modals allow-downloads allow-popups';

const enc = encodeURIComponent;
const pluginPath = (id, rest = '') => `/api/plugins/${enc(id)}${rest}`;
const currentTheme = () => (document.documentElement.dataset.theme === 'light' ? 'light' : 'dark');

// Why a "call" message is answered at once without reaching the server,
// given the calls of the page still in flight; null when it is relayed.
export function callRefusal(msg, inFlight) {
  if (typeof msg?.tool !== 'string' || msg.tool.trim() === '') return NO_TOOL;
  if (inFlight >= MAX_CALLS_IN_FLIGHT) return TOO_MANY_CALLS;
  return null;
}

// The "context" message for plug-in view `p`.
export function contextMessage(p, local, theme) {
  return { vexa: 'context', theme, plugin: { id: p.id, name: p.name, version: p.version }, local: !!local };
}

// Listens to the page of `frame` for plug-in view `p`; messages of any
// other window are ignored. Returns the function that stops listening.
function startBridge(frame, p, local) {
  let inFlight = 0;
  let ready = false;
  let alive = true;
  const toFrame = (msg) => {
    if (alive) frame.contentWindow?.postMessage(msg, '*');
  };
  const relay = async (msg) => {
    const seq = msg.seq;
    const refused = callRefusal(msg, inFlight);
    if (refused) {
      toFrame({ vexa: 'result', seq, ok: false, error: refused });
      return;
    }
    inFlight += 1;
    try {
      const answer = await post(pluginPath(p.id, '/ui-call'), { tool: msg.tool, arguments: msg.arguments ?? null });
      toFrame({ vexa: 'result', seq, ok: true, result: answer?.result ?? null });
    } catch (err) {
      toFrame({ vexa: 'result', seq, ok: false, error: err?.message ?? String(err) });
    } finally {
      inFlight -= 1;
    }
  };
  const onMessage = (ev) => {
    if (!frame.contentWindow || ev.source !== frame.contentWindow) return;
    const msg = ev.data;
    if (!msg || typeof msg !== 'object') return;
    if (msg.vexa === 'ready') {
      ready = true;
      toFrame(contextMessage(p, local, currentTheme()));
    } else if (msg.vexa === 'call') {
      relay(msg);
    }
  };
  window.addEventListener('message', onMessage);
  // The theme is switched in this window or, for the plug-in window, taken
  // over from another one: either way the root's data-theme changes.
  let theme = currentTheme();
  const themeWatch = new MutationObserver(() => {
    if (currentTheme() === theme) return;
    theme = currentTheme();
    if (ready) toFrame(contextMessage(p, local, theme));
  });
  themeWatch.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
  return () => {
    alive = false;
    window.removeEventListener('message', onMessage);
    themeWatch.disconnect();
  };
}

// The foreign flavour's page: the plug-in's UI tool names its address.
function opener(p) {
  const out = h('div', { class: 'card-result' });
  const open = h('button', { class: 'btn primary', 'data-action': 'open-ui' }, '打开');
  open.addEventListener('click', async () => {
    open.disabled = true;
    out.replaceChildren();
    try {
      const { url } = await api(pluginPath(p.id, '/ui-url'), { method: 'POST' });
      if (typeof url !== 'string' || !/^https?:\/\//i.test(url)) throw new Error(`插件「${p.name}」没有返回网页地址`);
      out.replaceChildren(h('a', { href: url, target: '_blank', rel: 'noopener noreferrer', 'data-field': 'ui-url' }, url));
      window.open(url, '_blank', 'noopener');
    } catch (err) {
      out.replaceChildren(errorBox(err));
    } finally {
      open.disabled = false;
    }
  });
  return h('div', { class: 'plg-opener' }, h('div', { class: 'toolbar' }, open), out);
}

// Draws the page of plug-in `id` into `container`; returns the teardown.
export function renderPluginPage(container, id) {
  let alive = true;
  let stopBridge = null;
  container.replaceChildren(h('div', { class: 'muted' }, '加载中…'));
  (async () => {
    try {
      const [{ plugin: p }, list] = await Promise.all([get(pluginPath(id)), get('/api/plugins')]);
      if (!alive) return;
      const local = !!list?.local_manageable;
      let body;
      if (!p.enabled) {
        body = h('p', { class: 'muted', 'data-field': 'disabled' }, `插件「${p.name}」已停用`);
      } else if (p.ui_entry) {
        body = h('iframe', { class: 'plg-frame', sandbox: FRAME_SANDBOX, src: pluginPath(p.id, '/ui/'), title: p.name });
        // Listening starts before the frame loads, so its "ready" is heard.
        stopBridge = startBridge(body, p, local);
      } else if (p.ui_tool) {
        body = opener(p);
      } else {
        body = h('p', { class: 'muted' }, '这个插件没有页面');
      }
      const icon = p.icon ? h('img', { class: 'plg-icon', src: pluginPath(p.id, '/icon'), alt: '' }) : null;
      icon?.addEventListener('error', () => icon.classList.add('plg-icon-none'));
      container.replaceChildren(h('div', { class: 'plg-host', 'data-plugin-page': p.id },
        h('div', { class: 'plg-head' }, icon, h('strong', {}, p.name), h('span', { class: 'muted' }, p.version ? `v${p.version}` : '')),
        body));
    } catch (err) {
      if (alive) container.replaceChildren(errorBox(err));
    }
  })();
  return () => {
    alive = false;
    stopBridge?.();
  };
}
