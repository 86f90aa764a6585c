// The skill and page templates of the scaffold. The page carries the page
// bridge `vexa`, the only way a plug-in page reaches its plug-in's tools:
// it talks to the parent window (the system's plug-in view) by messages.
#include <string>
#include <string_view>

#include "vexa-plugins/src/scaffold_templates.hpp"

namespace vexa::plugins::host {

namespace {

// The front matter name repeats the skill's folder name, "<id>-guide". The description mark has no
// quotes around it because yaml_scalar() supplies the whole value.
constexpr std::string_view kSkill = R"MD(---
name: @ID@-guide
description: @DESCRIPTION@
---

# @TITLE@

## 什么时候用

- （写清楚触发场景）

## 怎么用

1. （步骤）

## 红线

- 只读：不向设备写值（D02）。
)MD";

// Each bridge call gets the next seq number and waits in `pending` until a result with that number
// arrives; results with unknown numbers are dropped. "ready" is posted after the message listener
// is in place, so a context sent in reply is not missed. call() yields the raw tool result, while
// text() joins its text items and throws when isError is true. @SCRIPT@ stands after the bridge
// because the tool script uses `vexa`.
constexpr std::string_view kPage = R"HTML(<!doctype html>
<html lang="zh-CN" data-theme="dark">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>@TITLE@</title>
<style>
  :root {
    --bg: #08101e;
    --card: #111e33;
    --line: #253b5c;
    --text: #e2e8f0;
    --muted: #8ea4c2;
    --accent: #38bdf8;
  }
  [data-theme="light"] {
    --bg: #e9eff6;
    --card: #ffffff;
    --line: #cbd5e1;
    --text: #0f172a;
    --muted: #475569;
    --accent: #0284c7;
  }
  body { margin: 0; padding: 24px; background: var(--bg); color: var(--text); font: 14px/1.6 system-ui, sans-serif; }
  main { max-width: 720px; margin: 0 auto; padding: 20px; background: var(--card); border: 1px solid var(--line); border-radius: 10px; }
  h1 { margin: 0 0 12px; font-size: 18px; }
  p { color: var(--muted); }
  button { padding: 6px 14px; border: 1px solid var(--accent); border-radius: 6px; background: transparent; color: var(--accent); cursor: pointer; }
  pre { margin: 12px 0 0; padding: 12px; min-height: 3em; white-space: pre-wrap; border: 1px solid var(--line); border-radius: 6px; color: var(--muted); }
</style>
</head>
<body>
<main>
<h1>@TITLE@</h1>
@BODY@</main>
<script>
// 页面桥：页面只通过它调用本插件自己的工具，消息只认父窗口（插件页）发来的。
const vexa = (() => {
  let seq = 0;
  const pending = new Map();
  const handlers = [];
  window.addEventListener("message", (event) => {
    if (event.source !== window.parent) return;
    const msg = event.data;
    if (!msg || typeof msg !== "object") return;
    if (msg.vexa === "result" && pending.has(msg.seq)) {
      const { resolve, reject } = pending.get(msg.seq);
      pending.delete(msg.seq);
      if (msg.ok) resolve(msg.result);
      else reject(new Error(msg.error || "调用失败"));
    } else if (msg.vexa === "context") {
      document.documentElement.dataset.theme = msg.theme;
      handlers.forEach((handler) => handler(msg));
    }
  });
  const bridge = {
    call(tool, args = {}) {
      return new Promise((resolve, reject) => {
        seq += 1;
        pending.set(seq, { resolve, reject });
        window.parent.postMessage({ vexa: "call", seq, tool, arguments: args }, "*");
      });
    },
    async text(tool, args = {}) {
      const result = await bridge.call(tool, args);
      const items = (result && Array.isArray(result.content)) ? result.content : [];
      const text = items.filter((item) => item && item.type === "text").map((item) => item.text).join("\n");
      if (result && result.isError === true) throw new Error(text || "工具报错");
      return text;
    },
    onContext(handler) {
      handlers.push(handler);
    },
  };
  window.parent.postMessage({ vexa: "ready" }, "*");
  return bridge;
})();
@SCRIPT@</script>
</body>
</html>
)HTML";

// The ids "run" and "out" are looked up by kProgramScript, so both templates must change together.
constexpr std::string_view kProgramBody = R"HTML(<button id="run">调用 @TOOL_HTML@</button>
<pre id="out">点上面的按钮试一下</pre>
)HTML";

// The mark has no quotes, as script_string() must supply a complete literal. Output goes through
// textContent, so markup in a tool's answer is shown as text. The empty arguments make the
// generated programs answer with their default, "收到：你好".
constexpr std::string_view kProgramScript = R"JS(
const TOOL = @TOOL_JSON@;
document.getElementById("run").addEventListener("click", async () => {
  const out = document.getElementById("out");
  out.textContent = "调用中…";
  try {
    out.textContent = await vexa.text(TOOL, {});
  } catch (e) {
    out.textContent = "出错：" + (e && e.message ? e.message : String(e));
  }
});
)JS";

constexpr std::string_view kDeclarativeBody = "<p>声明式插件没有工具可调；这里放说明、操作指引等静态内容。</p>\n";

}  // namespace

// The name is prepared twice: as a YAML value for the description, and as a single line for the
// heading, which a line break would end.
std::string skill_file(const TemplateNames& names) {
  return fill_marks(kSkill,
                    {{"@ID@", names.id},
                     {"@DESCRIPTION@", yaml_scalar(names.name + "的使用说明：什么时候用、怎么调用、结果怎么看。")},
                     {"@TITLE@", one_line(names.name)}});
}

std::string page_file(std::string_view name, const std::optional<std::string>& tool) {
  std::string body(kDeclarativeBody);
  std::string script;
  // One tool name goes to two places with different escaping: HTML text on the button, a string
  // literal in the script. Without a tool the script stays empty and only the bridge remains.
  if (tool) {
    body = fill_marks(kProgramBody, {{"@TOOL_HTML@", html_text(*tool)}});
    script = fill_marks(kProgramScript, {{"@TOOL_JSON@", script_string(*tool)}});
  }
  // Body and script are filled beforehand because this call lists no tool marks.
  return fill_marks(kPage,
                    {{"@TITLE@", html_text(name)}, {"@BODY@", std::move(body)}, {"@SCRIPT@", std::move(script)}});
}

}  // namespace vexa::plugins::host
