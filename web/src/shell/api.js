// Client of the server's REST interface. A failed call throws an ApiError
// whose message is the server's own `error` text when the body carries one,
// else a Chinese sentence for the framework's plain-text refusals and for a
// server that cannot be reached.
import { noteUnreachable } from './reconnect.js';

// The request body limit of every route the pages send to.
export const BODY_LIMIT_BYTES = 2 * 1024 * 1024;

export const UNREACHABLE = '无法连接服务端';
export const TOO_LARGE = '上传内容超过服务端的大小上限';
export const NOT_JSON = '请求格式不是 JSON';
export const WRONG_FIELD = '字段类型不对：';

// The header of a 422 refusal that names the refused member, percent-encoded.
export const ERROR_FIELD_HEADER = 'x-error-field';

export class ApiError extends Error {
  // `field`: the member of the sent body that the server refused, when the
  // answer names one (the `field` member of a JSON body, else the header of a
  // plain-text refusal).
  constructor(message, status, body, field) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    const b = body && typeof body === 'object' ? body : {};
    this.field = typeof b.field === 'string' ? b.field : field;
    // A detail that only repeats the message is said once.
    this.details = Array.isArray(b.details) ? b.details.filter((d) => d !== message) : b.details === message ? undefined : b.details;
    this.impact = b.impact;
    this.row_errors = b.row_errors;
    this.bound_tags = b.bound_tags;
  }
}

function sizeText(bytes) {
  return bytes % (1024 * 1024) === 0 ? `${bytes / (1024 * 1024)} MiB` : `${Math.round(bytes / 1024)} KiB`;
}

// The lead-in of every 422 text; the reader's own description follows it.
const SHAPE_LEAD = 'Failed to deserialize the JSON body into the target type: ';

// The member that a refusal names in its header, or undefined.
export function fieldOf(res) {
  const raw = res?.headers?.get?.(ERROR_FIELD_HEADER);
  if (!raw) return undefined;
  try {
    return decodeURIComponent(raw);
  } catch {
    return undefined;
  }
}

// The message of a refusal without an `error` member. A 422 names `field`
// (the member the server refused), else the reader's description.
export function refusalText(status, text, { limit, field } = {}) {
  if (status === 413) return limit ? `${TOO_LARGE}（${sizeText(limit)}）` : TOO_LARGE;
  if (status === 415) return NOT_JSON;
  if (status === 422) {
    const plain = text ?? '';
    return `${WRONG_FIELD}${field ?? (plain.startsWith(SHAPE_LEAD) ? plain.slice(SHAPE_LEAD.length) : plain)}`;
  }
  const plain = (text ?? '').trim();
  return plain && !plain.startsWith('<') && plain.length <= 300 ? `服务端返回 ${status}：${plain}` : `服务端返回 ${status}`;
}

// `body` is sent as JSON unless `raw` is given (then sent as bytes, as
// "application/octet-stream" unless `headers` name a content type);
// `headers` are added to the request; `limit` is the body limit of the
// route when it is not BODY_LIMIT_BYTES, named by a refusal of the size.
export async function api(path, { method = 'GET', body, raw, signal, headers = {}, limit = BODY_LIMIT_BYTES } = {}) {
  const init = { method, signal, headers: { ...headers } };
  if (raw !== undefined) {
    init.body = raw;
    // A per-call content type (a package's "application/zip") wins.
    if (!Object.keys(init.headers).some((k) => k.toLowerCase() === 'content-type')) init.headers['Content-Type'] = 'application/octet-stream';
  } else if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers['Content-Type'] = 'application/json';
  }
  let res;
  let text;
  try {
    res = await fetch(path, init);
    text = await res.text();
  } catch (err) {
    if (err?.name === 'AbortError') throw err;
    // A page that could not read its data reads it again once the server is back.
    if (method === 'GET') noteUnreachable();
    throw new ApiError(UNREACHABLE, 0, undefined);
  }
  let data;
  try {
    data = text ? JSON.parse(text) : undefined;
  } catch {
    data = undefined;
  }
  if (!res.ok) {
    // A session that ended: the sign-in form comes back (shell/signIn.js).
    if (res.status === 401 && typeof window !== 'undefined') window.dispatchEvent(new Event('vexa-signed-out'));
    const sent = init.body !== undefined;
    const field = fieldOf(res);
    const message = data && typeof data.error === 'string' ? data.error : refusalText(res.status, data === undefined ? text : '', { limit: sent ? limit : 0, field });
    throw new ApiError(message, res.status, data, field);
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

// A subsystem this version does not have answers 501 with this text.
export const NOT_BUILT = '该功能尚未实现';
export const isNotBuilt = (err) => err?.status === 501;
