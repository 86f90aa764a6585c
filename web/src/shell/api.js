// Client of the server's REST interface. A failed call throws an ApiError
// whose message is the server's own `error` text when the body carries one.

export class ApiError extends Error {
  constructor(message, status, body) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    const b = body && typeof body === 'object' ? body : {};
    this.details = b.details;
    this.impact = b.impact;
    this.row_errors = b.row_errors;
    this.bound_tags = b.bound_tags;
  }
}

async function readBody(res) {
  const text = await res.text();
  if (!text) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// `body` is sent as JSON unless `raw` is given (then sent as bytes).
export async function api(path, { method = 'GET', body, raw, signal } = {}) {
  const init = { method, signal, headers: {} };
  if (raw !== undefined) {
    init.body = raw;
    init.headers['Content-Type'] = 'application/octet-stream';
  } else if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers['Content-Type'] = 'application/json';
  }
  const res = await fetch(path, init);
  const data = await readBody(res);
  if (!res.ok) {
    const message = data && typeof data.error === 'string' ? data.error : `服务端返回 ${res.status}`;
    throw new ApiError(message, res.status, data);
  }
  if (data === undefined && res.status !== 204) {
    // An address the server does not know is answered by the page itself.
    throw new ApiError(`服务端返回 ${res.status}：应答不是 JSON`, res.status, undefined);
  }
  return data;
}

export const get = (path, opts) => api(path, { ...opts, method: 'GET' });
export const post = (path, body = {}) => api(path, { method: 'POST', body });
export const put = (path, body = {}) => api(path, { method: 'PUT', body });
export const del = (path) => api(path, { method: 'DELETE' });
