// A fake model endpoint for the browser tests: POST /v1/chat/completions on
// 127.0.0.1 (free port), answered from a script in the streamed
// chat-completions form. Every request is recorded with its body.
import http from 'node:http';

const sse = (obj) => `data: ${typeof obj === 'string' ? obj : JSON.stringify(obj)}\n\n`;
const USAGE = { choices: [], usage: { prompt_tokens: 5, completion_tokens: 7, total_tokens: 12 } };

// Answer text in pieces.
export function text(...pieces) {
  return [
    ...pieces.map((p) => sse({ choices: [{ index: 0, delta: { content: p } }] })),
    sse({ choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] }), sse(USAGE), sse('[DONE]'),
  ];
}

// One call of tool `name` with `args`, after an optional text.
export function toolCall(id, name, args, lead = '') {
  const call = { index: 0, id, type: 'function', function: { name, arguments: JSON.stringify(args) } };
  return [
    ...(lead ? [sse({ choices: [{ index: 0, delta: { content: lead } }] })] : []),
    sse({ choices: [{ index: 0, delta: { tool_calls: [call] } }] }),
    sse({ choices: [{ index: 0, delta: {}, finish_reason: 'tool_calls' }] }), sse(USAGE), sse('[DONE]'),
  ];
}

// `script(body, n)` gives the answer of the n-th request (from 0): a list of
// event texts, or { chunks, delay } to send them `delay` ms apart.
export async function startFakeModel(script) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (c) => (raw += c));
    req.on('end', async () => {
      let body = null;
      try {
        body = JSON.parse(raw);
      } catch {
        // recorded as null
      }
      const n = requests.length;
      requests.push({ path: req.url, headers: req.headers, body });
      if (req.method !== 'POST' || req.url !== '/v1/chat/completions') {
        res.writeHead(404, { 'content-type': 'text/plain' });
        return res.end('no such path');
      }
      const answer = script(body, n);
      const { chunks, delay = 0 } = Array.isArray(answer) ? { chunks: answer } : answer;
      res.writeHead(200, { 'content-type': 'text/event-stream; charset=utf-8', 'cache-control': 'no-cache' });
      for (const c of chunks) {
        if (res.destroyed) return;
        res.write(c);
        if (delay) await new Promise((r) => setTimeout(r, delay));
      }
      res.end();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    baseUrl: `http://127.0.0.1:${port}/v1`,
    requests,
    close: () => new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(() => resolve());
    }),
  };
}
