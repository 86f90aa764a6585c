// The chat with the built-in agent: the session list, the conversation of
// the open session, and one question at a time read back as an event
// stream (session, delta, tool_start, tool_done, plan_card, widget, done,
// error) until the turn ends.
import { get, post, del, api, refusalText, fieldOf, ApiError } from '../shell/api.js';
import { h } from '../shell/dom.js';
import { failure, orNotBuilt } from './kit.js';
import { planCard, widgetCard, forgetDetachedFrames } from './aiCards.js';

export const STOPPING = '正在停下…';

// A question handed over by another part of the application (the quick-ask
// panel); the next chat card asks it in a new conversation.
let handedOver = null;
export function askInNewChat(question) {
  handedOver = question;
}

// Reads "data: <json>" events off a server-sent event body; keep-alive
// comments (":") are skipped. Calls `onEvent` for each event in order.
export async function readEvents(body, onEvent) {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  for (;;) {
    const { value, done } = await reader.read();
    buffer += decoder.decode(value ?? new Uint8Array(), { stream: !done });
    let cut;
    while ((cut = buffer.indexOf('\n\n')) >= 0) {
      const frame = buffer.slice(0, cut);
      buffer = buffer.slice(cut + 2);
      const data = frame.split('\n').filter((l) => l.startsWith('data:')).map((l) => l.slice(5).replace(/^ /, '')).join('\n');
      if (!data) continue;
      try {
        onEvent(JSON.parse(data));
      } catch (err) {
        if (err instanceof SyntaxError) continue;
        throw err;
      }
    }
    if (done) return;
  }
}

// The page context sent with a question from this page.
function pageContext() {
  return { route: location.pathname, screen_id: null, screen_title: null, selected_unit: null, active_alarm_count: null, extra_note: null };
}

// One answer of the assistant as it is shown: its text, tool step rows,
// plan cards and drawing cards.
function answerView(env) {
  const textEl = h('div', { class: 'chat-text' });
  const steps = h('ul', { class: 'tool-steps' });
  const cards = h('div', { class: 'chat-cards' });
  const tail = h('div', { class: 'chat-tail' });
  const el = h('div', { class: 'chat-msg chat-assistant', 'data-role': 'assistant' }, textEl, steps, cards, tail);
  let text = '';
  const rows = new Map();
  const view = {
    el,
    append(piece) {
      text += piece;
      textEl.textContent = text;
    },
    setText(t) {
      text = t;
      textEl.textContent = t;
    },
    text: () => text,
    step(s, done) {
      let row = rows.get(s.call_id);
      if (!row) {
        row = h('li', { class: 'tool-step', 'data-call-id': s.call_id, 'data-tool': s.name });
        rows.set(s.call_id, row);
        steps.append(row);
      }
      row.dataset.state = done ? (s.ok ? 'ok' : 'failed') : 'running';
      row.replaceChildren(...[
        h('span', { class: 'tool-title' }, s.title || s.name),
        h('span', { class: 'tool-state' }, done ? (s.ok ? '完成' : '失败') : '进行中…'),
        done && s.summary ? h('span', { class: 'tool-summary muted' }, s.summary) : null].filter((part) => part != null));
    },
    plan(card) {
      cards.append(planCard(card, env));
    },
    widget(w) {
      cards.append(widgetCard(w));
    },
    error(message, action) {
      tail.replaceChildren(h('div', { class: 'error-box chat-error', role: 'alert' }, message, action ? ' ' : null, action));
    },
    note(message) {
      tail.replaceChildren(h('p', { class: 'muted chat-note' }, message));
    },
  };
  return view;
}

function userView(text) {
  return h('div', { class: 'chat-msg chat-user', 'data-role': 'user' }, h('div', { class: 'chat-text' }, text));
}

// The chat card. `canApply()` tells whether plan cards may be applied here.
// The button that scrolls to the model form of this page and puts the
// cursor in its first field.
function modelLink() {
  return h('button', { class: 'btn btn-sm', 'data-action': 'to-model', onclick: () => {
    const card = document.querySelector('[data-card="model"]');
    card?.scrollIntoView({ block: 'start', behavior: 'smooth' });
    card?.querySelector('input:not([disabled]), select:not([disabled])')?.focus({ preventScroll: true });
  } }, '在下方填写模型连接');
}

// `modelMissing()` tells whether no usable model is stored.
export function chatCard(alive, canApply, modelMissing = () => false) {
  const list = h('ul', { class: 'session-list' }, h('li', { class: 'muted' }, '加载中…'));
  const log = h('div', { class: 'chat-log' });
  const status = h('div', { class: 'chat-status' });
  const box = h('textarea', { name: 'message', rows: 3, placeholder: '问问工程、报警、画面或点表…' });
  const send = h('button', { class: 'btn primary', 'data-action': 'send', onclick: () => ask(box.value) }, '发送');
  const stop = h('button', { class: 'btn', 'data-action': 'stop', disabled: true, onclick: () => stopTurn() }, '停下');
  let sessionId = null;
  let running = false;
  let streaming = false;

  const env = {
    canApply,
    regenerate: (card) => ask(`刚才的变更方案（${card.summary}）已过期，请按当前工程重新生成一份待确认的变更计划。`),
  };

  function setRunning(on) {
    running = on;
    send.disabled = on;
    stop.disabled = !on;
  }

  async function refreshList() {
    try {
      const r = await get('/api/agent/sessions');
      if (!alive()) return;
      const sessions = r.sessions ?? [];
      list.replaceChildren(...(sessions.length
        ? sessions.map((s) => h('li', { class: `session${s.id === sessionId ? ' active' : ''}`, 'data-session': s.id },
          h('a', { href: '#', onclick: (ev) => (ev.preventDefault(), open(s.id)) }, s.title),
          h('span', { class: 'muted session-count' }, `${s.message_count} 条`),
          h('button', { class: 'btn session-del', title: '删除对话', 'data-action': 'delete-session', onclick: () => remove(s.id) }, '删除')))
        : [h('li', { class: 'muted' }, '还没有对话')]));
    } catch (err) {
      if (alive()) list.replaceChildren(h('li', {}, orNotBuilt(err)));
    }
  }

  function showMessage(m) {
    if (m.role === 'user') return log.append(userView(m.content));
    const view = answerView(env);
    view.setText(m.content);
    for (const s of m.tool_steps ?? []) view.step(s, true);
    for (const c of m.plan_cards ?? []) view.plan(c);
    for (const w of m.widgets ?? []) view.widget(w);
    log.append(view.el);
  }

  async function open(id) {
    try {
      const r = await get(`/api/agent/sessions/${encodeURIComponent(id)}`);
      if (!alive()) return;
      sessionId = r.session.id;
      log.replaceChildren();
      forgetDetachedFrames();
      for (const m of r.messages ?? []) showMessage(m);
      status.replaceChildren(r.running ? h('p', { class: 'muted', 'data-running': '' }, '该对话正在回答中') : '');
      setRunning(!!r.running);
      // A turn started elsewhere streams there: look again until it ends.
      if (r.running) setTimeout(() => alive() && sessionId === id && !streaming && open(id), 2000);
      refreshList();
    } catch (err) {
      if (alive()) status.replaceChildren(failure(err));
    }
  }

  async function newSession() {
    try {
      const s = await api('/api/agent/sessions', { method: 'POST' });
      if (!alive()) return;
      sessionId = s.id;
      log.replaceChildren();
      status.replaceChildren();
      setRunning(false);
      refreshList();
    } catch (err) {
      if (alive()) status.replaceChildren(failure(err));
    }
  }

  async function remove(id) {
    if (!window.confirm('删除这个对话及其全部消息？')) return;
    try {
      await del(`/api/agent/sessions/${encodeURIComponent(id)}`);
      if (!alive()) return;
      if (id === sessionId) {
        sessionId = null;
        log.replaceChildren();
        setRunning(false);
      }
      refreshList();
    } catch (err) {
      if (alive()) status.replaceChildren(failure(err));
    }
  }

  async function stopTurn() {
    if (!sessionId) return;
    status.replaceChildren(h('p', { class: 'muted' }, STOPPING));
    try {
      await post(`/api/agent/sessions/${encodeURIComponent(sessionId)}/stop`, {});
    } catch (err) {
      if (alive()) status.replaceChildren(failure(err));
    }
  }

  async function ask(question) {
    if (running) return;
    box.value = '';
    status.replaceChildren();
    log.append(userView(question));
    const view = answerView(env);
    log.append(view.el);
    log.scrollTop = log.scrollHeight;
    setRunning(true);
    streaming = true;
    try {
      const res = await fetch('/api/agent/chat', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ session_id: sessionId, message: question, context: pageContext() }),
      });
      if (!res.ok) {
        const text = await res.text();
        let data;
        try {
          data = JSON.parse(text);
        } catch {
          data = undefined;
        }
        const field = fieldOf(res);
        throw new ApiError(typeof data?.error === 'string' ? data.error : refusalText(res.status, data === undefined ? text : '', { field }), res.status, data, field);
      }
      let ended = false;
      await readEvents(res.body, (ev) => {
        if (!alive()) return;
        switch (ev.type) {
          case 'session':
            sessionId = ev.session_id;
            break;
          case 'delta':
            view.append(ev.text);
            break;
          case 'tool_start':
            view.step(ev, false);
            break;
          case 'tool_done':
            view.step(ev, true);
            break;
          case 'plan_card':
            view.plan(ev.card);
            break;
          case 'widget':
            view.widget(ev.widget);
            break;
          case 'done':
            ended = true;
            if (ev.stopped) view.note(ev.content);
            else if (!view.text().trim()) view.setText(ev.content);
            status.replaceChildren();
            break;
          case 'error':
            ended = true;
            view.error(ev.message);
            status.replaceChildren();
            break;
          default:
            break;
        }
        log.scrollTop = log.scrollHeight;
      });
      if (!ended && alive()) view.error('回答中断：与服务端的连接已断开');
    } catch (err) {
      // Without a model the refusal sends the person to this very page: the
      // answer leads to the model form instead.
      const toModel = err.status === 400 && modelMissing() ? modelLink() : null;
      if (alive()) view.error(err.message ?? String(err), toModel);
    } finally {
      streaming = false;
      if (alive()) {
        setRunning(false);
        refreshList();
      }
    }
  }

  box.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter' && (ev.ctrlKey || ev.metaKey)) ask(box.value);
  });

  refreshList();
  if (handedOver !== null) {
    const question = handedOver;
    handedOver = null;
    ask(question);
  }
  return h('section', { class: 'card chat-card', 'data-card': 'chat' },
    h('div', { class: 'card-head' }, h('h2', {}, '对话'),
      h('button', { class: 'btn', 'data-action': 'new-session', onclick: () => newSession() }, '新对话')),
    h('div', { class: 'chat-layout' },
      h('aside', { class: 'chat-sessions' }, list),
      h('div', { class: 'chat-main' }, log, status,
        h('div', { class: 'chat-input' }, box, h('div', { class: 'toolbar' }, send, stop)))));
}
