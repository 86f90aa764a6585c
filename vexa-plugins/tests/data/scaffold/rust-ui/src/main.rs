// 演示插件：Orvanta 插件（stdio MCP）
//
// 标准输出只走协议消息：每行一条 JSON-RPC 2.0 消息。
// 调试信息一律用 eprintln! 打到标准错误（会进插件日志）。
use serde_json::{json, Value};
use std::io::{self, BufRead, Write};

const TOOL_NAME: &str = "demo_ab_hello";
const TOOL_TITLE: &str = "演示插件";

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
