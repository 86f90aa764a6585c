#!/usr/bin/env python3
# 演示插件：Orvanta 插件（stdio MCP，只用标准库）
#
# 标准输出只走协议消息：每行一条 JSON-RPC 2.0 消息。
# 调试信息一律打到标准错误（会进插件日志）。
import json
import os
import sys
import urllib.request

TOOL_NAME = "demo_ab_hello"
TOOL = {
    "name": TOOL_NAME,
    "title": "演示插件",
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
