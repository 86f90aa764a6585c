// The AI page: the chat with the built-in agent, its model connection, the
// MCP endpoint that outside AI clients use, and the desktop AI clients.
import { get } from '../shell/api.js';
import { h } from '../shell/dom.js';
import { orNotBuilt, table, text, yesNo, TRANSPORT_LABELS } from './kit.js';
import { chatCard } from './aiChat.js';
import { modelCard } from './aiModel.js';
import { forgetDetachedFrames } from './aiCards.js';
import { clientsCard } from './aiClients.js';

function card(title, key, ...children) {
  return h('section', { class: 'card', 'data-card': key }, h('div', { class: 'card-head' }, h('h2', {}, title)), ...children);
}

function mcpCard(alive) {
  const body = h('div', {}, h('p', { class: 'muted' }, '加载中…'));
  get('/api/mcp/info').then((info) => {
    if (!alive()) return;
    body.replaceChildren(
      h('dl', { class: 'kv mcp-info' },
        h('dt', {}, '服务'), h('dd', { 'data-field': 'server_name' }, text(info.server_name)),
        h('dt', {}, '版本'), h('dd', { 'data-field': 'version' }, text(info.version)),
        h('dt', {}, '传输方式'), h('dd', { 'data-field': 'transport', 'data-word': info.transport ?? '' }, text(TRANSPORT_LABELS[info.transport] ?? info.transport)),
        h('dt', {}, '路径'), h('dd', { 'data-field': 'path' }, text(info.path)),
        h('dt', {}, '监听地址'), h('dd', { 'data-field': 'default_listen' }, text(info.default_listen)),
        h('dt', {}, '工具'), h('dd', { 'data-field': 'tool_count' }, `${info.tool_count} 个，其中只读 ${info.read_only_tool_count} 个`)),
      table(info.tools ?? [], [
        ['工具', (t) => h('span', {}, h('b', {}, t.title), h('span', { class: 'muted' }, ` ${t.name}`))],
        ['分类', (t) => t.category],
        ['只读', (t) => yesNo(t.read_only)],
        ['需确认计划', (t) => yesNo(t.requires_plan)],
        ['说明', (t) => t.description],
      ], { rowAttrs: (t) => ({ 'data-tool': t.name }) }));
  }, (err) => alive() && body.replaceChildren(orNotBuilt(err)));
  return card('MCP 接入', 'mcp', body);
}

export function renderAi(main) {
  let alive = true;
  const isAlive = () => alive;
  let canApply = false;
  let configured = true;
  const chat = chatCard(isAlive, () => canApply, () => !configured);
  const model = modelCard(isAlive, (view) => {
    canApply = !!view.can_apply_plan;
    configured = !!view.configured;
    for (const el of chat.querySelectorAll('.plan-card')) el.redraw?.();
  });
  main.append(h('div', { class: 'ai-page' }, chat, h('div', { class: 'cards' }, model, clientsCard(isAlive)), mcpCard(isAlive)));
  return () => {
    alive = false;
    queueMicrotask(forgetDetachedFrames);
  };
}
