#!/usr/bin/env node
"use strict";
// OPC UA 采集：Orvanta 的驱动插件程序（stdio MCP）。
// Standard output carries only protocol lines, one JSON-RPC 2.0 message per
// line; everything else goes to standard error, which the server keeps in
// the plug-in's log. Each request is answered once it is done, so that a
// slow server delays only the calls of its own channel (see Driver.on).

const os = require("node:os");
const path = require("node:path");

const [major] = process.versions.node.split(".").map(Number);
if (major < 20) {
  console.error(`OPC UA 采集插件要 Node 20 或更新，这台机器的 node 是 ${process.version}`);
  process.exit(1);
}

// The stack prints advice lines on standard output when it starts; they
// must never be taken for protocol lines.
const protocolOut = process.stdout.write.bind(process.stdout);
process.stdout.write = (chunk, ...rest) => process.stderr.write(chunk, ...rest);
console.log = console.error;
console.info = console.error;
console.warn = console.error;

const { Driver, QuotedResult, TOOLS } = require("./tools");
const { ANSWER_BYTES } = require("./limits");
const { Requests } = require("./requests");

// How many calls the host may have under way at once (its most).
const CONCURRENT_CALLS = 16;

const stateDir = process.env.VEXA_PLUGIN_STATE || path.join(os.tmpdir(), "orvanta-opcua");
const driver = new Driver({ stateDir, log: (line) => console.error(line) });

// The line of an answer is JSON.stringify(message), written around the
// text of a quoted tool result instead of quoting it again; a text kept as
// bytes is written as it is, between the line's start and end.
// No line goes out longer than ANSWER_BYTES: the tools keep their answers
// within it, and should one not, the call fails with the reason instead.
function send(message) {
  const { result } = message;
  if (!(result instanceof QuotedResult) || Object.keys(message).join() !== "jsonrpc,id,result") {
    let line = JSON.stringify(message) + "\n";
    if (line.length > ANSWER_BYTES / 3 && Buffer.byteLength(line) > ANSWER_BYTES) line = tooLong(message, Buffer.byteLength(line));
    protocolOut(line);
    return;
  }
  const start = `{"jsonrpc":${JSON.stringify(message.jsonrpc)},"id":${JSON.stringify(message.id)},"result":{"content":[{"type":"text","text":"`;
  const end = '"}]}}\n';
  const { quoted } = result;
  const size = start.length + end.length + (typeof quoted === "string" ? Buffer.byteLength(quoted) : quoted.pos);
  if (size > ANSWER_BYTES) {
    if (typeof quoted !== "string") quoted.release();
    protocolOut(tooLong(message, size));
    return;
  }
  if (typeof quoted === "string") {
    protocolOut(start + quoted + end);
    return;
  }
  process.stdout.cork();
  protocolOut(start);
  protocolOut(quoted.view(), () => quoted.release());
  protocolOut(end);
  process.stdout.uncork();
}

function tooLong(message, size) {
  const text = `插件的答复有 ${size} 字节，超过 ${ANSWER_BYTES} 字节的上限，没有发出`;
  console.error(text);
  return JSON.stringify({ jsonrpc: "2.0", id: message.id, result: { content: [{ type: "text", text }], isError: true } }) + "\n";
}

async function handle(method, params) {
  switch (method) {
    case "initialize":
      return {
        result: {
          protocolVersion: params.protocolVersion || "2025-03-26",
          // Every call is answered once it is done, so the host may send
          // several at once; the calls of one channel wait their turn in it.
          capabilities: { tools: {}, experimental: { concurrentCalls: CONCURRENT_CALLS } },
          serverInfo: { name: process.env.VEXA_PLUGIN_ID || "opcua", version: "0.1.0" },
        },
      };
    case "tools/list":
      return { result: { tools: TOOLS } };
    case "tools/call":
      return { result: await driver.call(params.name, params.arguments || {}) };
    case "ping":
      return { result: {} };
    default:
      return { error: { code: -32601, message: "不支持的方法：" + method } };
  }
}

// The requests not answered yet.
const pending = new Set();
function take(request) {
  if (request === null || typeof request !== "object" || request.id === undefined || request.id === null) return;
  const done = (async () => {
    let answer;
    try {
      answer = await handle(request.method, request.params || {});
    } catch (e) {
      console.error("出错：", e);
      answer = { result: { content: [{ type: "text", text: "出错：" + (e && e.message ? e.message : String(e)) }], isError: true } };
    }
    send(Object.assign({ jsonrpc: "2.0", id: request.id }, answer));
  })();
  pending.add(done);
  done.finally(() => pending.delete(done));
}

// The program ends when its input ends (the host is done with it) or on
// SIGTERM, SIGINT or SIGHUP: the answers under way get a moment to go out,
// then every session is closed on its server before the program exits, so
// that no session is left behind taking one of the few a device allows.
let ending = null;
function end(wait) {
  if (ending) return;
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms).unref());
  ending = Promise.race([Promise.allSettled([...pending]), pause(wait)])
    .then(() => Promise.race([driver.close(), pause(2500)]))
    .finally(() => process.exit(0));
}

const requests = new Requests(take, () => console.error("收到非 JSON 行"));
process.stdin.on("data", (chunk) => requests.feed(chunk));
process.stdin.on("end", () => {
  requests.end();
  end(5000);
});
for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) process.on(signal, () => end(500));
