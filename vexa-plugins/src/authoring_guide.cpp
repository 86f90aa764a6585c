/*
 * Builds the guide for plug-in authors as one JSON object. authoring_guide puts the sections
 * together under their keys, and the larger ones come from helpers that take no argument, so the
 * application version is the only part that varies between calls. Some limits are formatted in
 * from shared constants and others are written out in the prose, so a changed rule may need its
 * text changed here as well. The two constants defined in this file feed the guide's text and
 * nothing outside it.
 */
#include "vexa-plugins/src/authoring_guide.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "vexa-plugins/src/predicates.hpp"
#include "vexa-plugins/src/result_text.hpp"

namespace vexa::plugins::host {

namespace json = core::json;

namespace {

// The time limit of a plug-in tool call, in seconds, as the guide states it.
constexpr int kToolCallSeconds = 10;
// The most quick-ask presets a manifest may hold (the manifest rule's limit).
constexpr int kMaxAskPresets = 6;

using Members = std::initializer_list<std::pair<std::string_view, json::Value>>;

// Builds a JSON object from a braced list of pairs, which lets the sections below nest like the
// JSON they make. The elements of an initializer_list are const, so values are copied, nested ones
// once more at each level. A repeated key keeps its last value without a warning.
json::Value object(Members members) {
  json::Object o;
  for (const auto& [key, value] : members) o.insert_or_assign(std::string(key), value);
  return o;
}

// Makes a JSON array of strings in the order given, which the numbered workflow steps depend on.
json::Value texts(std::initializer_list<std::string_view> items) {
  json::Array out;
  for (const std::string_view s : items) out.emplace_back(s);
  return out;
}

// Joins the manifest rule's own list, so an area added to kDataAreas appears in the data_access
// text without an edit here.
std::string data_areas() { return fmt::format("{}", fmt::join(manifest::kDataAreas, " / ")); }

// The keys are paths inside a plug-in folder and the values are notes for the reader. Parts in
// angle brackets stand for names the author picks.
json::Value layout() {
  return object({
      {"plugin.json", "说明书，必需"},
      {"icon.svg", "图标，可选，svg 或 png"},
      {"server.py / server.js / bin/<可执行文件>", "程序型插件的入口"},
      {"skills/<技能名>/SKILL.md", "插件自带的技能，可选"},
      {"web/index.html（及同目录的 js/css/图片）", "插件页面（可选，ui 扩展点）；本体只把这个子目录开放给页面"},
      {"state/", "插件运行时自己的数据目录，由本体创建；开发目录里的 state/ 安装时不拷走，升级时原样保留"},
  });
}

// The keys are labels for a reader, not a schema: "provides.ask" means a member nested in
// provides, as example_manifest() shows, and "tags / author / homepage" covers three fields in one
// entry. Mind the braces when editing: texts passed to fmt::format double the literal ones, as in
// "[{{title", while plain strings such as those of run and provides.driver write them once. A text
// moved from one form to the other needs its braces changed.
json::Value manifest_fields() {
  return object({
      {"id",
       fmt::format("必填；小写字母开头，只用小写字母、数字、短横线，2–{} 字符；不能以 vexa 开头；装好后就是插件目录名",
                   manifest::kMaxPluginIdChars)},
      {"name", "必填；中文显示名，最多 30 个字"},
      {"description", "必填；一句话说明，最多 200 个字"},
      {"version", "必填；三段数字，如 0.1.0；升级时本体保留上一版，可以回滚"},
      {"icon", "可选；插件里的相对路径，.svg 或 .png"},
      {"run",
       "程序型插件必填：{command, args, env, windows/macos/linux:{command,args}}；command 是插件里的相对路径（如 "
       "bin/report）或外部命令名（如 python3）；不允许绝对路径、盘符和 ..；工作目录是插件目录"},
      {"tools",
       fmt::format(
           "程序提供的 MCP 工具名列表（tools 扩展点）；工具名小写字母开头，只用小写字母、数字、单个下划线，2–{} "
           "字符；程序在 tools/list 里报了、这里没列的工具会被隐藏",
           manifest::kMaxToolNameChars)},
      {"skills",
       "插件技能目录列表（相对路径）；目录名 = 技能名（小写加短横线，不能以 orvanta 开头）；每个目录里有 "
       "SKILL.md，开头是 --- 元信息块，其中 name 等于目录名，并写有 description"},
      {"requires", "外部运行时的说明，如 [\"python3\"]；只是提示，真正算数的是本机能不能找到 run.command"},
      {"min_app_version", "可选；要求的最低本体版本"},
      {"data_access",
       fmt::format(
           "可选；申请只读访问本体数据，取 {} 中的一项或几项；安装前的预览里会列出来让人确认；运行时通过环境变量 "
           "VEXA_API_BASE（本机 REST 地址，如 http://127.0.0.1:8620/api）和 VEXA_DATA_ACCESS 传给程序；只允许 "
           "GET，严禁调用任何会改东西的接口",
           data_areas())},
      {"provides.ask", fmt::format("快捷问场景（ask 扩展点），最多 {} 个：[{{title ≤16 字, sub ≤40 字, prompt ≤2000 "
                                   "字}}]；出现在右上角的快捷问面板里",
                                   kMaxAskPresets)},
      {"provides.driver",
       "采集驱动（driver 扩展点，严格只读，架构决策 D02）：{protocol, probe, read, browse?, protocol_meta}；probe、read、"
       "browse 必须在 tools 里声明；read 收到 {params, tags:[{name,address,data_type}]}，返回 JSON 文本 "
       "{samples:{<name>:{value,quality,updated_at?}}}；probe 收到 {params}，返回 {online,version?,time?,detail?}；"
       "protocol_meta 声明 conn_params、data_types 和 address_rule（areas + step_by_type），AI 助手和后端的严格校验共用"},
      {"ui",
       "可选；插件页面，如 {\"entry\": \"web/index.html\"}；entry 必须在插件的子目录里（不能在插件根目录，也不能在 "
       "state/ 等不拷走的目录），指向 .html 文件；插件卡片上会出现「打开」按钮，页面嵌在本体的网页界面里显示"},
      {"tags / author / homepage", "可选，只用于展示"},
  });
}

// The five keys are the same five that the "batch" text in authoring_guide() names, so a new
// extension point has to be added in both places.
json::Value extension_points() {
  return object({
      {"tools",
       "程序型。程序是一个 stdio MCP 服务器：每行一条 JSON-RPC 2.0 消息（UTF-8，以换行结尾）；必须实现 "
       "initialize、tools/list、tools/call，不要回应 notifications/initialized。本体通过自己的 /mcp 把每个工具以 "
       "plugin__<id>__<工具名> 的名字交给 AI 客户端，归在「插件：<中文名>」分类下"},
      {"skills",
       "声明式。一键接入 AI 助手时，技能和本体内置技能一起同步进助手的技能目录；插件停用或卸载后，下次同步时移除"},
      {"ask", "声明式；启用后场景立即出现在快捷问面板里"},
      {"ui",
       "插件页面。本体把 ui.entry 所在子目录当静态文件提供（/api/plugins/<id>/ui/…），并把页面嵌在隔离的沙箱里："
       "页面是独立的源，不能联网（CSP connect-src 'none'），碰不到本体的接口和 cookie；它通过页面桥调用本插件自己的"
       "工具拿数据（见 ui_bridge）；远程打开本体的人只能调用只读工具；页面跟随浅色/深色主题（见 ui_bridge.ready 里的 "
       "context）"},
      {"driver",
       "程序型，采集驱动（D02 只读）。插件声明了带 protocol_meta 的 provides.driver 后，配给它的通道就加入多通道"
       "采集循环，与内置仿真和 ZENTRA 网关并列，各自轮询、各自做健康诊断；插件崩溃会按退避重启，不会拖垮别的通道"},
  });
}

// Describes the messages between a plug-in's page and the application, written as JavaScript
// object literals inside plain strings. The result carries the seq of its call, which lets a page
// with several calls under way match the answers. "limits" alone goes through fmt::format, so a
// literal brace added there must be doubled. Its output limit is spelled out as 1 MB, while
// runtime() takes the figure from kResultTextBytes: a changed constant needs the words changed
// too.
json::Value ui_bridge() {
  return object({
      {"call",
       "页面 → 本体，postMessage 给父窗口，targetOrigin 用 \"*\"：{vexa:\"call\", seq:<数字>, tool:<本插件的工具名>, "
       "arguments:{…}}"},
      {"result",
       "本体 → 页面：{vexa:\"result\", seq, ok:true, result:<MCP 工具结果：content（[{type:\"text\", text}]）和 "
       "isError>}，或 {vexa:\"result\", seq, ok:false, error:<原因>}"},
      {"ready",
       "页面加载后发 {vexa:\"ready\"}；本体回 {vexa:\"context\", theme:\"dark\"|\"light\", plugin:{id,name,version}, "
       "local:<是否在本机打开>}，主题切换时会再发一次 context"},
      {"helper",
       "调用 vexa_plugin_scaffold 并传 with_ui=true，会生成带小工具 vexa.call(tool,args) 和 vexa.text(tool,args) "
       "的 web/index.html，直接能用"},
      {"limits",
       fmt::format("页面只能调用本插件 tools 里列出的工具；工具调用同样是 {} 秒超时、1 MB 输出上限；页面不能访问任何"
                   "地址；图片、脚本、样式只能来自 web/ 目录或 data:、blob:",
                   kToolCallSeconds)},
  });
}

// Numbers and prose stand side by side: timeout_sec and output_cap_bytes are JSON numbers that a
// reader can use directly, the rest is text. The seconds come from the same constant as the limit
// quoted in ui_bridge(), so those two agree. env is an object of its own, with one note for each
// environment variable.
json::Value runtime() {
  return object({
      {"env", object({
                  {"VEXA_PLUGIN_ID", "插件 id"},
                  {"VEXA_PLUGIN_DIR", "插件安装目录"},
                  {"VEXA_PLUGIN_STATE", "插件自己的数据目录；只在这里写文件"},
                  {"VEXA_APP_VERSION", "本体版本"},
                  {"VEXA_API_BASE", "只有声明了 data_access 才有：本机 REST 接口的基地址"},
                  {"VEXA_DATA_ACCESS", "只有声明了 data_access 才有：获准的数据范围，逗号分隔"},
              })},
      {"stdout",
       "标准输出只走协议消息；调试信息一律打到标准错误，它会进 <数据目录>/logs/plugins/<id>.log，可以用 "
       "vexa_plugin_logs 查看"},
      {"timeout_sec", kToolCallSeconds},
      {"output_cap_bytes", kResultTextBytes},
      {"restart",
       "进程退出后按 1、2、4 … 秒退避重启，最长 60 秒；连续失败 3 次标为「故障」，之后仍按退避重试；本体的采集和报警不受"
       "影响"},
      {"lending",
       "annotations.readOnlyHint 为 true 的工具默认借给 AI；其余（推送、发邮件等对外写的动作）默认不借，要用户在"
       "插件页上勾选"},
  });
}

json::Value data_api() {
  return object({
      {"alarms",
       texts({"GET /alarms/active（当前报警 + 汇总）",
              "GET /alarms/history?start_ms=&end_ms=&limit=&offset=（历史报警，毫秒时间戳）", "GET /alarms/rules"})},
      {"history", texts({"GET /history/config", "GET /history/query?tags=A,B&start_ms=&end_ms=&max_points="})},
      {"tags", texts({"GET /tags", "GET /tags/{name}/impact"})},
      {"oee", texts({"GET /oee/summary?date=YYYY-MM-DD&shift_id="})},
      {"note", "只读：插件里不能出现对本体的 POST、PUT、DELETE 调用"},
  });
}

// A sample index file with a single plug-in. The id and version appear again in the paths, as in
// "alarm-daily/alarm-daily-0.2.0.zip", so they should be changed together. size and has_ui are a
// real number and a real boolean, which shows authors the types to write and not just the names.
json::Value index_example() {
  json::Object entry;
  const std::pair<std::string_view, json::Value> members[] = {
      {"id", "alarm-daily"},
      {"name", "报警日报"},
      {"description", "一句话"},
      {"version", "0.2.0"},
      {"tags", texts({"报警"})},
      {"author", "作者"},
      {"homepage", "https://example.com/alarm-daily"},
      {"min_app_version", "0.1.0"},
      {"icon_url", "alarm-daily/icon.svg"},
      {"zip_url", "alarm-daily/alarm-daily-0.2.0.zip"},
      {"sha256", "<zip 的 64 位小写十六进制 SHA-256>"},
      {"size", 12345},
      {"has_ui", false},
  };
  // Copies each value, since the array is const; the finished entry is then moved into "plugins".
  for (const auto& [key, value] : members) entry.insert_or_assign(std::string(key), value);
  return object({
      {"schema", 1},
      {"name", "源的名字"},
      {"updated_at", "2026-12-14T08:00:00Z"},
      {"plugins", json::Array{json::Value(std::move(entry))}},
  });
}

// The summary states in prose the rule that check_url in address_rule.cpp applies: https for a
// public address, http allowed for a local one. A change to that rule has to reach this text by
// hand. index_json is real JSON and not a quoted string, so it can be copied as it stands and
// filled in.
json::Value registry() {
  return object({
      {"summary",
       "订阅源：用户在插件页的「订阅源」里加一个 index.json 的地址（公网地址必须 https，内网地址可以 http）；本体列出可"
       "安装和可升级的插件；安装前照样下载、核对 SHA-256，并出安装计划给人确认"},
      {"index_json", index_example()},
      {"rules",
       texts({
           "zip_url 和 icon_url 可以写相对 index 地址的路径；最简单的做法是把 index.json 和各个 zip 放在同一个静态目录里",
           "解压后根目录（或唯一的子目录）里必须有 plugin.json，且其 id、version 与 index 条目一致，否则拒绝安装",
           "sha256 必填，下载后对不上就拒绝安装；size 写了就必须相符；单个 zip 最大 100 MB",
           "打包前删掉 state/、target/、.git、__pycache__，免得把现场数据和密钥带出去",
       })},
  });
}

// These strings are not formatted, so braces and percent signs may be written plainly. The tool
// names mentioned here are repeated in workflow(), and a renamed tool has to be changed in both.
json::Value safety() {
  return texts({
      "D02：插件不得向设备写值；工具名里带 write_tag / write_value / set_value / setpoint / plc_write 这类词的一律拒装",
      "插件只在自己的 state/ 里写文件，不碰插件目录以外的任何东西",
      "安装、升级、回滚、卸载只能本机操作并经人确认（vexa_plugin_install、vexa_plugin_toggle 先出计划，用户同意后才 "
      "vexa_apply_plan）",
      "本体从不替用户执行 pip install 或 npm install：尽量不用外部依赖（推荐只用标准库），或者在 requires 里写明、现场先装好",
      "现场工控机常常没有 Python 或 Node：给现场用的插件优先做成自带的可执行文件（Rust 等）或声明式（skills、快捷问）",
  });
}

// The step numbers are part of the strings, so a step put in the middle means renumbering those
// after it. The order carries meaning: validation and a trial run come before the install plan,
// and vexa_apply_plan follows only once the user has agreed to that plan.
json::Value workflow() {
  return texts({
      "1. 先问清用户要什么：要程序（tools），还是只要知识和话术（skills / ask）；要不要读数据（data_access）",
      "2. vexa_plugin_scaffold 生成一套文件，写到用户本机的开发目录（不要写进 <数据目录>/plugins）",
      "3. 改代码；vexa_plugin_validate 校验说明书和目录",
      "4. vexa_plugin_try 隔离试跑：握手、工具列表、一次示例调用；出问题看 stderr_tail",
      "5. vexa_plugin_install 出安装计划（要运行的命令、借出的工具、数据范围、替换哪个版本），给用户讲清楚，确认后调用 "
      "vexa_apply_plan",
      "6. vexa_plugin_list 看状态；工具会以 plugin__<id>__<工具名> 出现在能力列表里（有的 AI 助手要重连 MCP 才刷新）；出问题看 "
      "vexa_plugin_logs，需要时用 vexa_plugin_toggle 停用、回滚或卸载",
      "7. 带页面的插件：装好后在插件卡片上点「打开」；页面只通过 ui_bridge 调用本插件的工具",
  });
}

// A complete manifest that should keep to the rules given in manifest_fields(), because authors
// will copy it. For instance, the id "alarm-daily" has 11 characters, all lower-case letters or
// hyphens, and the preset title has 8 characters against a limit of 16. The last part of the skill
// path, "alarm-daily-report", is the skill's name. The windows member shows a command for one
// platform, python in place of python3.
json::Value example_manifest() {
  return object({
      {"id", "alarm-daily"},
      {"name", "报警日报"},
      {"description", "读当天报警，出一段给班组长看的日报文字。"},
      {"version", "0.1.0"},
      {"run", object({{"command", "python3"},
                      {"args", texts({"server.py"})},
                      {"windows", object({{"command", "python"}, {"args", texts({"server.py"})}})}})},
      {"requires", texts({"python3"})},
      {"tools", texts({"alarm_daily_report"})},
      {"skills", texts({"skills/alarm-daily-report"})},
      {"data_access", texts({"alarms"})},
      {"provides", object({{"ask", json::Array{object({
                                       {"title", "出今天的报警日报"},
                                       {"sub", "按设备和级别汇总，挑出要处理的"},
                                       {"prompt", "请调用报警日报插件生成今天的报警日报，并告诉我最该先处理哪两件事。"},
                                   })}}})},
  });
}

}  // namespace

// The version is taken by value and moved into the pair, then copied by object() like the other
// members. The section keys match the names of the helpers that fill them, and some texts refer to
// a section by its key, such as "ui_bridge", so renaming a key means searching the prose as well.
json::Value authoring_guide(std::string app_version) {
  return object({
      {"app_version", std::move(app_version)},
      {"summary",
       "插件就是一个带 plugin.json 说明书的文件夹；要跑代码的插件里放一个本地 stdio MCP 程序，用什么语言写都行；本体只认"
       "说明书和 MCP 协议，不认识具体哪个插件；说明书里多写或写错字段一律拒装"},
      {"batch", "现在开放五个扩展点：tools、skills、ask、ui、driver；symbols / templates 以后再开"},
      {"layout", layout()},
      {"manifest_fields", manifest_fields()},
      {"extension_points", extension_points()},
      {"ui_bridge", ui_bridge()},
      {"runtime", runtime()},
      {"data_api", data_api()},
      {"registry", registry()},
      {"safety", safety()},
      {"workflow", workflow()},
      {"example_manifest", example_manifest()},
  });
}

}  // namespace vexa::plugins::host
