// The plug-in page: a card per installed plug-in with its state, tools and
// service, the enable switch, tool lending, a detail view with the recent
// log and a log viewer.
import { get, post } from '../shell/api.js';
import { h } from '../shell/dom.js';
import { bytesText, dialog, failure, note, orNotBuilt, table, text, yesNo, wordLabel } from './kit.js';
import { installCard, planAndShow } from './pluginPlans.js';
import { sourcesCard } from './pluginSources.js';

const REFRESH_MS = 5000;
const LOG_CHOICES = [50, 200, 500, 1000];
const enc = encodeURIComponent;
const pluginPath = (id, rest = '') => `/api/plugins/${enc(id)}${rest}`;
// Skills already handed to the AI clients stay there until they are synchronised again.
export const UNINSTALL_SKILLS_NOTICE = '已同步到 AI 助手的插件技能，要在 AI 助手页点一次「更新」才会清掉';

// "3 天 2 小时"、"5 分 12 秒": the two largest units of a span in seconds.
export function spanText(sec) {
  if (sec === null || sec === undefined || !Number.isFinite(sec)) return '—';
  const units = [['天', 86400], ['小时', 3600], ['分', 60], ['秒', 1]];
  const parts = [];
  let left = Math.max(0, Math.floor(sec));
  for (const [name, size] of units) {
    const n = Math.floor(left / size);
    left -= n * size;
    if (n > 0 || parts.length > 0) parts.push(`${n} ${name}`);
    if (parts.length === 2) break;
  }
  return parts.length ? parts.join(' ') : '0 秒';
}

// The plug-in's own picture when it has one; the default one is drawn
// without asking the server for a picture that is not there.
function icon(p) {
  if (!p.icon) return h('span', { class: 'plg-icon plg-icon-none', 'aria-hidden': 'true' });
  const img = h('img', { class: 'plg-icon', alt: '', src: pluginPath(p.id, '/icon') });
  img.addEventListener('error', () => img.replaceWith(h('span', { class: 'plg-icon plg-icon-none', 'aria-hidden': 'true' })));
  return img;
}

function facts(rows) {
  return h('dl', { class: 'kv plg-facts' }, rows.filter(Boolean).flatMap(([label, key, value]) => [
    h('dt', {}, label), h('dd', { 'data-field': key }, value)]));
}

function words(kind, list) {
  if (!list?.length) return '—';
  return h('span', {}, list.map((w) => h('span', { class: 'badge', 'data-word': w }, wordLabel(kind, w))));
}

function serviceBlock(s) {
  if (!s) return null;
  return h('div', { class: 'plg-service', 'data-block': 'service' },
    h('h3', {}, '后台服务'),
    facts([
      ['名称', 'service_label', text(s.label)],
      ['命令', 'service_command', h('code', {}, text(s.command))],
      ['自动启动', 'service_autostart', yesNo(s.autostart)],
      ['运行中', 'service_running', yesNo(s.running)],
      ['进程号', 'service_pid', text(s.pid)],
      ['重启次数', 'service_restarts', text(s.restarts)],
      s.last_error ? ['最近错误', 'service_last_error', h('span', { class: 'plg-error' }, s.last_error)] : null,
    ]));
}

function compatBlock(p) {
  if (!p.compat) return null;
  return h('div', { class: 'plg-compat', 'data-block': 'compat' },
    h('h3', {}, `兼容说明（${wordLabel('pluginCompat', p.compat)}）`),
    p.compat_notes?.length ? h('ul', {}, p.compat_notes.map((n) => h('li', {}, n))) : h('p', { class: 'muted' }, '没有说明'));
}

// The tool rows; a lending box is usable only from this machine.
function toolTable(p, manageable, onLend) {
  if (!p.tools?.length) return h('p', { class: 'muted' }, '没有工具');
  return table(p.tools, [
    ['工具', (t) => h('span', {}, h('b', {}, t.title || t.name), h('span', { class: 'muted' }, ` ${t.mcp_name}`))],
    ['只读', (t) => yesNo(t.read_only)],
    ['借出', (t) => {
      const box = h('input', { type: 'checkbox', name: 'lent', 'aria-label': `借出 ${t.name}` });
      box.checked = !!t.lent;
      box.disabled = !manageable;
      if (!manageable) box.title = '只能在本机修改';
      box.addEventListener('change', () => onLend(t.name, box.checked, box));
      return box;
    }],
    ['已改默认', (t) => yesNo(t.lent_overridden)],
    ['可用', (t) => yesNo(t.available)],
  ], { rowAttrs: (t) => ({ 'data-tool': t.name }) });
}

function logBox(lines) {
  return h('pre', { class: 'plg-log', 'data-log': '' }, lines?.length ? lines.join('\n') : '（日志为空）');
}

// The detail dialog: every fact of the card's view and the recent log.
async function openDetail(id) {
  const d = dialog('插件详情', { wide: true });
  d.el.dataset.dialog = 'plugin-detail';
  d.body.append(h('p', { class: 'muted' }, '加载中…'));
  d.foot.append(h('button', { class: 'btn', onclick: () => d.close() }, '关闭'));
  try {
    const { plugin: p, logs } = await get(pluginPath(id));
    d.body.replaceChildren(
      facts([
        ['标识', 'id', p.id],
        ['名称', 'name', text(p.name)],
        ['说明', 'description', text(p.description)],
        ['作者', 'author', text(p.author)],
        ['主页', 'homepage', text(p.homepage)],
        ['标签', 'tags', p.tags?.length ? p.tags.join('、') : '—'],
        ['技能', 'skills', p.skills?.length ? p.skills.join('、') : '—'],
        ['数据权限', 'data_access', p.data_access?.length ? p.data_access.join('、') : '—'],
        ['页面入口', 'ui_entry', text(p.ui_entry ?? p.ui_tool)],
        ['目录', 'dir', h('code', {}, text(p.dir))],
      ]),
      h('h3', {}, `最近日志（${logs?.length ?? 0} 行）`),
      logBox(logs));
  } catch (err) {
    d.body.replaceChildren(failure(err));
  }
}

// The log viewer: the last N lines, N chosen, read again on demand.
function openLogs(id, name) {
  const d = dialog(`日志：${name}`, { wide: true });
  d.el.dataset.dialog = 'plugin-logs';
  const count = h('select', { name: 'lines' }, LOG_CHOICES.map((n) => h('option', { value: String(n) }, `最近 ${n} 行`)));
  count.value = '200';
  const out = h('div', {}, h('p', { class: 'muted' }, '加载中…'));
  // Only the answer of the latest read is shown.
  let latest = 0;
  const load = async () => {
    const mine = ++latest;
    try {
      const { lines } = await get(pluginPath(id, `/logs?lines=${count.value}`));
      if (mine === latest) out.replaceChildren(logBox(lines));
    } catch (err) {
      if (mine === latest) out.replaceChildren(failure(err));
    }
  };
  count.addEventListener('change', load);
  d.body.append(h('div', { class: 'toolbar' }, count, h('button', { class: 'btn', onclick: load }, '刷新')), out);
  d.foot.append(h('button', { class: 'btn', onclick: () => d.close() }, '关闭'));
  load();
}

// One card; `replace(view)` redraws it from a view a switch answered;
// `pending.n` counts the switches still waiting for their answer;
// The data an interrupted upgrade or rollback left aside, offered for
// restore or discard through a plan; `planned` makes the plan buttons.
function keptStateNotice(p, planned) {
  const k = p.kept_state;
  if (!k) return null;
  const now = k.current_files > 0 ? `；插件现在的 state 里有 ${k.current_files} 个文件，恢复时挪进回收站，不会删除` : '';
  return h('div', { class: 'msg msg-warn plg-kept-state', 'data-field': 'kept_state', role: 'status' },
    h('p', {}, `中断的升级或回退留下了这个插件原来的数据（${k.files} 个文件，${bytesText(k.bytes)}），插件现在用的是另一份 state${now}。`),
    h('div', { class: 'toolbar' }, planned('restore_state', '恢复'), planned('discard_state', '丢弃')));
}

// `reload()` reads the list again after a plan was applied.
function pluginCard(p, manageable, replace, pending, reload) {
  const result = h('div', { class: 'card-result' });
  const act = async (path, body, box) => {
    if (box) box.disabled = true;
    result.replaceChildren();
    pending.n += 1;
    try {
      const answer = await post(pluginPath(p.id, path), body);
      if (answer?.plugin) replace(answer.plugin);
    } catch (err) {
      if (box) {
        box.checked = !box.checked;
        box.disabled = false;
      }
      result.replaceChildren(failure(err));
    } finally {
      pending.n -= 1;
    }
  };
  const enable = h('input', { type: 'checkbox', name: 'enabled' });
  enable.checked = !!p.enabled;
  enable.addEventListener('change', () => act('/enabled', { enabled: enable.checked }, enable));
  const hasPage = !!(p.ui_entry || p.ui_tool);
  // Rolling back and uninstalling go through a plan that is previewed first.
  // `why` (when given) is the reason the action cannot be taken for this plug-in.
  const planned = (action, title, notice, why) => {
    const button = h('button', { class: 'btn', 'data-action': action }, title);
    const usable = manageable && !why;
    button.disabled = !usable;
    if (!manageable) button.title = '只能在本机进行';
    else if (why) button.title = why;
    button.addEventListener('click', async () => {
      button.disabled = true;
      result.replaceChildren();
      try {
        await planAndShow(`${title}插件「${p.name || p.id}」`, { action, id: p.id }, { done: reload, notice });
      } catch (err) {
        result.replaceChildren(failure(err));
      } finally {
        button.disabled = !usable;
      }
    });
    return button;
  };
  return h('section', { class: 'card plg-card', 'data-plugin': p.id, 'data-state': p.state },
    h('div', { class: 'card-head' },
      h('div', { class: 'plg-head' }, icon(p),
        h('h2', {}, p.name),
        h('span', { class: 'muted', 'data-field': 'version' }, p.version ? `v${p.version}` : ''),
        h('span', { class: 'badge', 'data-field': 'kind', 'data-word': p.kind }, wordLabel('pluginKind', p.kind)),
        h('span', { class: `badge plg-state plg-state-${p.state}`, 'data-field': 'state_label' }, p.state_label || wordLabel('pluginState', p.state))),
      h('label', { class: 'switch', title: '启用或停用这个插件' }, enable, '启用')),
    p.description ? h('p', { class: 'plg-desc' }, p.description) : null,
    p.last_error ? h('div', { class: 'plg-error', 'data-field': 'last_error' }, p.last_error) : null,
    p.warnings?.length ? h('ul', { class: 'plg-warnings', 'data-field': 'warnings' }, p.warnings.map((w) => h('li', {}, w))) : null,
    keptStateNotice(p, planned),
    facts([
      ['重启次数', 'restarts', text(p.restarts)],
      p.retry_in_sec !== null && p.retry_in_sec !== undefined ? ['下次重试', 'retry_in_sec', `${p.retry_in_sec} 秒后`] : null,
      ['已运行', 'uptime_sec', spanText(p.uptime_sec)],
      ['扩展点', 'extension_points', words('extensionPoint', p.extension_points)],
      ['启动命令', 'run_command', p.run_command ? h('code', {}, p.run_command) : '—'],
      ['上个版本', 'prev_version', text(p.prev_version)],
      ['安装时间', 'installed_at', text(p.installed_at)],
      ['来源', 'source', text(p.source)],
    ]),
    toolTable(p, manageable, (tool, lent, box) => act('/tools', { tool, lent }, box)),
    serviceBlock(p.service),
    compatBlock(p),
    h('div', { class: 'toolbar plg-actions' },
      h('button', { class: 'btn', 'data-action': 'detail', onclick: () => openDetail(p.id) }, '详情'),
      h('button', { class: 'btn', 'data-action': 'logs', onclick: () => openLogs(p.id, p.name) }, '日志'),
      hasPage ? h('a', { class: 'btn', href: `/plugins/${enc(p.id)}`, 'data-link': '', 'data-action': 'page' }, '插件页面') : null,
      planned('rollback', '回退', undefined, p.prev_version ? undefined : '没有上个版本可回退'),
      planned('uninstall', '卸载', p.skills?.length ? UNINSTALL_SKILLS_NOTICE : undefined)),
    result);
}

// `onList(data)` gets every list answer.
function installedCard(alive, onList) {
  const body = h('div', { class: 'card-body' }, h('p', { class: 'muted' }, '加载中…'));
  const status = h('div', {});
  const cards = new Map();
  let manageable = false;
  let busy = false;
  const pending = { n: 0 };
  const draw = (list) => {
    const seen = new Set();
    const grid = h('div', { class: 'cards plg-cards' });
    for (const p of list) {
      seen.add(p.id);
      const redraw = (view) => {
        const next = pluginCard(view, manageable, redraw, pending, load);
        cards.get(view.id)?.replaceWith(next);
        cards.set(view.id, next);
      };
      const el = pluginCard(p, manageable, redraw, pending, load);
      cards.set(p.id, el);
      grid.append(el);
    }
    for (const id of [...cards.keys()]) if (!seen.has(id)) cards.delete(id);
    body.replaceChildren(list.length ? grid : h('p', { class: 'muted' }, '还没有安装插件'));
  };
  const load = async () => {
    // A switch or lending box being changed is not drawn over.
    if (busy || pending.n > 0) return;
    busy = true;
    try {
      const data = await get('/api/plugins');
      if (!alive()) return;
      manageable = !!data.local_manageable;
      status.replaceChildren(manageable ? '' : note('在其他电脑上查看：只能启用或停用插件，安装、回退、卸载与工具借出只能在本机进行', 'warn'));
      draw(data.plugins ?? []);
      onList(data);
    } catch (err) {
      if (alive()) body.replaceChildren(orNotBuilt(err));
    } finally {
      busy = false;
    }
  };
  load();
  const timer = setInterval(() => alive() && load(), REFRESH_MS);
  const el = h('section', { class: 'card plg-installed', 'data-endpoint': '/api/plugins' },
    h('div', { class: 'card-head' }, h('h2', {}, '已装插件'), h('button', { class: 'btn', 'data-action': 'reload', onclick: load }, '刷新')),
    status, body);
  return { el, load, stop: () => clearInterval(timer) };
}

export function renderPlugins(main) {
  let alive = true;
  const isAlive = () => alive;
  // The install card is drawn again only when the right to manage changes,
  // so that a chosen file stays chosen while the list is read again.
  const installSlot = h('div', {});
  let manageable = null;
  const installed = installedCard(isAlive, (data) => {
    if (manageable === !!data.local_manageable) return;
    manageable = !!data.local_manageable;
    installSlot.replaceChildren(installCard(manageable, () => installed.load()));
  });
  main.append(h('div', { class: 'plugins-page' }, installSlot, installed.el, sourcesCard(isAlive, () => installed.load())));
  return () => {
    alive = false;
    installed.stop();
  };
}
