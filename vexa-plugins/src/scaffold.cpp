/*
 * Turns one request into the files of a new plug-in, held in memory, and a list of instructions.
 * The request is checked first, because the later steps branch on its language and build paths
 * from its id without testing them again. The tool name is then settled once and handed to the
 * manifest, the program, the page and the instructions, which must agree on it. File paths and
 * manifest entries are built separately from the same id, so a changed path has to be changed in
 * both places.
 */
#include "vexa-plugins/src/scaffold.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/predicates.hpp"
#include "vexa-plugins/src/scaffold_templates.hpp"

namespace vexa::plugins::host {

namespace json = core::json;

namespace {

// The longest preset title, in characters (the manifest rule's limit).
constexpr std::size_t kAskTitleChars = 16;

std::optional<core::Error> refusal(const ScaffoldRequest& r) {
  // The prefix test is on plain text: "vexa-demo" is refused, and so is "vexabc".
  if (!manifest::is_valid_plugin_id(r.id) || r.id.starts_with("vexa")) {
    return core::Error(
        fmt::format("id「{}」不合规：小写字母开头，只用小写字母、数字、短横线，2–{} 个字符，不能以 vexa 开头", r.id,
                    manifest::kMaxPluginIdChars),
        core::ErrorKind::kInvalid);
  }
  // run_of() relies on this list: its last branch takes whatever is neither Python nor Node as a
  // compiled program. A new language needs a branch there and a template in scaffold().
  constexpr std::string_view kLangs[] = {"python", "node", "rust", "none"};
  if (std::find(std::begin(kLangs), std::end(kLangs), r.lang) == std::end(kLangs)) {
    return core::Error("lang 只能是 python / node / rust / none", core::ErrorKind::kInvalid);
  }
  // An empty list passes; the manifest then has no data_access entry.
  for (const std::string& area : r.data_access) {
    if (std::find(manifest::kDataAreas.begin(), manifest::kDataAreas.end(), area) == manifest::kDataAreas.end()) {
      return core::Error(fmt::format("data_access 只能是 {}", fmt::join(manifest::kDataAreas, " / ")),
                         core::ErrorKind::kInvalid);
    }
  }
  return std::nullopt;
}

// A given name is trimmed but otherwise kept, hyphens included. A blank one is derived from the
// id: "line-report" gives "line_report_hello".
std::string tool_name(const ScaffoldRequest& r) {
  const std::string_view trimmed = core::trim_unicode(r.tool);
  if (!trimmed.empty()) return std::string(trimmed);
  std::string name = r.id;
  std::replace(name.begin(), name.end(), '-', '_');
  return name + "_hello";
}

json::Value texts(std::initializer_list<std::string> items) {
  json::Array out;
  for (const std::string& s : items) out.emplace_back(s);
  return out;
}

// Builds the run entry: a general command plus, where Windows needs another one, a "windows"
// object that holds the difference. Python is called python3 in general and python on Windows;
// node has the same name on both. The last branch serves Rust, since manifest_text() does not call
// this for "none".
json::Value run_of(const ScaffoldRequest& r) {
  json::Object run;
  if (r.lang == "python") {
    json::Object windows;
    windows.insert_or_assign("command", "python");
    windows.insert_or_assign("args", texts({"server.py"}));
    run.insert_or_assign("command", "python3");
    run.insert_or_assign("args", texts({"server.py"}));
    run.insert_or_assign("windows", std::move(windows));
  } else if (r.lang == "node") {
    run.insert_or_assign("command", "node");
    run.insert_or_assign("args", texts({"server.js"}));
  } else {
    json::Object windows;
    windows.insert_or_assign("command", fmt::format("bin/{}.exe", r.id));
    run.insert_or_assign("command", fmt::format("bin/{}", r.id));
    run.insert_or_assign("windows", std::move(windows));
  }
  return run;
}

// A manifest needs at least one extension point, so a plug-in with neither program nor skill gets
// a preset even when with_ask is false. The page is not considered: "none" with a page and no
// skill still gets the preset.
bool adds_ask(const ScaffoldRequest& r) { return r.with_ask || (r.lang == "none" && !r.with_skill); }

std::string manifest_text(const ScaffoldRequest& r, const std::string& tool) {
  json::Object m;
  m.insert_or_assign("id", r.id);
  m.insert_or_assign("name", r.name);
  m.insert_or_assign("description", r.description);
  m.insert_or_assign("version", "0.1.0");
  // Without a program there is nothing to run or to read data, so the tool name and any requested
  // data areas are left out.
  if (r.lang != "none") {
    m.insert_or_assign("run", run_of(r));
    if (r.lang == "python") m.insert_or_assign("requires", texts({"python3"}));
    if (r.lang == "node") m.insert_or_assign("requires", texts({"node"}));
    m.insert_or_assign("tools", texts({tool}));
    if (!r.data_access.empty()) {
      json::Array areas;
      for (const std::string& a : r.data_access) areas.emplace_back(a);
      m.insert_or_assign("data_access", std::move(areas));
    }
  }
  // Must name the folder in which scaffold() places SKILL.md: id "demo" gives "skills/demo-guide"
  // in both.
  if (r.with_skill) m.insert_or_assign("skills", texts({fmt::format("skills/{}-guide", r.id)}));
  if (adds_ask(r)) {
    json::Object preset;
    // Cut to the limit for preset titles, so a display name of 20 characters gives a title of its
    // first 16.
    preset.insert_or_assign("title", core::first_chars(r.name, kAskTitleChars));
    preset.insert_or_assign("sub", "（一句话说明这个场景）");
    preset.insert_or_assign("prompt", fmt::format("请使用「{}」插件帮我……（写清楚要 AI 做什么、怎么汇报）", r.name));
    json::Object provides;
    provides.insert_or_assign("ask", json::Array{json::Value(std::move(preset))});
    m.insert_or_assign("provides", std::move(provides));
  }
  if (r.with_ui) {
    json::Object ui;
    ui.insert_or_assign("entry", "web/index.html");
    m.insert_or_assign("ui", std::move(ui));
  }
  return json::to_file_text(json::Value(std::move(m)));
}

std::vector<std::string> next_steps(const ScaffoldRequest& r, const std::string& tool) {
  std::vector<std::string> out;
  out.emplace_back("把这些文件写到用户本机的一个开发目录（不要直接写进 <数据目录>/plugins）");
  if (r.lang == "rust") {
    out.push_back(fmt::format(
        "cargo build --release 后把 target/release/{}（Windows 是 {}.exe）拷到 bin/ 下；target/ 不会被安装拷走", r.id,
        r.id));
  }
  if (r.with_ui) out.emplace_back("页面在 web/index.html；装好后到插件页点卡片上的「打开」看效果");
  out.emplace_back("vexa_plugin_validate {path: 开发目录} 校验");
  if (r.lang != "none") {
    // Doubled braces are fmt's escape for single ones, so the reader sees {path, tool:
    // "demo_hello", arguments: {}}. The plain strings around it do not go through fmt and have
    // single braces.
    out.push_back(fmt::format(R"(vexa_plugin_try {{path, tool: "{}", arguments: {{}}}} 隔离试跑)", tool));
  }
  out.emplace_back("vexa_plugin_install {path} 出安装计划，给用户确认后 vexa_apply_plan");
  return out;
}

}  // namespace

core::Result<ScaffoldResult> scaffold(const ScaffoldRequest& request) {
  if (std::optional<core::Error> refused = refusal(request)) return core::fail(std::move(*refused));
  const std::string tool = tool_name(request);
  const TemplateNames names{request.id, request.name, tool};
  ScaffoldResult out;
  out.files.push_back({"plugin.json", manifest_text(request, tool)});
  if (request.lang == "python") out.files.push_back({"server.py", python_program(names)});
  if (request.lang == "node") out.files.push_back({"server.js", node_program(names)});
  if (request.lang == "rust") {
    out.files.push_back({"Cargo.toml", cargo_manifest(names)});
    out.files.push_back({"src/main.rs", rust_program(names)});
  }
  if (request.with_skill) out.files.push_back({fmt::format("skills/{}-guide/SKILL.md", request.id), skill_file(names)});
  if (request.with_ui) {
    // A declarative plug-in has no program to answer a call, so its page gets no tool and
    // page_file() chooses the static body.
    const std::optional<std::string> page_tool = request.lang == "none" ? std::nullopt : std::optional(tool);
    out.files.push_back({"web/index.html", page_file(request.name, page_tool)});
  }
  out.next_steps = next_steps(request, tool);
  return out;
}

}  // namespace vexa::plugins::host
