// The program templates of the scaffold: one stdio MCP server with one
// read-only tool, in Python (standard library only), Node (no packages) and
// Rust (serde_json), with "@...@" marks for the names.
#include <string>
#include <string_view>

#include "vexa-plugins/src/scaffold_templates.hpp"

namespace vexa::plugins::host {

namespace {

// A loop reads one request per line and writes one answer per line, flushed at once because a
// piped output is buffered and the client would wait. handle() returns a "result" or an "error";
// main() adds the version and id. The id is tested against None, so id 0 is answered. An unknown
// method gives error -32601, but an unknown tool or an exception becomes a result with isError,
// which the model can read. The raw literal keeps "\n" as two characters for Python, and the text
// starts right after the parenthesis because "#!" must come first.
constexpr std::string_view kPython = R"PY(#!/usr/bin/env python3
# @NAME@：Orvanta 插件（stdio MCP，只用标准库）
#
# 标准输出只走协议消息：每行一条 JSON-RPC 2.0 消息。
# 调试信息一律打到标准错误（会进插件日志）。
import json
import os
import sys
import urllib.request

TOOL_NAME = @TOOL_LIT@
TOOL = {
    "name": TOOL_NAME,
    "title": @NAME_LIT@,
    "description": "（写清楚这个工具做什么、返回什么）",
    "inputSchema": {
        "type": "object",
        "properties": {"text": {"type": "string", "description": "示例参数"}},
    },
    "annotations": {"readOnlyHint": True},
}

# 本体的只读数据接口：只有在 plugin.json 里声明了 data_access 才有，而且只允许 GET。
API_BASE = os.environ.get("VEXA_API_BASE", "")


def api_get(path):
    if not API_BASE:
        raise RuntimeError("没有数据访问权限：在 plugin.json 里声明 data_access")
    with urllib.request.urlopen(API_BASE + path, timeout=5) as resp:
        return json.loads(resp.read().decode("utf-8"))


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


def send(message):
    sys.stdout.write(json.dumps(message, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def text_result(text, is_error=False):
    result = {"content": [{"type": "text", "text": text}]}
    if is_error:
        result["isError"] = True
    return result


def call_tool(name, args):
    if name == TOOL_NAME:
        text = args.get("text")
        if text is None or text == "":
            text = "你好"
        return text_result("收到：" + str(text))
    return text_result("未知工具：" + str(name), True)


def handle(method, params):
    if method == "initialize":
        return {"result": {
            "protocolVersion": params.get("protocolVersion") or "2025-03-26",
            "capabilities": {"tools": {}},
            "serverInfo": {"name": os.environ.get("VEXA_PLUGIN_ID", "plugin"), "version": "0.1.0"},
        }}
    if method == "tools/list":
        return {"result": {"tools": [TOOL]}}
    if method == "tools/call":
        return {"result": call_tool(params.get("name"), params.get("arguments") or {})}
    if method == "ping":
        return {"result": {}}
    return {"error": {"code": -32601, "message": "不支持的方法：" + str(method)}}


def main():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            request = json.loads(line)
        except ValueError:
            log("收到非 JSON 行，已忽略")
            continue
        # 没有 id 的是通知，不用回。
        if not isinstance(request, dict) or request.get("id") is None:
            continue
        try:
            answer = handle(request.get("method"), request.get("params") or {})
        except Exception as e:
            log("出错：", e)
            answer = {"result": text_result("出错：" + str(e), True)}
        answer["jsonrpc"] = "2.0"
        answer["id"] = request["id"]
        send(answer)


if __name__ == "__main__":
    main()
)PY";

// Follows the same protocol as the Python program, so a change of behaviour belongs in both. Each
// line event handles one request in full: blank lines, invalid JSON and messages without an id
// produce no answer, while an exception in handle() is turned into a tool result with isError.
// Object.assign puts the "result" or "error" beside jsonrpc and id. callTool() replaces a missing,
// null or empty text by "你好" and turns other values into strings: the number 0 gives "收到：0", which
// a plain truth test would have lost.
constexpr std::string_view kNode = R"JS(#!/usr/bin/env node
// @NAME@：Orvanta 插件（stdio MCP，不依赖任何 npm 包）
//
// 标准输出只走协议消息：每行一条 JSON-RPC 2.0 消息。
// 调试信息一律用 console.error 打到标准错误（会进插件日志）。
"use strict";

const readline = require("readline");

const TOOL_NAME = @TOOL_LIT@;
const TOOL = {
  name: TOOL_NAME,
  title: @NAME_LIT@,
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
)JS";

// handle() returns a Result, which main() maps onto the protocol: Ok becomes "result", Err becomes
// "error". An unknown tool is still Ok, with isError set inside, so only an unknown method yields
// -32601. A text argument that is no string is shown as its JSON form, so 5 gives "收到：5". The
// `empty` values are named variables because unwrap_or() borrows them, and a temporary would be
// gone by the next statement. The loop ends when reading or writing fails, since a broken pipe
// leaves nobody to answer; invalid JSON only skips its line.
constexpr std::string_view kRust = R"RS(// @NAME@：Orvanta 插件（stdio MCP）
//
// 标准输出只走协议消息：每行一条 JSON-RPC 2.0 消息。
// 调试信息一律用 eprintln! 打到标准错误（会进插件日志）。
use serde_json::{json, Value};
use std::io::{self, BufRead, Write};

const TOOL_NAME: &str = @TOOL_LIT@;
const TOOL_TITLE: &str = @NAME_LIT@;

fn tool() -> Value {
    json!({
        "name": TOOL_NAME,
        "title": TOOL_TITLE,
        "description": "（写清楚这个工具做什么、返回什么）",
        "inputSchema": {
            "type": "object",
            "properties": { "text": { "type": "string" } }
        },
        "annotations": { "readOnlyHint": true }
    })
}

// 本体的只读数据接口：只有在 plugin.json 里声明了 data_access 才有，而且只允许 GET。
#[allow(dead_code)]
fn api_base() -> String {
    std::env::var("VEXA_API_BASE").unwrap_or_default()
}

fn text_result(text: String, is_error: bool) -> Value {
    let mut result = json!({ "content": [{ "type": "text", "text": text }] });
    if is_error {
        result["isError"] = Value::Bool(true);
    }
    result
}

fn call_tool(params: &Value) -> Value {
    let name = params.get("name").and_then(Value::as_str).unwrap_or("");
    let empty = json!({});
    let args = params.get("arguments").unwrap_or(&empty);
    if name == TOOL_NAME {
        let text = match args.get("text") {
            Some(Value::String(s)) => s.clone(),
            Some(other) => other.to_string(),
            None => "你好".to_string(),
        };
        text_result(format!("收到：{}", text), false)
    } else {
        text_result(format!("未知工具：{}", name), true)
    }
}

fn handle(method: &str, params: &Value) -> Result<Value, Value> {
    match method {
        "initialize" => Ok(json!({
            "protocolVersion": params.get("protocolVersion").and_then(Value::as_str).unwrap_or("2025-03-26"),
            "capabilities": { "tools": {} },
            "serverInfo": {
                "name": std::env::var("VEXA_PLUGIN_ID").unwrap_or_default(),
                "version": "0.1.0"
            }
        })),
        "tools/list" => Ok(json!({ "tools": [tool()] })),
        "tools/call" => Ok(call_tool(params)),
        "ping" => Ok(json!({})),
        other => Err(json!({ "code": -32601, "message": format!("不支持的方法：{}", other) })),
    }
}

fn main() {
    let stdin = io::stdin();
    let mut stdout = io::stdout();
    for line in stdin.lock().lines() {
        let line = match line {
            Ok(line) => line,
            Err(_) => break,
        };
        let line = line.trim();
        if line.is_empty() {
            continue;
        }
        let request: Value = match serde_json::from_str(line) {
            Ok(value) => value,
            Err(_) => {
                eprintln!("收到非 JSON 行");
                continue;
            }
        };
        // 没有 id 的是通知，不用回。
        let id = match request.get("id") {
            Some(id) => id.clone(),
            None => continue,
        };
        let method = request.get("method").and_then(Value::as_str).unwrap_or("");
        let empty = json!({});
        let params = request.get("params").unwrap_or(&empty);
        let answer = match handle(method, params) {
            Ok(result) => json!({ "jsonrpc": "2.0", "id": id, "result": result }),
            Err(error) => json!({ "jsonrpc": "2.0", "id": id, "error": error }),
        };
        if writeln!(stdout, "{}", answer).and_then(|_| stdout.flush()).is_err() {
            break;
        }
    }
}
)RS";

// Cargo names the program after the package, so the id here yields target/release/<id>, the file
// that next_steps() tells the user to copy to the bin/<id> of the manifest's run entry. Another
// package name would break both. The id goes between the quotes as it is, which relies on the id
// check in scaffold(). serde_json is the one dependency that the Rust template uses; the version
// matches the "0.1.0" in the manifest and in the program's initialize answer.
constexpr std::string_view kCargo = R"TOML([package]
name = "@ID@"
version = "0.1.0"
edition = "2021"

[dependencies]
serde_json = "1"

[profile.release]
strip = true
)TOML";

// Fills the marks shared by the three programs. The display name is needed in two forms: on one
// line for the heading comment, where a line break would end the comment and turn the rest into
// code, and as a literal for the title. `literal` writes a string in the target language, quotes
// included, so the templates have none around @NAME_LIT@ and @TOOL_LIT@. The id has no mark here:
// the programs read it from VEXA_PLUGIN_ID when they answer initialize.
std::string program(std::string_view text, const TemplateNames& n, std::string (*literal)(std::string_view)) {
  return fill_marks(text,
                    {{"@NAME@", one_line(n.name)}, {"@NAME_LIT@", literal(n.name)}, {"@TOOL_LIT@", literal(n.tool)}});
}

}  // namespace

std::string python_program(const TemplateNames& names) { return program(kPython, names, c_string_literal); }
std::string node_program(const TemplateNames& names) { return program(kNode, names, c_string_literal); }
std::string rust_program(const TemplateNames& names) { return program(kRust, names, rust_string_literal); }
// Bypasses program(), since the id is the only mark in the Cargo file; the display and tool names
// do not appear there.
std::string cargo_manifest(const TemplateNames& names) { return fill_marks(kCargo, {{"@ID@", names.id}}); }

}  // namespace vexa::plugins::host
