// The update card of the settings page: the running and the announced
// version, a release check on request, the online update where this
// installation can update itself, its progress, and the previous update.
import { get, post } from '../shell/api.js';
import { h } from '../shell/dom.js';
import { failure, note, text, wordLabel, msTimeText } from './kit.js';

// How often the card asks again while a check or an update runs.
export const UPDATE_POLL_MS = 1500;


// Whether the card offers the update button for the state `s`.
export const canOfferUpdate = (s) => !!(s && s.available && s.has_package && s.local && s.can_apply && !s.installing);

function facts(rows) {
  return h('dl', { class: 'kv update-facts' }, rows.filter(Boolean).flatMap(([label, key, value]) => [
    h('dt', {}, label), h('dd', { 'data-field': key }, value)]));
}

// Why the button is missing, when the state says why.
function reason(s) {
  if (s.installing) return null;
  if (!s.can_apply) return h('p', { class: 'warn-text update-blocker', 'data-field': 'blocker' }, text(s.blocker));
  if (s.available && !s.has_package) return h('p', { class: 'muted', 'data-field': 'no-package' }, `新版 ${s.latest} 没有这台机器（${s.platform}）能用的安装包，请手动下载安装`);
  if (s.available && !s.local) return h('p', { class: 'muted', 'data-field': 'remote' }, '在线升级只能在服务所在电脑上操作，远程只能查看有没有新版');
  return null;
}

function lastUpdate(last) {
  if (!last) return h('span', { class: 'muted' }, '没有记录');
  return h('span', {},
    `${last.from} → ${last.to} · ${last.at} · `,
    h('span', { class: `badge upd-${last.result}`, 'data-word': last.result }, wordLabel('updateResult', last.result)));
}

export function updateCard(alive) {
  const body = h('div', { class: 'card-body' }, h('p', { class: 'muted' }, '加载中…'));
  const result = h('div', { class: 'card-result' });
  let state = null;
  let asking = false; // a check that this page sent and that has not answered
  let timer = null;
  let lost = false; // the last poll found no server (it restarts after an update)

  function draw() {
    const s = state;
    const checking = asking || s.checking;
    const latest = !s.latest ? '—' : s.available ? [s.latest, ' ', h('span', { class: 'badge upd-new' }, '有新版')] : [s.latest, h('span', { class: 'muted' }, '（已是最新）')];
    body.replaceChildren(...[
      facts([
        ['当前版本', 'current', text(s.current)],
        ['最新版本', 'latest', latest],
        ['发布日期', 'pub_date', text(s.pub_date)],
        ['更新说明', 'notes', s.notes ? h('span', { class: 'update-notes' }, s.notes) : '—'],
        ['上次检查', 'checked_at_ms', msTimeText(s.checked_at_ms)],
        s.error ? ['检查或升级出错', 'error', h('span', { class: 'err-text' }, s.error)] : null,
        s.installing ? ['升级进度', 'stage', text(s.stage)] : null,
        ['上次升级', 'last_update', lastUpdate(s.last_update)],
      ]),
      lost ? note('服务正在重启，稍候自动刷新…', 'warn') : null,
      h('div', { class: 'actions' },
        h('button', { class: 'btn', 'data-action': 'check-update', disabled: checking || s.installing, onclick: check }, checking ? '检查中…' : '检查新版'),
        canOfferUpdate(s) ? h('button', { class: 'btn primary', 'data-action': 'apply-update', onclick: apply }, `升级到 ${s.latest}`) : null),
      reason(s)].filter((part) => part != null));
    schedule();
  }

  // Polls while a check or an update runs, or while the server is away.
  function schedule() {
    clearTimeout(timer);
    timer = null;
    if (!alive() || !(state?.checking || state?.installing || lost)) return;
    timer = setTimeout(load, UPDATE_POLL_MS);
  }

  async function load() {
    try {
      const s = await get('/api/update');
      if (!alive()) return;
      lost = false;
      state = s;
      draw();
    } catch (err) {
      if (!alive()) return;
      if (state?.installing && err.status === 0) {
        lost = true;
        draw();
      } else if (state) {
        result.replaceChildren(failure(err));
        schedule();
      } else {
        body.replaceChildren(failure(err));
      }
    }
  }

  async function check() {
    asking = true;
    result.replaceChildren();
    draw();
    try {
      const s = await post('/api/update/check', {});
      if (!alive()) return;
      state = s;
    } catch (err) {
      if (alive()) result.replaceChildren(failure(err));
    } finally {
      asking = false;
    }
    if (alive()) draw();
  }

  async function apply() {
    if (!window.confirm(`升级到 ${state.latest}？升级前会备份工程，完成后服务自动重启。`)) return;
    result.replaceChildren(h('span', { class: 'muted' }, '正在发起升级…'));
    try {
      const s = await post('/api/update/apply', {});
      if (!alive()) return;
      state = s;
      result.replaceChildren(note('已开始升级，进度见上方', 'ok'));
    } catch (err) {
      if (!alive()) return;
      result.replaceChildren(failure(err));
    }
    draw();
  }

  load();
  const el = h('section', { class: 'card', 'data-card': 'update' }, h('div', { class: 'card-head' }, h('h2', {}, '版本与在线升级')), body, result);
  return { el, stop: () => clearTimeout(timer) };
}
