#include "vexa-server/src/mcp/plugin_tool_catalogue.hpp"

#include <string_view>

#include "vexa-server/src/mcp/descriptor_kit.hpp"

namespace vexa::server::mcp {

namespace j = core::json;

namespace {

constexpr std::string_view kCategory = "插件开发";
constexpr Hints kTrial{true, false, false};
constexpr std::string_view kPathText = "插件开发目录或 .zip 的绝对路径";

}  // namespace

std::vector<j::Value> plugin_tool_descriptors() {
  std::vector<j::Value> list;
  list.reserve(8);
  list.push_back(tool(
      "vexa_plugin_spec", "查询插件开发规范", kCategory, kReadOnly,
      "返回插件说明书 plugin.json 全部字段、tools / skills / ask / ui "
      "四个扩展点的调用约定（含插件页面怎么经桥调用本插件工具）、运行环境变量、超时与输出上限、安全红线（不能往设备写值）、"
      "订阅源 index.json 格式、推荐开发流程和完整样例。开发插件前先读这个。",
      closed_schema()));
  list.push_back(
      tool("vexa_plugin_list", "列出已装插件", kCategory, kReadOnly,
           "已装插件的版本、扩展点、运行状态（运行中 / 已停用 / 故障）、借出的工具、最近错误、可回退的上一版。",
           closed_schema()));
  list.push_back(tool(
      "vexa_plugin_scaffold", "生成插件脚手架", kCategory, kReadOnly,
      "按语言（python / node / rust / "
      "none=纯声明式）返回一套能直接通过校验的插件文件内容（说明书、MCP "
      "程序骨架、技能、快捷问，可选插件页面）。只返回文件内容，由你写到用户本机的开发目录；本体不写文件。",
      schema({prop("id", "string", "插件 id：小写字母开头，小写字母/数字/短横线，2–24 字符"),
              prop("name", "string", "中文显示名"), prop("description", "string", "一句话说明"),
              enum_prop("lang", {"python", "node", "rust", "none"}, "默认 python；现场没有 Python 时建议 rust 或 none"),
              prop("tool", "string", "第一个工具名（可选，默认 <id>_hello）"),
              prop("with_skill", "boolean", "是否带一项技能，默认 true"),
              prop("with_ask", "boolean", "是否带一个快捷问场景，默认 true"),
              prop("with_ui", "boolean",
                   "是否带一个插件页面（web/index.html，在 VEXA 插件页点「打开」内嵌显示），默认 false"),
              enum_list_prop("data_access", {"history", "alarms", "tags", "oee"}, "要只读读取的数据范围")},
             {"id", "name"})));
  list.push_back(tool("vexa_plugin_validate", "校验插件", kCategory, kReadOnly,
                      "校验一个插件文件夹或 .zip（服务所在电脑上的绝对路径）：说明书字段、路径安全、禁用的写值工具、"
                      "技能格式、外部命令是否找得到，逐条返回问题。",
                      schema({prop("path", "string", kPathText)}, {"path"})));
  list.push_back(tool("vexa_plugin_try", "隔离试跑插件", kCategory, kTrial,
                      "不安装、不进能力清单：在隔离的临时数据目录里拉起插件，跑 initialize、tools/"
                      "list，可选再调一次某个工具，返回每步结果、工具清单和标准错误输出。只能在本机访问时用。",
                      schema({prop("path", "string", kPathText), prop("tool", "string", "要试调的工具名（可选）"),
                              prop("arguments", "object", "试调参数")},
                             {"path"})));
  list.push_back(tool(
      "vexa_plugin_logs", "查看插件日志", kCategory, kReadOnly,
      "看某个已装插件最近的日志（插件标准错误输出 + 本体记录的启动、退出、重启）。",
      schema({prop("id", "string", "插件 id"), prop("lines", "integer", "最近多少行，默认 80，最多 500")}, {"id"})));
  list.push_back(tool("vexa_plugin_install", "安装 / 升级插件（生成确认计划）", kCategory, kReadOnly,
                      "对插件文件夹或 .zip 做完整校验和一次隔离试跑，返回安装计划：要运行的命令、借给 AI "
                      "的工具、申请的数据范围、是新装还是升级（上一版会留着可回退）。不会直接安装：把计划讲给用户，"
                      "用户确认后用 vexa_apply_plan(plan_id) 执行。只能在本机访问时用。",
                      schema({prop("path", "string", kPathText)}, {"path"})));
  list.push_back(tool(
      "vexa_plugin_toggle", "启停 / 回退 / 卸载插件", kCategory, kWritesIdempotent,
      "op=enable/disable 直接启用或停用（远程也能做）；op=rollback（回退到上一版）和 "
      "op=uninstall（卸载，挪进废纸篓）只返回确认计划，用户确认后用 vexa_apply_plan "
      "执行，且只能在本机访问时做。",
      schema({prop("id", "string", "插件 id"), bare_enum_prop("op", {"enable", "disable", "rollback", "uninstall"})},
             {"id", "op"})));
  return list;
}

}  // namespace vexa::server::mcp
