#!/usr/bin/env node
"use strict";
// OPC UA 采集：Orvanta 的驱动插件程序（stdio MCP）。
// Standard output carries only protocol lines, one JSON-RPC 2.0 message per
// line; everything else goes to standard error, which the server keeps in
// the plug-in's log. Requests are answered in the order they come.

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
const { Requests } = require("./requests");

const stateDir = process.env.VEXA_PLUGIN_STATE || path.join(os.tmpdir(), "orvanta-opcua");
const driver = new Driver({ stateDir, log: (line) => console.error(line) });

// The line of an answer is JSON.stringify(message), written around the
// text of a quoted tool result instead of quoting it again; a text kept as
// bytes is written as it is, between the line's start and end.
function send(message) {
  const { result } = message;
  if (!(result instanceof QuotedResult) || Object.keys(message).join() !== "jsonrpc,id,result") {
    protocolOut(JSON.stringify(message) + "\n");
    return;
  }
  const start = `{"jsonrpc":${JSON.stringify(message.jsonrpc)},"id":${JSON.stringify(message.id)},"result":{"content":[{"type":"text","text":"`;
  const end = '"}]}}\n';
  const { quoted } = result;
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

async function handle(method, params) {
  switch (method) {
    case "initialize":
      return {
        result: {
          protocolVersion: params.protocolVersion || "2025-03-26",
          capabilities: { tools: {} },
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

// Each request is answered after the ones before it.
let queue = Promise.resolve();
function take(request) {
  if (request === null || typeof request !== "object" || request.id === undefined || request.id === null) return;
  queue = queue.then(async () => {
    let answer;
    try {
      answer = await handle(request.method, request.params || {});
    } catch (e) {
      console.error("出错：", e);
      answer = { result: { content: [{ type: "text", text: "出错：" + (e && e.message ? e.message : String(e)) }], isError: true } };
    }
    send(Object.assign({ jsonrpc: "2.0", id: request.id }, answer));
  });
}

const requests = new Requests(take, () => console.error("收到非 JSON 行"));
process.stdin.on("data", (chunk) => requests.feed(chunk));
process.stdin.on("end", () => {
  requests.end();
  queue.then(() => {
    driver.close();
    setTimeout(() => process.exit(0), 300).unref();
  });
});
