// Pushing the project to other machines: this server's receiving (switch,
// key, log) and the machines it sends to, each tested, prechecked with its
// change report, applied and undone. Only the server's own machine manages
// either; a viewer elsewhere sees whether receiving is on and the name.
import { get, post, put, del } from '../shell/api.js';
import { h, errorBox } from '../shell/dom.js';
import { failure, note, field, input, checkbox, table, text } from './kit.js';
import { reviewReport, summaryText } from './importReport.js';

// "rf493wyw4zq9aa6t" or "RF49-3WYW-4ZQ9-AA6T" → "RF49-3WYW-4ZQ9-AA6T".
export function groupKey(key) {
  const plain = String(key ?? '').replace(/[^0-9a-z]/gi, '').toUpperCase();
  return plain.match(/.{1,4}/g)?.join('-') ?? '';
}

// A target's last push: "05-28 14:19" of its `at`, the action, its outcome
// and the detail.
export function lastText(last) {
  if (!last) return '—';
  const at = String(last.at ?? '').slice(5, 16);
  return [at, last.action, last.ok ? '成功' : '失败', last.detail].filter((x) => x).join(' ');
}

// A receive-log entry's result: an apply the server did not live to finish,
// the refusals of one address in one minute, or the outcome.
function receiveResult(e) {
  if (e.pending) return '未完成（正在下发，或服务中途停止）';
  if (e.refused) return `拒绝 ${e.refused} 次`;
  return e.ok ? '成功' : '失败';
}

// Where the receiver refused the host name in the address.
const HOST_REFUSED = '不允许的主机名：';
const HOST_NOTE = '对方服务不认这个主机名：把它加进对方数据根 config.toml 的 allowed_hosts，重启对方服务后再试（或改用对方的 IP 地址）。';

function helloView(hello) {
  return h('div', { class: 'push-hello', 'data-hello': '' },
    note(`已连上「${hello?.name ?? ''}」（版本 ${hello?.version ?? '—'}）`),
    h('p', { class: 'muted', 'data-field': 'hello_summary' }, `对方工程：${summaryText(hello?.summary)}`));
}

function refusal(err) {
  const refusedHost = String(err?.message ?? '').includes(HOST_REFUSED);
  return h('div', {}, failure(err), refusedHost ? h('p', { class: 'msg msg-warn', 'data-host-note': '' }, HOST_NOTE) : null);
}

function receiveBlock(alive) {
  const box = h('div', { class: 'push-receive', 'data-push-receive': '' }, h('p', { class: 'muted' }, '加载中…'));
  const result = h('div', { class: 'card-result' });

  function render(r) {
    const enabled = checkbox('receive-enabled', r.enabled);
    enabled.disabled = !r.local;
    enabled.addEventListener('change', async () => {
      enabled.disabled = true;
      try {
        render(await put('/api/push/receive', { enabled: enabled.checked }));
        result.replaceChildren(note(enabled.checked ? '已开启接收' : '已关闭接收'));
      } catch (err) {
        enabled.checked = !enabled.checked;
        enabled.disabled = false;
        result.replaceChildren(failure(err));
      }
    });
    const rows = [
      h('dt', {}, '本机名称'), h('dd', { 'data-field': 'machine' }, text(r.machine)),
    ];
    if (r.local) {
      const rotate = h('button', { class: 'btn', 'data-action': 'rotate-key' }, r.key ? '更换口令' : '生成口令');
      rotate.addEventListener('click', async () => {
        rotate.disabled = true;
        try {
          render(await post('/api/push/receive/rotate', {}));
          result.replaceChildren(note('已换新口令：发送方要用新口令重新添加本机'));
        } catch (err) {
          rotate.disabled = false;
          result.replaceChildren(failure(err));
        }
      });
      rows.push(
        h('dt', {}, '接收口令'), h('dd', {}, h('code', { 'data-field': 'key' }, r.key ? groupKey(r.key) : '—'), ' ', rotate),
        h('dt', {}, '口令生成于'), h('dd', { 'data-field': 'key_created_at' }, text(r.key_created_at)));
    }
    box.replaceChildren(
      field('接收其他机器下发的工程', enabled, r.local ? '开启后，持有接收口令的 VEXA 可以把工程下发到本机' : '只能在服务所在的电脑上开关'),
      h('dl', { class: 'kv' }, rows),
      ...(r.local
        ? [h('h4', {}, '接收记录'), (r.events ?? []).length
          ? table(r.events, [
            ['时间', (e) => text(e.at)], ['操作', (e) => text(e.action)], ['结果', (e) => h('span', { class: e.ok ? 'ok-text' : 'bad-text' }, receiveResult(e))],
            ['来自', (e) => [e.from, e.ip].filter(Boolean).join(' · ') || '—'], ['说明', (e) => text(e.detail)],
          ], { rowAttrs: () => ({ 'data-receive-event': '' }) })
          : h('p', { class: 'muted' }, '还没有记录')]
        : []));
  }

  get('/api/push/receive').then((r) => alive() && render(r), (err) => alive() && box.replaceChildren(errorBox(err)));
  return h('div', {}, h('h4', {}, '本机接收'), box, result);
}

function targetsBlock(alive) {
  const box = h('div', { class: 'push-targets', 'data-push-targets': '' }, h('p', { class: 'muted' }, '加载中…'));
  const result = h('div', { class: 'card-result', 'data-push-result': '' });
  const keepComm = checkbox('keep-comm', true);

  async function load() {
    let view;
    try {
      view = await get('/api/push/targets');
    } catch (err) {
      if (alive()) box.replaceChildren(errorBox(err));
      return;
    }
    if (!alive()) return;
    if (!view.local) {
      box.replaceChildren(h('p', { class: 'muted', 'data-push-remote': '' }, '下发只能在服务所在的电脑上操作'));
      return;
    }
    box.replaceChildren(
      field('保留对方的通信设置', keepComm, '勾选时对方的通道、ZENTRA 地址和采集周期不被包里的覆盖，本机的网关口令也不发出；不勾选时口令随包发出，对方地址不是 https 就不加密'),
      (view.targets ?? []).length ? targetTable(view.targets) : h('p', { class: 'muted' }, '还没有添加下发目标'),
      addForm());
  }

  function busy(btn, job) {
    return async () => {
      btn.disabled = true;
      try {
        await job();
      } catch (err) {
        result.replaceChildren(refusal(err));
      } finally {
        btn.disabled = false;
      }
    };
  }

  function pushFlow(t) {
    return async () => {
      result.replaceChildren(h('span', { class: 'muted' }, `正在打包并预检「${t.name}」…`));
      const answer = await post('/api/push/out/precheck', { target: t.id, keep_comm: keepComm.checked });
      result.replaceChildren();
      load();
      const review = reviewReport(`下发到「${t.name}」`, answer.precheck, {
        confirmText: '确认下发',
        apply: (token) => post('/api/push/out/apply', { target: t.id, token }),
        after: (applied, d, out) => {
          load();
          const snapshot = applied?.result?.preimport_snapshot;
          if (!snapshot) return;
          const undoNote = h('div', { class: 'card-result', 'data-undo-result': '' });
          const undo = h('button', { class: 'btn danger', 'data-action': 'push-undo' }, '撤销这次下发');
          undo.addEventListener('click', async () => {
            undo.disabled = true;
            undoNote.replaceChildren(h('span', { class: 'muted' }, '撤销中…'));
            try {
              const r = await post('/api/push/out/undo', { target: t.id, snapshot });
              undo.remove();
              undoNote.replaceChildren(note(`已撤销：对方已还原到 ${snapshot}`), r?.result?.summary ? h('p', { class: 'muted' }, `对方工程：${summaryText(r.result.summary)}`) : null);
            } catch (err) {
              undo.disabled = false;
              undoNote.replaceChildren(failure(err));
            }
            undoNote.scrollIntoView({ block: 'nearest' });
            load();
          });
          out.append(h('div', { class: 'actions' }, undo), undoNote);
        },
      });
      if (answer.warning) review.body.prepend(h('p', { class: 'bad-text', 'data-push-warning': '' }, answer.warning));
    };
  }

  function targetTable(targets) {
    return table(targets, [
      ['名称', (t) => t.name],
      ['地址', (t) => h('code', {}, t.url)],
      ['口令尾号', (t) => h('code', {}, t.key_tail ? `…${t.key_tail}` : '—')],
      ['添加于', (t) => text(t.added_at)],
      ['最近一次', (t) => h('span', { 'data-last': t.last ? String(!!t.last.ok) : 'none', class: t.last ? (t.last.ok ? 'ok-text' : 'bad-text') : 'muted' }, lastText(t.last))],
      ['', (t) => {
        const hello = h('button', { class: 'btn', 'data-action': 'hello-target' }, '试连');
        hello.addEventListener('click', busy(hello, async () => {
          result.replaceChildren(h('span', { class: 'muted' }, '试连中…'));
          result.replaceChildren(helloView(await post(`/api/push/targets/${encodeURIComponent(t.id)}/hello`, {})));
          load();
        }));
        const push = h('button', { class: 'btn primary', 'data-action': 'push-precheck' }, '下发');
        push.addEventListener('click', busy(push, pushFlow(t)));
        const remove = h('button', { class: 'btn danger', 'data-action': 'delete-target' }, '删除');
        remove.addEventListener('click', busy(remove, async () => {
          await del(`/api/push/targets/${encodeURIComponent(t.id)}`);
          result.replaceChildren(note(`已删除下发目标「${t.name}」`));
          load();
        }));
        return h('span', { class: 'row-actions' }, hello, push, remove);
      }],
    ], { rowAttrs: (t) => ({ 'data-target': t.id, 'data-target-name': t.name }) });
  }

  function addForm() {
    const name = input('target-name', '', { placeholder: '如 二号车间' });
    const url = input('target-url', '', { placeholder: 'http://192.0.2.20:8620' });
    const key = input('target-key', '', { placeholder: 'XXXX-XXXX-XXXX-XXXX', autocomplete: 'off' });
    const add = h('button', { class: 'btn primary', 'data-action': 'add-target' }, '添加并试连');
    add.addEventListener('click', busy(add, async () => {
      result.replaceChildren(h('span', { class: 'muted' }, '试连中…'));
      const r = await post('/api/push/targets', { name: name.value.trim(), url: url.value.trim(), key: key.value.trim() });
      result.replaceChildren(helloView(r.hello));
      load();
    }));
    return h('div', { class: 'push-add', 'data-push-add': '' },
      h('h4', {}, '添加下发目标'),
      h('div', { class: 'form-grid' },
        field('名称', name, '留空则用对方的机器名'),
        field('地址', url, '对方 VEXA 的 http 地址'),
        field('接收口令', key, '在对方设置页「下发到其他机器」里查看')),
      h('div', { class: 'actions' }, add));
  }

  load();
  return h('div', {}, h('h4', {}, '下发目标'), box, result);
}

// The sub-section's element.
export function pushSection(alive) {
  return h('section', { class: 'sub-section', 'data-section': 'push' },
    h('h3', {}, '下发到其他机器'),
    receiveBlock(alive),
    targetsBlock(alive));
}
