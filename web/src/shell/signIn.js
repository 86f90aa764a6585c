// Access control in the browser: with access on, the application asks for
// a sign-in before it draws any page, and again whenever the server answers
// 401 (a session that ended). The session itself is an HttpOnly cookie the
// page never sees.
import { h } from './dom.js';

export const SIGNED_OUT = 'vexa-signed-out';

// The caller as GET /api/access/me names them, or undefined when the
// server cannot say.
export async function whoAmI() {
  try {
    const res = await fetch('/api/access/me', { cache: 'no-store' });
    return res.ok ? await res.json() : undefined;
  } catch {
    return undefined;
  }
}

// A full-page form that signs in and then reloads the page.
export function showSignIn(root = document.body) {
  if (document.querySelector('.sign-in')) return;
  const name = h('input', { name: 'name', autocomplete: 'username', required: '' });
  const password = h('input', { name: 'password', type: 'password', autocomplete: 'current-password', required: '' });
  const message = h('p', { class: 'sign-in-error', role: 'alert' });
  const form = h('form', { class: 'sign-in-card' },
    h('h1', {}, '登录 Orvanta'),
    h('label', {}, '用户名', name),
    h('label', {}, '密码', password),
    message,
    h('button', { type: 'submit' }, '登录'));
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    message.textContent = '';
    try {
      const res = await fetch('/api/access/login', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ name: name.value, password: password.value }),
      });
      if (res.ok) {
        location.reload();
        return;
      }
      const body = await res.json().catch(() => ({}));
      message.textContent = typeof body.error === 'string' ? body.error : `服务端返回 ${res.status}`;
    } catch {
      message.textContent = '无法连接服务端';
    }
  });
  root.append(h('div', { class: 'sign-in' }, form));
  name.focus();
}

// The signed-in caller's line for the sidebar, with a sign-out button.
export function accountLine(me) {
  const out = async () => {
    await fetch('/api/access/logout', { method: 'POST' }).catch(() => undefined);
    location.reload();
  };
  return h('div', { class: 'account' },
    h('span', {}, `${me.display_name}（${me.role_word}）`),
    me.kind === 'user' ? h('button', { type: 'button', onclick: out }, '退出') : null);
}

window.addEventListener(SIGNED_OUT, () => showSignIn());
