// The desktop AI clients of the AI page: one card per client with its
// presence, the server entry in its configuration and its skill packs;
// adding and removing the entry from the server's own machine, the paste-in
// instruction elsewhere, and opening the client with the text on the
// clipboard.
import { get, post } from '../shell/api.js';
import { h } from '../shell/dom.js';
import { failure, note, text, wordLabel } from './kit.js';

// The clients in the server's catalogue order.
export const CLIENT_IDS = ['workbuddy', 'codex', 'claude', 'codebuddy', 'commandcode', 'qoder', 'trae', 'kimi', 'qwen', 'antigravity', 'opencode'];

// The primary clients first, each group in catalogue order; an id the page
// does not know goes last in the order the server sent it.
export function orderClients(clients) {
  const rank = (c) => {
    const i = CLIENT_IDS.indexOf(c.id);
    return (c.primary ? 0 : 1) * 1000 + (i < 0 ? 999 : i);
  };
  return (clients ?? []).map((c, i) => [c, i]).sort(([a, i], [b, j]) => rank(a) - rank(b) || i - j).map(([c]) => c);
}

// Puts `value` on the browser's clipboard; false when the browser refuses
// (no permission, a page that is not a secure context, no clipboard).
export async function browserCopy(value) {
  try {
    if (!navigator.clipboard?.writeText) return false;
    await navigator.clipboard.writeText(value);
    return true;
  } catch {
    return false;
  }
}

function stateLine(c) {
  if (c.installed) {
    return h('span', { class: c.needs_update ? 'warn-text' : 'ok-text', 'data-field': 'state', 'data-state': c.needs_update ? 'needs_update' : 'installed' },
      c.needs_update ? '已加入，需更新' : '已加入');
  }
  return h('span', { class: c.needs_update ? 'warn-text' : 'muted', 'data-field': 'state', 'data-state': c.needs_update ? 'needs_update' : 'absent' },
    c.needs_update ? '未加入（有残留技能包，需更新）' : '未加入');
}

function facts(rows) {
  return h('dl', { class: 'kv client-facts' }, rows.filter(Boolean).flatMap(([label, key, value]) => [
    h('dt', {}, label), h('dd', { 'data-field': key }, value)]));
}

// A paste-in text that the clipboard did not take, to copy by hand.
function manualCopy(value) {
  const area = h('textarea', { class: 'copy-fallback', readonly: true, rows: 6, name: 'copy-prompt' });
  area.value = value;
  return h('div', {}, h('p', { class: 'muted' }, '剪贴板不可用，请手动复制下面的文字：'), area);
}

export function clientsCard(alive) {
  const head = h('div', { class: 'clients-head' });
  const msg = h('div', { class: 'card-result', 'data-clients-msg': '' });
  const list = h('div', { class: 'client-cards' }, h('p', { class: 'muted' }, '加载中…'));
  const urlInput = h('input', { name: 'mcp_url', class: 'mcp-url-input', placeholder: '留空即用本机地址' });
  let view = null;

  const typedUrl = () => urlInput.value.trim();

  async function load() {
    const url = typedUrl();
    try {
      const data = await get(`/api/clients${url ? `?mcp_url=${encodeURIComponent(url)}` : ''}`);
      if (!alive()) return;
      view = data;
      msg.replaceChildren();
      draw();
    } catch (err) {
      if (!alive()) return;
      if (view) msg.replaceChildren(failure(err));
      else list.replaceChildren(failure(err));
    }
  }

  async function change(c, verb) {
    msg.replaceChildren(h('span', { class: 'muted' }, verb === 'install' ? `正在加入 ${c.name}…` : `正在移除 ${c.name}…`));
    const url = typedUrl();
    try {
      const r = await post(`/api/clients/${verb}`, url ? { client: c.id, mcp_url: url } : { client: c.id });
      if (!alive()) return;
      view = { ...view, clients: r.clients };
      draw();
      msg.replaceChildren(h('div', { 'data-action-done': r.action },
        note(`${wordLabel('clientAction', r.action)}：${r.message}`),
        r.backup_path ? h('p', { class: 'muted', 'data-field': 'backup_path' }, `原配置已备份到 ${r.backup_path}`) : null));
    } catch (err) {
      if (alive()) msg.replaceChildren(failure(err));
    }
  }

  // The instruction on the clipboard: the browser's own first, else the
  // server's, else shown for copying by hand.
  async function copyPrompt(c) {
    if (await browserCopy(c.copy_prompt)) {
      msg.replaceChildren(note(`${c.name} 的接入指令已复制，粘贴到 ${c.name} 对话框发送即可`));
      return;
    }
    try {
      const r = await post('/api/clients/launch', { client: c.id, prompt: c.copy_prompt, copy_only: true });
      if (!alive()) return;
      msg.replaceChildren(r.clipboard_copied ? note(`${r.message}：${c.name} 的接入指令`) : h('div', {}, note(r.message, 'warn'), manualCopy(c.copy_prompt)));
    } catch (err) {
      if (alive()) msg.replaceChildren(failure(err), manualCopy(c.copy_prompt));
    }
  }

  async function launch(c) {
    const copied = await browserCopy(c.copy_prompt);
    msg.replaceChildren(h('span', { class: 'muted' }, `正在打开 ${c.name}…`));
    try {
      const r = await post('/api/clients/launch', { client: c.id, prompt: c.copy_prompt, copy_to_clipboard: !copied });
      if (!alive()) return;
      const onClipboard = copied || r.clipboard_copied;
      const said = `${r.launched ? `已打开 ${r.client_name}。` : ''}${onClipboard ? '接入指令已在剪贴板。' : ''}${r.message}`;
      msg.replaceChildren(h('div', { 'data-launch': r.client, 'data-launched': String(r.launched) },
        note(said, r.launched ? 'ok' : 'warn'),
        r.launched ? h('p', { class: 'muted' }, c.launch_hint) : null,
        onClipboard ? null : manualCopy(c.copy_prompt)));
    } catch (err) {
      if (alive()) msg.replaceChildren(failure(err));
    }
  }

  function clientCard(c) {
    const manageable = view.local_manageable;
    const launchBtn = h('button', { class: 'btn', 'data-action': 'launch-client', title: c.launch_hint, disabled: !c.can_launch, onclick: () => launch(c) }, c.launch_label);
    return h('div', { class: 'client-card', 'data-client': c.id, 'data-primary': String(c.primary), 'data-installed': String(c.installed) },
      h('div', { class: 'client-title' },
        h('h3', {}, c.name),
        c.recommended ? h('span', { class: 'badge badge-rec', 'data-field': 'recommended' }, '推荐') : null,
        c.role_tag ? h('span', { class: 'badge', 'data-field': 'role_tag' }, c.role_tag) : null,
        h('span', { class: `badge ${c.detected ? 'ok-text' : 'muted'}`, 'data-field': 'detected', 'data-detected': String(c.detected) }, c.detected ? '已检测到' : '未检测到')),
      h('p', { class: 'muted client-desc', 'data-field': 'desc' }, c.desc),
      facts([
        ['接入', 'installed', stateLine(c)],
        ['技能包', 'skills', `已装 ${c.skills_installed} · 最新 ${c.skills_up_to_date} · 共 ${c.skills_total}`],
        ['配置文件', 'config_path', c.config_path ? h('code', {}, c.config_path) : '—'],
        ['已写地址', 'configured_url', c.configured_url
          ? h('span', { class: c.mcp_points_here ? 'ok-text' : 'warn-text' }, c.configured_url, c.mcp_points_here ? '（指向本机）' : '（不是下方地址）')
          : '—'],
        ['本页地址', 'effective_mcp_url', text(view.effective_mcp_url)],
      ]),
      manageable ? null : h('p', { class: 'warn-text', 'data-field': 'local_reason' }, text(view.local_reason)),
      h('div', { class: 'toolbar' },
        manageable ? h('button', { class: 'btn primary', 'data-action': 'install-client', onclick: () => change(c, 'install') }, c.installed && !c.needs_update ? '重新加入' : '一键加入') : null,
        manageable && (c.installed || c.skills_installed > 0) ? h('button', { class: 'btn danger', 'data-action': 'uninstall-client', onclick: () => change(c, 'uninstall') }, '移除') : null,
        manageable ? null : h('button', { class: 'btn primary', 'data-action': 'copy-prompt', onclick: () => copyPrompt(c) }, '复制指令'),
        launchBtn));
  }

  function draw() {
    head.replaceChildren(...[
      h('div', { class: 'actions' },
        h('label', { class: 'fld mcp-url-field' }, h('span', { class: 'fld-label' }, 'MCP 地址'), urlInput,
          h('span', { class: 'fld-hint' }, `本机地址 ${view.server_mcp_url}；改填后点「使用此地址」，加入时写入该地址`)),
        h('button', { class: 'btn', 'data-action': 'use-mcp-url', onclick: load }, '使用此地址')),
      facts([['当前地址', 'effective_mcp_url', text(view.effective_mcp_url)]]),
      view.local_manageable ? null : h('p', { class: 'warn-text', 'data-field': 'local_reason' }, text(view.local_reason)),
      h('div', { class: 'skill-packs' }, h('span', { class: 'muted' }, '随附技能包：'),
        h('ul', {}, (view.skills ?? []).map((s) => h('li', { 'data-skill': s.name }, h('b', {}, s.title), h('span', { class: 'muted' }, ` ${s.name}`)))))]
      .filter((part) => part != null));
    list.replaceChildren(...orderClients(view.clients).map(clientCard));
  }

  urlInput.addEventListener('keydown', (ev) => ev.key === 'Enter' && load());
  load();
  return h('section', { class: 'card clients-card', 'data-card': 'clients' }, h('div', { class: 'card-head' }, h('h2', {}, '本机 AI 助手')), head, msg, list);
}

