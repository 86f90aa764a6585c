// The sources tab of the plug-in page: the index sources, the bundled
// folder and the scanned local folders, and what they offer; an offered
// package is planned for install (downloaded first unless it is a folder).
import { get, post, del } from '../shell/api.js';
import { h } from '../shell/dom.js';
import { failure, orNotBuilt, table, text, msTimeText } from './kit.js';
import { planAndShow, MODE_WORDS } from './pluginPlans.js';

const enc = encodeURIComponent;

// `onInstalled` runs after a confirmed install.
export function sourcesCard(alive, onInstalled) {
  const body = h('div', { class: 'card-body' }, h('p', { class: 'muted' }, '加载中…'));
  const result = h('div', { class: 'card-result' });
  const run = async (work) => {
    result.replaceChildren();
    try {
      await work();
    } catch (err) {
      result.replaceChildren(failure(err));
    }
  };
  const load = async (refresh = false) => {
    try {
      const data = await get(`/api/plugin-sources${refresh ? '?refresh=true' : ''}`);
      if (!alive()) return;
      draw(data);
      // Index fetches that the answer did not wait for go on in the server:
      // ask again, unforced, for what they bring.
      if (data.refreshing) setTimeout(() => { if (alive()) load(); }, 1000);
    } catch (err) {
      if (alive()) body.replaceChildren(orNotBuilt(err));
    }
  };
  const edit = (work) => run(async () => {
    await work();
    await load();
  });
  const install = (entry) => run(async () => {
    let path = entry.local_path;
    if (!path) ({ path } = await post('/api/plugin-sources/download', { source: entry.source_id, id: entry.id }));
    await planAndShow('安装插件', { action: 'install', path }, { done: () => { onInstalled?.(); load(); } });
  });

  function draw(data) {
    const manageable = !!data.local_manageable;
    const off = (el) => {
      el.disabled = !manageable;
      return el;
    };
    const sources = table(data.sources ?? [], [
      ['名称', (s) => h('span', {}, s.name, s.insecure ? h('span', { class: 'badge badge-alarm', 'data-field': 'insecure' }, '未加密') : null)],
      ['地址', (s) => h('code', {}, s.url)],
      ['启用', (s) => {
        const box = off(h('input', { type: 'checkbox', name: 'source-enabled' }));
        box.checked = !!s.enabled;
        box.addEventListener('change', () => edit(() => post(`/api/plugin-sources/${enc(s.id)}/enabled`, { enabled: box.checked })));
        return box;
      }],
      ['最近同步', (s) => msTimeText(s.last_sync_ms)],
      ['索引名', (s) => text(s.index_name)],
      ['插件数', (s) => `${s.plugin_count ?? 0}${s.skipped ? `（跳过 ${s.skipped}）` : ''}`],
      ['最近错误', (s) => (s.last_error ? h('span', { class: 'plg-error' }, s.last_error) : '—')],
      ['', (s) => (s.official ? null : off(h('button', { class: 'btn danger', 'data-action': 'delete-source', onclick: () => edit(() => del(`/api/plugin-sources/${enc(s.id)}`)) }, '删除')))],
    ], { rowAttrs: (s) => ({ 'data-source': s.id }) });

    const name = off(h('input', { name: 'source-name', placeholder: '名称' }));
    const url = off(h('input', { name: 'source-url', placeholder: 'https://…/index.json', size: 40 }));
    const addSource = off(h('button', { class: 'btn', 'data-action': 'add-source', onclick: () => edit(() => post('/api/plugin-sources', { name: name.value.trim(), url: url.value.trim() })) }, '添加来源'));

    const folder = off(h('input', { name: 'local-dir', placeholder: '本机文件夹路径', size: 40 }));
    const addDir = off(h('button', { class: 'btn', 'data-action': 'add-local', onclick: () => edit(() => post('/api/plugin-sources/add-local', { path: folder.value.trim() })) }, '添加文件夹'));
    // The bundled folder comes with the server: always scanned, read-only.
    const bundled = data.bundled_dir
      ? [h('li', { 'data-bundled-dir': data.bundled_dir }, h('span', { class: 'badge' }, '随附插件'), ' ',
        h('code', {}, data.bundled_dir), ' ', h('span', { class: 'muted' }, '随服务器提供，只读'))]
      : [];
    const scanned = (data.local_dirs ?? []).map((d) => h('li', { 'data-local-dir': d }, h('code', {}, d), ' ',
      off(h('button', { class: 'btn', 'data-action': 'forget-local', onclick: () => edit(() => post('/api/plugin-sources/forget-local', { path: d })) }, '不再扫描'))));
    const dirs = bundled.length + scanned.length
      ? h('ul', { class: 'ref-list' }, ...bundled, ...scanned)
      : h('p', { class: 'muted' }, '没有本机文件夹');

    const available = (data.available ?? []).length
      ? table(data.available, [
        ['插件', (e) => h('span', {}, h('b', {}, e.name), h('span', { class: 'muted' }, ` ${e.id} v${e.version}`))],
        ['来源', (e) => h('span', {}, e.source_name, e.insecure ? h('span', { class: 'badge badge-alarm' }, '未加密') : null)],
        ['已装版本', (e) => text(e.installed_version)],
        ['', (e) => (e.blocked
          ? h('span', { class: 'plg-error', 'data-field': 'blocked' }, e.blocked)
          : off(h('button', { class: 'btn primary', 'data-action': 'install', onclick: () => install(e) }, MODE_WORDS[e.action] ?? e.action)))],
      ], { rowAttrs: (e) => ({ 'data-available': `${e.source_id}/${e.id}` }) })
      : h('p', { class: 'muted' }, '没有可装的插件');

    body.replaceChildren(
      h('h3', {}, '订阅源'), sources, h('div', { class: 'toolbar' }, name, url, addSource),
      h('h3', {}, '本机文件夹'), dirs, h('div', { class: 'toolbar' }, folder, addDir),
      h('h3', {}, '可安装'), available);
  }

  load();
  return h('section', { class: 'card', 'data-endpoint': '/api/plugin-sources', 'data-card': 'sources' },
    h('div', { class: 'card-head' }, h('h2', {}, '插件来源'), h('button', { class: 'btn', 'data-action': 'refresh-sources', onclick: () => load(true) }, '刷新')),
    body, result);
}
