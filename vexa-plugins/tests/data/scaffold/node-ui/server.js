#!/usr/bin/env node
// 演示插件：Orvanta 插件（stdio MCP，不依赖任何 npm 包）
//
// 标准输出只走协议消息：每行一条 JSON-RPC 2.0 消息。
// 调试信息一律用 console.error 打到标准错误（会进插件日志）。
"use strict";

const readline = require("readline");

const TOOL_NAME = "demo_ab_hello";
const TOOL = {
  name: TOOL_NAME,
  title: "演示插件",
  description: "（写清楚这个工具做什么、返回什么）",
  inputSchema: {
    type: "object",
    properties: { text: { type: "string", description: "示例参数" } },
  },
  annotations: { readOnlyHint: true },
};

// 本体的只读数据接口：只有在 plugin.json 里声明了 data_access 才有，而且只允许 GET。
const API_BASE = process.env.VEXA_API_BASE || "";

function send(message) {
  process.stdout.write(JSON.stringify(message) + "\n");
}

function textResult(text, isError) {
  const result = { content: [{ type: "text", text }] };
  if (isError) result.isError = true;
  return result;
}

function callTool(name, args) {
  if (name === TOOL_NAME) {
    const text = args.text === undefined || args.text === null || args.text === "" ? "你好" : String(args.text);
    return textResult("收到：" + text);
  }
  return textResult("未知工具：" + name, true);
}

function handle(method, params) {
  switch (method) {
    case "initialize":
      return {
        result: {
          protocolVersion: params.protocolVersion || "2025-03-26",
          capabilities: { tools: {} },
          serverInfo: { name: process.env.VEXA_PLUGIN_ID || "plugin", version: "0.1.0" },
        },
      };
    case "tools/list":
      return { result: { tools: [TOOL] } };
    case "tools/call":
      return { result: callTool(params.name, params.arguments || {}) };
    case "ping":
      return { result: {} };
    default:
      return { error: { code: -32601, message: "不支持的方法：" + method } };
  }
}

const input = readline.createInterface({ input: process.stdin, terminal: false });
input.on("line", (raw) => {
  const line = raw.trim();
  if (!line) return;
  let request;
  try {
    request = JSON.parse(line);
  } catch (e) {
    console.error("收到非 JSON 行");
    return;
  }
  // 没有 id 的是通知，不用回。
  if (request === null || typeof request !== "object" || request.id === undefined || request.id === null) return;
  let answer;
  try {
    answer = handle(request.method, request.params || {});
  } catch (e) {
    console.error("出错：", e);
    answer = { result: textResult("出错：" + (e && e.message ? e.message : String(e)), true) };
  }
  send(Object.assign({ jsonrpc: "2.0", id: request.id }, answer));
});
