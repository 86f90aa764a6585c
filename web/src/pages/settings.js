// System settings: data source and collect settings with the gateway
// heartbeat, the communication channels, the service status, and the
// project's backup and migration.
import { api, get, post, put, del } from '../shell/api.js';
import { h, errorBox } from '../shell/dom.js';
import { zoneNotice } from '../shell/zone.js';
import { dialog, failure, note, field, input, select, checkbox, table, text, yesNo, CHANNEL_KIND_LABELS, MODE_LABELS, wordLabel, platformLabel } from './kit.js';
import { backupCard } from './settingsBackup.js';
import { updateCard } from './settingsUpdate.js';

const HEARTBEAT_MS = 10000;
const SOURCE_MODES = [['sim', '内置仿真'], ['zentra', 'ZENTRA 采集网关']];
// An example gateway address from the documentation range: shown, never sent.
const EXAMPLE_GATEWAY = 'http://192.0.2.10:8080';

// Which enabled channel decides the top-level mode, gateway address and
// period of the configuration, and which of the three it decides: the first
// enabled gateway all three, else the first enabled driver the period, else
// the first enabled simulation the mode and the period.
export function decidingChannel(channels) {
  const enabled = (channels ?? []).filter((c) => c.enabled);
  const first = (kind) => enabled.find((c) => c.kind === kind);
  const zentra = first('zentra');
  if (zentra) return { channel: zentra, fields: ['mode', 'zentra_url', 'poll_interval_ms'] };
  const driver = first('plugin_driver');
  if (driver) return { channel: driver, fields: ['poll_interval_ms'] };
  const sim = first('sim');
  if (sim) return { channel: sim, fields: ['mode', 'poll_interval_ms'] };
  return null;
}

const FIELD_NAMES = { mode: '数据源模式', zentra_url: 'ZENTRA 地址', poll_interval_ms: '采集周期' };

function card(title, key, ...children) {
  return h('section', { class: 'card', 'data-card': key }, h('div', { class: 'card-head' }, h('h2', {}, title)), ...children);
}

// ---------------------------------------------------------------- data source

function dataSourceCard(alive, onSaved) {
  const mode = select('mode', SOURCE_MODES, 'sim');
  const url = input('zentra_url', '', { placeholder: EXAMPLE_GATEWAY });
  const poll = input('poll_interval_ms', '2000', { type: 'number', min: 500, max: 60000, step: 100 });
  const strip = h('div', { class: 'hb-strip', 'data-heartbeat': 'idle' }, '心跳检测中…');
  const result = h('div', { class: 'card-result' });
  const channelsNote = h('p', { class: 'muted channels-note', hidden: true });
  let beatSeq = 0;

  async function heartbeat() {
    const seq = ++beatSeq;
    try {
      const hb = await post('/api/datasource/heartbeat', { zentra_url: url.value.trim() });
      if (!alive() || seq !== beatSeq) return;
      strip.dataset.heartbeat = hb.online ? 'online' : hb.configured ? 'offline' : 'unconfigured';
      strip.replaceChildren(...[
        h('span', { class: 'hb-dot' }),
        h('span', { class: 'hb-msg' }, hb.message),
        hb.configured ? h('span', { class: 'muted' }, `往返 ${hb.latency_ms} ms`) : null,
        hb.time ? h('span', { class: 'muted' }, `网关时间 ${hb.time}`) : null,
        hb.base_url ? h('span', { class: 'muted' }, hb.base_url) : null].filter(Boolean));
    } catch (err) {
      if (!alive() || seq !== beatSeq) return;
      strip.dataset.heartbeat = 'error';
      strip.replaceChildren(h('span', { class: 'hb-msg' }, err.message));
    }
  }

  // Fields that an enabled channel decides are shown read-only, with the
  // channel that decides them and the way back.
  function showChannels(config) {
    const n = config.channels?.length ?? 0;
    const decider = decidingChannel(config.channels);
    const fields = decider?.fields ?? [];
    for (const [key, el] of [['mode', mode], ['zentra_url', url], ['poll_interval_ms', poll]]) {
      el.disabled = fields.includes(key);
      el.dataset.decidedBy = fields.includes(key) ? decider.channel.id : '';
    }
    channelsNote.hidden = n === 0;
    channelsNote.dataset.decidedBy = decider?.channel.id ?? '';
    channelsNote.textContent = !n ? '' : decider
      ? `${fields.map((f) => FIELD_NAMES[f]).join('、')}由已启用的通道「${decider.channel.name}」（${decider.channel.id}）决定，此处不可修改；要在此设置，请在下方采集通道中取消该通道的「启用」或删除该通道。保存时采集通道（${n} 条）一并提交。`
      : `已配置 ${n} 条采集通道，均未启用：保存时一并提交。`;
  }

  function fill(config) {
    mode.value = config.mode;
    url.value = config.zentra_url ?? '';
    poll.value = String(config.poll_interval_ms);
    showChannels(config);
  }

  // After a channel change: the count follows, the form keeps what is typed.
  const channelsChanged = () => get('/api/datasource').then((ds) => alive() && fill(ds.config), () => {});

  async function save() {
    result.replaceChildren(h('span', { class: 'muted' }, '保存中…'));
    try {
      // The channel list as it stands now, so that saving keeps every channel.
      const current = await get('/api/datasource');
      const wanted = { mode: mode.value, zentra_url: url.value.trim(), poll_interval_ms: Number(poll.value) };
      const saved = await put('/api/datasource', { ...wanted, channels: current.config.channels ?? [] });
      fill(saved.config);
      const c = saved.config;
      const differs = c.mode !== wanted.mode || c.poll_interval_ms !== wanted.poll_interval_ms || (wanted.zentra_url && c.zentra_url !== wanted.zentra_url);
      const modeLabel = SOURCE_MODES.find(([k]) => k === c.mode)?.[1] ?? c.mode;
      result.replaceChildren(note(differs
        ? `已保存；按启用的采集通道与取值范围，生效配置为：${modeLabel}${c.zentra_url ? ` · ${c.zentra_url}` : ''} · ${c.poll_interval_ms} ms`
        : '数据源配置已保存', differs ? 'warn' : 'ok'));
      heartbeat();
      onSaved?.();
    } catch (err) {
      result.replaceChildren(failure(err));
    }
  }

  async function probe() {
    result.replaceChildren(h('span', { class: 'muted' }, '测试中…'));
    try {
      const r = await post('/api/datasource/probe', { zentra_url: url.value.trim() });
      result.replaceChildren(h('div', { class: 'probe', 'data-online': String(r.online) },
        note(r.message, r.online ? 'ok' : 'bad'),
        h('dl', { class: 'kv' },
          h('dt', {}, '地址'), h('dd', {}, text(r.base_url)),
          h('dt', {}, '版本'), h('dd', {}, text(r.version)),
          h('dt', {}, '网关时间'), h('dd', {}, text(r.time)),
          h('dt', {}, '点位数'), h('dd', {}, String(r.tag_count))),
        r.tags?.length ? externalTags(r.tags) : null));
    } catch (err) {
      result.replaceChildren(failure(err));
    }
  }

  url.addEventListener('change', heartbeat);
  const el = card('数据源与采集', 'datasource',
    h('div', { class: 'form-grid' },
      field('数据源模式', mode),
      field('ZENTRA 地址', url, '网关的 http/https 地址，可先测试再保存'),
      field('采集周期（ms）', poll, '500–60000')),
    channelsNote,
    h('div', { class: 'actions' },
      h('button', { class: 'btn primary', 'data-action': 'save-datasource', onclick: save }, '保存'),
      h('button', { class: 'btn', 'data-action': 'probe-datasource', onclick: probe }, '测试连接')),
    strip, result);

  get('/api/datasource').then((ds) => {
    if (!alive()) return;
    fill(ds.config);
    heartbeat();
  }, (err) => alive() && result.replaceChildren(errorBox(err)));
  const timer = setInterval(() => alive() && heartbeat(), HEARTBEAT_MS);
  return { el, stop: () => clearInterval(timer), channelsChanged };
}

function externalTags(tags) {
  return table(tags, [
    ['变量', (t) => t.tag], ['设备', (t) => text(t.device)], ['协议', (t) => text(t.protocol)], ['地址', (t) => text(t.address)],
    ['描述', (t) => text(t.desc)], ['类型', (t) => text(t.data_type)], ['单位', (t) => text(t.unit)],
  ]);
}

// ---------------------------------------------------------------- channels

function catalogKey(p) {
  return p.kind === 'plugin_driver' ? `plugin_driver:${p.plugin_id ?? ''}:${p.protocol}` : p.kind;
}

// A new channel shows the gateway address as an example only: a value there
// would be polled as soon as the channel is saved.
function paramInput(spec, value, isNew) {
  const example = isNew && spec.key === 'base_url' && value === undefined;
  const v = value !== undefined ? value : example ? undefined : spec.default;
  let el;
  if (spec.type === 'bool') el = checkbox(spec.key, v === true);
  else if (spec.type === 'enum') el = select(spec.key, (spec.values ?? []).map((x) => [x, x]), typeof v === 'string' ? v : undefined);
  else if (spec.type === 'int') el = input(spec.key, v ?? '', { type: 'number', step: 1, min: spec.min, max: spec.max });
  else {
    // A secret is typed unseen and never offered to the browser's autofill.
    const attrs = spec.secret ? { type: 'password', autocomplete: 'new-password' } : example ? { placeholder: EXAMPLE_GATEWAY } : {};
    el = input(spec.key, typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v), attrs);
  }
  el.dataset.param = spec.key;
  el.dataset.type = spec.type;
  return field(`${spec.label}${spec.required ? ' *' : ''}`, el, spec.hint);
}

function readParam(el) {
  if (el.dataset.type === 'bool') return el.checked;
  if (el.dataset.type === 'int') return el.value.trim() === '' ? undefined : Number(el.value);
  return el.value;
}

function addressRuleInfo(meta) {
  const rule = meta?.address_rule;
  if (!rule) return h('p', { class: 'muted' }, '该协议没有地址规则');
  return h('div', { class: 'addr-rule' },
    h('p', {}, `地址规则：${rule.hint || '—'}${rule.required ? '（必填）' : ''}`),
    rule.pattern ? h('p', { class: 'muted' }, `格式：${rule.pattern}`) : null,
    rule.areas?.length ? table(rule.areas, [
      ['区', (a) => a.code], ['名称', (a) => a.label], ['类型', (a) => (a.allowed_types?.length ? a.allowed_types.join(' / ') : '全部')],
      ['偏移', (a) => `${a.min_offset ?? ''}–${a.max_offset ?? ''}`], ['位', (a) => (a.allow_bit ? `.0–.${a.max_bit ?? ''}` : '—')],
    ]) : null);
}

function channelDialog(view, existing, onDone) {
  const dlg = dialog(existing ? `编辑通道「${existing.name}」` : '新建通道', { wide: true });
  const protocols = view.protocols ?? [];
  const id = input('id', existing?.id ?? '', { placeholder: '小写字母开头，如 plc-1', disabled: !!existing });
  const name = input('name', existing?.name ?? '');
  const startKey = existing
    ? catalogKey(protocols.find((p) => p.kind === existing.kind && (p.kind !== 'plugin_driver' || p.plugin_id === existing.plugin_id)) ?? { kind: existing.kind, plugin_id: existing.plugin_id, protocol: existing.protocol })
    : catalogKey(protocols[0] ?? { kind: 'sim' });
  const proto = select('protocol', protocols.map((p) => [catalogKey(p), p.plugin_name ? `${p.display_name}（${p.plugin_name}）` : p.display_name]), startKey);
  const enabled = checkbox('enabled', existing?.enabled ?? true);
  const pollMs = input('default_poll_ms', String(existing?.default_poll_ms ?? 2000), { type: 'number', min: 100, max: 60000, step: 100 });
  const timeout = input('timeout_ms', String(existing?.timeout_ms ?? 2500), { type: 'number', min: 500, max: 30000, step: 100 });
  const override = select('collect_mode_override', [['', '不覆盖'], ...Object.entries(MODE_LABELS)], existing?.collect_mode_override ?? '');
  const params = h('div', { class: 'form-grid', 'data-params': '' });
  const meta = h('div', { class: 'proto-meta' });
  const result = h('div', { class: 'dlg-result' });

  const current = () => protocols.find((p) => catalogKey(p) === proto.value);
  function showProtocol() {
    const p = current();
    const old = existing?.params ?? {};
    params.replaceChildren(...(p?.conn_params ?? []).map((spec) => paramInput(spec, old[spec.key], !existing)));
    meta.replaceChildren(...[
      p?.description ? h('p', { class: 'muted' }, p.description) : null,
      p ? h('p', { class: 'muted' }, `数据类型：${p.data_types.join(' / ')}`) : null,
      addressRuleInfo(p)].filter(Boolean));
  }
  proto.addEventListener('change', showProtocol);
  showProtocol();

  async function save() {
    const p = current();
    const body = {
      id: id.value.trim(), name: name.value.trim(), kind: p?.kind ?? 'sim', protocol: p?.protocol ?? '',
      enabled: enabled.checked, default_poll_ms: Number(pollMs.value), timeout_ms: Number(timeout.value),
      params: { ...(existing?.params ?? {}) },
    };
    if (p?.plugin_id) body.plugin_id = p.plugin_id;
    if (override.value) body.collect_mode_override = override.value;
    for (const el of params.querySelectorAll('[data-param]')) {
      const v = readParam(el);
      if (v === undefined) delete body.params[el.dataset.param];
      else body.params[el.dataset.param] = v;
    }
    result.replaceChildren(h('span', { class: 'muted' }, '保存中…'));
    try {
      const res = existing ? await put(`/api/channels/${encodeURIComponent(existing.id)}`, body) : await post('/api/channels', body);
      dlg.close();
      onDone(`通道「${res.channel.name}」已保存`);
    } catch (err) {
      result.replaceChildren(failure(err));
    }
  }

  dlg.body.append(
    h('div', { class: 'form-grid' },
      field('通道 ID', id, '2–48 个字符：小写字母、数字、_ 或 -'),
      field('名称', name, '留空则与 ID 相同'),
      field('协议', proto),
      field('启用', enabled),
      field('采集周期（ms）', pollMs),
      field('超时（ms）', timeout),
      field('采集策略覆盖', override)),
    h('h3', {}, '连接参数'), params, meta, result);
  dlg.foot.append(h('button', { class: 'btn primary', 'data-action': 'save-channel', onclick: save }, '保存'), h('button', { class: 'btn', onclick: () => dlg.close() }, '取消'));
}

function deleteChannelDialog(channel, health, isDefault, onDone) {
  const dlg = dialog(`删除通道「${channel.name}」`);
  const result = h('div', { class: 'dlg-result' });
  const go = h('button', { class: 'btn danger', 'data-action': 'confirm-delete-channel' }, '删除');
  async function remove(force) {
    result.replaceChildren(h('span', { class: 'muted' }, '删除中…'));
    try {
      await api(`/api/channels/${encodeURIComponent(channel.id)}${force ? '?force=true' : ''}`, { method: 'DELETE' });
      dlg.close();
      onDone(`通道「${channel.name}」已删除`);
    } catch (err) {
      const bound = err.bound_tags;
      if (err.status === 409 && bound?.length) {
        go.remove();
        result.replaceChildren(failure(err),
          h('div', { class: 'bound-tags' }, h('p', {}, `显式绑定到该通道的变量（${bound.length}）：`),
            h('ul', {}, bound.map((n) => h('li', { 'data-bound-tag': n }, n)))),
          h('button', { class: 'btn danger', 'data-action': 'force-delete-channel', onclick: () => remove(true) }, '强制删除（变量退回默认通道）'));
      } else {
        result.replaceChildren(failure(err));
      }
    }
  }
  go.addEventListener('click', () => remove(false));
  const count = health?.tag_count ?? 0;
  dlg.body.append(h('p', {}, `确定删除通道「${channel.name}」（${channel.id}）吗？`),
    h('p', { class: 'muted', 'data-tag-count': String(count) }, `该通道当前采集 ${count} 个变量${isDefault ? '（它是默认通道，含未指定通道、经默认通道归入的变量）' : ''}。`),
    result);
  dlg.foot.append(go, h('button', { class: 'btn', onclick: () => dlg.close() }, '取消'));
}

// A driver may answer its browse a page at a time: the dialog lists the
// pages taken so far and takes the next one on 加载更多 with the
// continuation of the page before.
function probeDialog(channel) {
  const dlg = dialog(`探测通道「${channel.name}」`, { wide: true });
  const route = (continuation) => `/api/channels/${encodeURIComponent(channel.id)}/probe`
    + (continuation ? `?continuation=${encodeURIComponent(continuation)}` : '');
  dlg.body.append(h('p', { class: 'muted' }, '探测中…'));
  post(route(), {}).then((r) => {
    const tags = [...(r.tags ?? [])];
    let next = r.continuation;
    const count = h('dd', { 'data-field': 'tag_count' });
    const list = h('div', { 'data-field': 'browse' });
    const more = h('div', { class: 'actions', 'data-field': 'browse-more' });
    const show = (message) => {
      count.textContent = next ? `${tags.length}（已加载，还有更多）` : String(tags.length);
      list.replaceChildren(...(tags.length ? [externalTags(tags)] : []));
      more.replaceChildren(...(message ? [message] : []), ...(next ? [h('button', { class: 'btn', 'data-action': 'browse-more', onclick: loadMore }, '加载更多')] : []));
    };
    async function loadMore(event) {
      event.target.disabled = true;
      try {
        const page = await post(route(next), {});
        tags.push(...(page.tags ?? []));
        next = page.continuation;
        show(page.tags?.length ? null : note('没有取到下一页（超过 60 秒没有接着取会失效），请重新探测', 'warn'));
      } catch (err) {
        event.target.disabled = false;
        more.replaceChildren(failure(err), event.target);
      }
    }
    dlg.body.replaceChildren(h('div', { class: 'probe', 'data-online': String(r.online) },
      note(r.message, r.online ? 'ok' : 'bad'),
      h('dl', { class: 'kv' },
        h('dt', {}, '在线'), h('dd', {}, yesNo(r.online)),
        h('dt', {}, '耗时'), h('dd', {}, `${r.latency_ms} ms`),
        h('dt', {}, '端点'), h('dd', {}, text(r.endpoint)),
        h('dt', {}, '版本'), h('dd', {}, text(r.version)),
        h('dt', {}, '时间'), h('dd', {}, text(r.time)),
        h('dt', {}, '点位数'), count),
      list, more));
    show(null);
  }, (err) => dlg.body.replaceChildren(failure(err)));
}

function channelsCard(alive, onChange) {
  const body = h('div', { class: 'card-body' }, h('p', { class: 'muted' }, '加载中…'));
  const msg = h('div', { class: 'card-result' });
  let view = null;
  async function load(message) {
    try {
      view = await get('/api/channels');
    } catch (err) {
      if (alive()) body.replaceChildren(errorBox(err));
      return;
    }
    if (!alive()) return;
    msg.replaceChildren(...(message ? [note(message)] : []));
    if (message) onChange();
    const healthOf = (c) => view.healths.find((x) => x.id === c.id) ?? {};
    body.replaceChildren(table(view.channels, [
      ['ID', (c) => h('code', {}, c.id)],
      ['名称', (c) => [c.name, c.id === view.default_channel_id ? h('span', { class: 'badge' }, '默认') : null]],
      ['类型', (c) => channelType(view, c)],
      ['启用', (c) => yesNo(c.enabled)],
      ['状态', (c) => h('span', { class: healthOf(c).online ? 'ok-text' : 'bad-text' }, healthOf(c).online ? '在线' : '离线')],
      ['最近成功', (c) => text(healthOf(c).last_ok_at)],
      ['耗时', (c) => `${healthOf(c).last_rtt_ms ?? 0} / ${healthOf(c).avg_rtt_ms ?? 0} ms`],
      ['失败', (c) => `${healthOf(c).consecutive_failures ?? 0}（共 ${healthOf(c).total_errors ?? 0}/${healthOf(c).total_polls ?? 0}）`],
      ['变量', (c) => String(healthOf(c).tag_count ?? 0)],
      ['最近错误', (c) => h('span', { class: 'err-text' }, text(healthOf(c).last_err))],
      ['', (c) => h('span', { class: 'row-actions' },
        h('button', { class: 'btn', 'data-action': 'edit-channel', onclick: () => channelDialog(view, c, load) }, '编辑'),
        h('button', { class: 'btn', 'data-action': 'probe-channel', onclick: () => probeDialog(c) }, '探测'),
        h('button', { class: 'btn danger', 'data-action': 'delete-channel', onclick: () => deleteChannelDialog(c, healthOf(c), c.id === view.default_channel_id, load) }, '删除'))],
    ], { rowAttrs: (c) => ({ 'data-channel': c.id }) }));
  }
  const el = card('采集通道', 'channels',
    h('div', { class: 'actions' }, h('button', { class: 'btn primary', 'data-action': 'new-channel', onclick: () => view && channelDialog(view, null, load) }, '新建通道')),
    msg, body);
  load();
  return { el, reload: () => load() };
}

// A channel's kind and, where the kind speaks more than one, its protocol by
// the catalogue's name: the simulation and the gateway have one protocol each.
function channelType(view, c) {
  const kind = CHANNEL_KIND_LABELS[c.kind] ?? c.kind;
  const listed = (view.protocols ?? []).find((p) => p.kind === c.kind && p.protocol === c.protocol
    && (c.kind !== 'plugin_driver' || p.plugin_id === c.plugin_id));
  const name = listed?.display_name || c.protocol;
  if (c.kind !== 'plugin_driver' || !name) return kind;
  return `${kind} · ${name}`;
}

// ---------------------------------------------------------------- service

// The run mode as the host system names it: the API keeps its one word for
// a system service, a Linux server runs as a systemd service.
export function serviceModeText(mode, platform) {
  if (mode !== 'windows_service') return '控制台';
  const os = String(platform ?? '').split('-')[0];
  if (os === 'windows') return 'Windows 服务';
  if (os === 'linux') return '系统服务（systemd）';
  return '系统服务';
}

function serviceCard(alive) {
  const body = h('div', { class: 'card-body' }, h('p', { class: 'muted' }, '加载中…'));
  const result = h('div', { class: 'card-result' });
  get('/api/health').then((hl) => {
    if (!alive()) return;
    body.replaceChildren(h('dl', { class: 'kv' },
      h('dt', {}, '服务'), h('dd', {}, `${hl.name} ${hl.version}`),
      h('dt', {}, '运行方式'), h('dd', { 'data-field': 'service_mode' }, serviceModeText(hl.service_mode, hl.platform)),
      h('dt', {}, '运行时长'), h('dd', {}, `${Math.floor(hl.uptime_sec / 60)} 分钟`),
      h('dt', {}, '进程'), h('dd', {}, `PID ${hl.pid} · ${platformLabel(hl.platform)}`),
      h('dt', {}, '数据源'), h('dd', {}, wordLabel('source', hl.datasource_mode)),
      h('dt', {}, '只读运行'), h('dd', {}, hl.read_only ? '是（不向现场设备写入）' : '否'),
      h('dt', {}, '数据目录'), h('dd', { 'data-data-dir': '' }, hl.data_dir)));
  }, (err) => alive() && body.replaceChildren(errorBox(err)));
  async function openDir() {
    try {
      const r = await post('/api/system/open-data-dir', {});
      result.replaceChildren(note(`已打开数据目录：${r.path}`));
    } catch (err) {
      result.replaceChildren(failure(err));
    }
  }
  return card('服务运行状态', 'service', body,
    h('div', { class: 'actions' }, h('button', { class: 'btn', 'data-action': 'open-data-dir', onclick: openDir }, '打开数据目录')), result);
}

export function renderSettings(main) {
  let alive = true;
  const isAlive = () => alive;
  let source = null;
  const channels = channelsCard(isAlive, () => source?.channelsChanged());
  source = dataSourceCard(isAlive, () => channels.reload());
  const update = updateCard(isAlive);
  main.append(zoneNotice(), h('div', { class: 'cards settings' }, source.el, channels.el, serviceCard(isAlive), update.el, backupCard(isAlive)));
  return () => {
    alive = false;
    source.stop();
    update.stop();
  };
}
