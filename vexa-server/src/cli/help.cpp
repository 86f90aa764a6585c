#include "vexa-server/src/cli/help.hpp"

#include <algorithm>
#include <array>
#include <ostream>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-server/src/cli/client.hpp"
#include "vexa-server/src/cli/tool_call.hpp"

namespace vexa::server::cli {

namespace json = core::json;

namespace {

constexpr std::size_t kNameWidth = 22;
constexpr std::size_t kSummaryChars = 60;
// The example of a second server in the usage text.
constexpr std::string_view kExampleServer = "192.168.1.50";

constexpr std::array<std::string_view, 6> kCommandWords = {"help", "open", "tools", "status", "version", "install-cli"};

std::string text_of(const json::Value* v) {
  return v != nullptr && v->kind() == json::Kind::kString ? v->as_string() : std::string();
}

void print_usage(std::ostream& out, const CliResult<std::vector<json::Value>>& tools) {
  out << "vexa — Orvanta 的命令行。输出都是一行 JSON，出错退出码非零。\n\n";
  out << "给人和脚本用：\n";
  out << "  status" << std::string(17, ' ') << "服务在不在跑、版本、数据源、活动报警数\n";
  out << "  tools" << std::string(18, ' ') << "工具表（跟 MCP 的 tools/list 一样）\n";
  out << "  open [页面] [画面ID]" << std::string(4, ' ')
      << "用浏览器打开总览、画面、点表、报警、历史、统计、插件、设置、AI 助手页；open 画面 <ID> "
         "直接开那张画面；不带页面列出全部\n";
  out << "  help [工具]" << std::string(13, ' ') << "看全部，或某个工具的参数\n";
  out << "  version" << std::string(16, ' ') << "命令行版本\n";
  if (tools) {
    out << "\n"
        << fmt::format("跟 AI 助手同一套工具（{} 个；前缀 vexa_ 可省，vexa help 工具名 看参数）：", tools->size())
        << "\n";
    for (const json::Value& tool : *tools) {
      std::string name = short_name(text_of(tool.find("name")));
      const std::size_t width = core::char_count(name);
      if (width < kNameWidth) name.append(kNameWidth - width, ' ');
      out << "  " << name << " " << summary(text_of(tool.find("description"))) << "\n";
    }
  } else {
    out << "\n" << fmt::format("（{}；服务跑起来后 vexa help 能列出全部工具）", tools.error().message) << "\n";
  }
  out << "\n工具的参数：位置参数按必填的依次填，或者 键=值，或者 --json '{…}' 整个给。\n";
  out << fmt::format(
             "全局开关：--server 地址（或环境变量 VEXA_SERVER，默认 {}）、--timeout 秒、--raw 只打文字、--out "
             "文件（存截图）。",
             kDefaultServer)
      << "\n";
  out << "高影响改动照样两步：vexa plan_change … 出计划，确认后 vexa apply_plan plan_id=…；全程只读设备，不往 PLC "
         "写值。\n";
  out << "例子：vexa tags_list ｜ vexa alarms_summary ｜ vexa snapshot municipal-aao-wwtp --out /tmp/a.png ｜ vexa "
         "--server "
      << kExampleServer << " status\n";
}

std::string enum_part(const json::Value& property) {
  const json::Value* values = property.find("enum");
  if (values == nullptr || values->kind() != json::Kind::kArray) return {};
  std::string joined;
  for (const json::Value& v : values->as_array()) {
    if (v.kind() != json::Kind::kString) continue;
    if (!joined.empty()) joined += "／";
    joined += v.as_string();
  }
  return "（" + joined + "）";
}

void print_tool(std::ostream& out, const json::Value& tool) {
  const json::Value* schema = tool.find("inputSchema");
  if (schema != nullptr && schema->kind() != json::Kind::kObject) schema = nullptr;
  const std::vector<std::string> required = required_names(schema);
  const json::Value* properties = schema == nullptr ? nullptr : schema->find("properties");
  const json::Object* props =
      properties != nullptr && properties->kind() == json::Kind::kObject ? &properties->as_object() : nullptr;
  const auto is_required = [&](const std::string& name) {
    return std::find(required.begin(), required.end(), name) != required.end();
  };
  std::string usage;
  for (const std::string& name : required) {
    if (!usage.empty()) usage += ' ';
    usage += name;
  }
  if (props != nullptr) {
    for (const json::Member& m : *props) {
      if (is_required(m.key)) continue;
      if (!usage.empty()) usage += ' ';
      usage += fmt::format("[{}=…]", m.key);
    }
  }
  out << fmt::format("vexa {}  {}", short_name(text_of(tool.find("name"))), usage) << "\n\n";
  out << text_of(tool.find("description")) << "\n\n";
  if (props == nullptr) return;
  for (const json::Member& m : *props) {
    const json::Value* type = m.value.find("type");
    out << fmt::format("  {}  {}，{}{}：{}", m.key,
                       type != nullptr && type->kind() == json::Kind::kString ? type->as_string() : "string",
                       is_required(m.key) ? "必填" : "选填", enum_part(m.value), text_of(m.value.find("description")))
        << "\n";
  }
}

}  // namespace

std::string summary(std::string_view description) {
  const std::size_t stop = description.find("。");
  const std::size_t line = description.find('\n');
  std::string_view first = description;
  if (stop != std::string_view::npos && (line == std::string_view::npos || stop < line)) {
    first = description.substr(0, stop + std::string_view("。").size());
  } else if (line != std::string_view::npos) {
    first = description.substr(0, line);
  }
  return std::string(core::first_chars(first, kSummaryChars));
}

int print_help(const CliOptions& options, const std::optional<std::string>& tool, Streams io) {
  CliResult<std::vector<json::Value>> tools = std::unexpected(CliError{});
  if (auto client = connect(options)) {
    tools = list_tools(**client);
  } else {
    tools = std::unexpected(std::move(client.error()));
  }
  if (!tool) {
    print_usage(io.out, tools);
    return kExitOk;
  }
  if (tools) {
    if (const json::Value* entry = find_tool(*tools, *tool)) {
      print_tool(io.out, *entry);
      return kExitOk;
    }
  }
  if (std::find(kCommandWords.begin(), kCommandWords.end(), *tool) != kCommandWords.end()) {
    print_usage(io.out, tools);
    return kExitOk;
  }
  if (tools) return usage_error(io.err, fmt::format("没有这个子命令或工具：{}", *tool));
  return usage_error(io.err, fmt::format("查不到工具「{}」：{}", *tool, tools.error().message));
}

}  // namespace vexa::server::cli
