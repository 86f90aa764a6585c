#include "vexa-server/src/mcp/plugin_tool_runner.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/authoring_guide.hpp"
#include "vexa-plugins/src/bundled.hpp"
#include "vexa-plugins/src/catalogue.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-plugins/src/plugin_log.hpp"
#include "vexa-plugins/src/plugin_views.hpp"
#include "vexa-plugins/src/tool_calls.hpp"
#include "vexa-server/src/mcp/arguments.hpp"
#include "vexa-server/src/mcp/plan_service.hpp"
#include "vexa-server/src/mcp/plugin_trial_tools.hpp"
#include "vexa-server/src/mcp/tool_result.hpp"
#include "vexa-server/src/plans/request.hpp"
#include "vexa-server/src/plugins/driver_aim.hpp"
#include "vexa-server/src/plugins/local_only.hpp"
#include "vexa-server/src/plugins/plan_parts.hpp"

namespace vexa::server::mcp {

namespace {

namespace j = core::json;
namespace host = vexa::plugins::host;
namespace registry = vexa::plugins::registry;
namespace store = vexa::plugins::store;

constexpr std::string_view kLentPrefix = "plugin__";
constexpr std::uint64_t kDefaultLogLines = 80;

struct LogsArgs {
  std::string id;
  std::optional<std::uint64_t> lines;
};

struct ToggleArgs {
  std::string id;
  std::string op;
};

struct InstallArgs {
  std::string path;
};

const j::RecordOf<LogsArgs>& json_record(std::type_identity<LogsArgs>) {
  static const auto r = j::Record::of<LogsArgs>(
      "LogsArgs", {j::field<&LogsArgs::id, RawTextArg>("id"), j::field<&LogsArgs::lines, CountArg<1, 500>>("lines")});
  return r;
}

const j::RecordOf<ToggleArgs>& json_record(std::type_identity<ToggleArgs>) {
  static const auto r = j::Record::of<ToggleArgs>(
      "ToggleArgs", {j::field<&ToggleArgs::id, RawTextArg>("id"), j::field<&ToggleArgs::op, RawTextArg>("op")});
  return r;
}

const j::RecordOf<InstallArgs>& json_record(std::type_identity<InstallArgs>) {
  static const auto r = j::Record::of<InstallArgs>("InstallArgs", {j::field<&InstallArgs::path, RawTextArg>("path")});
  return r;
}

j::Value not_installed(std::string_view id) { return tool_error_owned(fmt::format("没有装插件「{}」", id)); }

// The preview of a plug-in plan as the tool answers it.
asio::awaitable<j::Value> preview_plugin_plan(net::AppState state, plans::PlanRequest request) {
  const core::Result<j::Value> preview = co_await mcp::plugin_plan_preview_value(std::move(state), std::move(request));
  if (!preview) co_return tool_error_owned(preview.error().full());
  co_return tool_result(*preview, false);
}

asio::awaitable<j::Value> spec_tool(net::AppState state, j::Value, bool) {
  co_return tool_result(host::authoring_guide(state.plugins->app_version()), false);
}

// What the bundled folder offers to install or upgrade now: the catalogue's
// entries of the source "随附插件", in its order, each installed through
// vexa_plugin_install with its local_path.
j::Value bundled_offers(const host::PluginHost& h, const std::vector<host::PluginView>& views) {
  registry::InstalledVersions installed;
  for (const host::PluginView& view : views) installed.emplace_back(view.id, view.version);
  j::Array out;
  for (const registry::CatalogueEntry& e : registry::catalogue(h.paths().plugins, installed, h.app_version())) {
    if (e.source_id == registry::kBundledSourceId) out.push_back(j::to_value(e));
  }
  return out;
}

asio::awaitable<j::Value> list_tool(net::AppState state, j::Value, bool local) {
  const std::shared_ptr<host::PluginHost>& h = state.plugins;
  struct Listed {
    std::vector<host::PluginView> views;
    j::Value bundled;
  };
  Listed listed = co_await state.blocking.run([&h] {
    Listed out{host::plugin_views(*h), {}};
    out.bundled = bundled_offers(*h, out.views);
    return out;
  });
  j::Object answer;
  answer.insert_or_assign("bundled", std::move(listed.bundled));
  answer.insert_or_assign("local_manageable", local);
  answer.insert_or_assign("plugins", host::plugin_views_to_value(listed.views));
  answer.insert_or_assign("plugins_dir", core::display_path(h->paths().plugins));
  co_return tool_result(answer, false);
}

asio::awaitable<j::Value> logs_tool(net::AppState state, j::Value arguments, bool) {
  const LogsArgs args = read_arguments<LogsArgs>(arguments);
  const std::shared_ptr<host::PluginHost>& h = state.plugins;
  if (!h->is_installed(args.id)) co_return not_installed(args.id);
  const std::size_t count = static_cast<std::size_t>(args.lines.value_or(kDefaultLogLines));
  j::Value answer = co_await state.blocking.run([&h, &args, &count] {
    j::Object o;
    o.insert_or_assign("id", args.id);
    o.insert_or_assign("lines", plugins::texts(store::tail_log(h->paths(), args.id, count)));
    o.insert_or_assign("log_file", core::display_path(store::log_path(h->paths(), args.id)));
    return j::Value(std::move(o));
  });
  co_return tool_result(answer, false);
}

asio::awaitable<j::Value> install_tool(net::AppState state, j::Value arguments, bool local) {
  if (!local) co_return tool_error(plugins::kPluginManage);
  InstallArgs args = read_arguments<InstallArgs>(arguments);
  plans::PlanRequest request = plans::InstallPluginRequest{std::move(args.path)};
  co_return co_await preview_plugin_plan(std::move(state), std::move(request));
}

asio::awaitable<j::Value> set_enabled(net::AppState state, std::string id, bool enabled) {
  const std::shared_ptr<host::PluginHost> h = state.plugins;
  const core::Result<void> done = co_await host::set_plugin_enabled(h, id, enabled);
  if (!done) co_return tool_error_owned(done.error().full());
  std::optional<host::PluginView> view = co_await state.blocking.run([&h, &id] { return host::plugin_view(*h, id); });
  j::Object answer;
  answer.insert_or_assign("enabled", enabled);
  answer.insert_or_assign("id", id);
  answer.insert_or_assign("ok", true);
  answer.insert_or_assign("state", view ? j::Value(view->state_label) : j::Value());
  co_return tool_result(answer, false);
}

// The plan request of op "rollback" or "uninstall".
plans::PlanRequest removal_request(std::string_view op, std::string id) {
  if (op == "rollback") return plans::RollbackPluginRequest{std::move(id)};
  return plans::UninstallPluginRequest{std::move(id)};
}

asio::awaitable<j::Value> toggle_tool(net::AppState state, j::Value arguments, bool local) {
  ToggleArgs args = read_arguments<ToggleArgs>(arguments);
  const std::string_view op = args.op;
  if (op == "enable" || op == "disable")
    co_return co_await set_enabled(std::move(state), std::move(args.id), op == "enable");
  if (op != "rollback" && op != "uninstall") {
    co_return tool_error_owned(fmt::format("op 只能是 enable / disable / rollback / uninstall，收到「{}」", op));
  }
  if (!local) co_return tool_error(plugins::kPluginManage);
  plans::PlanRequest request = removal_request(op, std::move(args.id));
  co_return co_await preview_plugin_plan(std::move(state), std::move(request));
}

asio::awaitable<j::Value> lent_tool(net::AppState state, std::string name, j::Value given, bool local) {
  const std::string_view rest = std::string_view(name).substr(kLentPrefix.size());
  const std::size_t cut = rest.find("__");
  if (cut == std::string_view::npos) co_return tool_error_owned(fmt::format("插件工具名不对：{}", name));
  std::string id(rest.substr(0, cut));
  std::string tool(rest.substr(cut + 2));
  core::Result<j::Value> arguments =
      co_await plugins::aim_tool_call(state.plugins, state.blocking, state.runtime, id, tool, std::move(given), local);
  if (!arguments) co_return tool_error_owned(arguments.error().full());
  std::optional<core::Result<j::Value>> answer = co_await host::call_lent_tool(
      state.plugins, std::move(id), std::move(tool), std::move(*arguments), kLentToolLimit);
  if (!answer) {
    co_return tool_error_owned(
        fmt::format("插件工具 {} 没有借给 AI（插件没装、已停用、没运行，或用户没在插件页勾选借出）", name));
  }
  if (!*answer) co_return tool_error_owned(answer->error().full());
  co_return lent_tool_result(std::move(**answer));
}

using Tool = asio::awaitable<j::Value> (*)(net::AppState state, j::Value arguments, bool local);

struct Entry {
  std::string_view name;
  Tool run;
};

constexpr std::array<Entry, 8> kTools{{
    {"vexa_plugin_spec", spec_tool},
    {"vexa_plugin_list", list_tool},
    {"vexa_plugin_scaffold", scaffold_tool},
    {"vexa_plugin_validate", validate_tool},
    {"vexa_plugin_try", try_tool},
    {"vexa_plugin_logs", logs_tool},
    {"vexa_plugin_install", install_tool},
    {"vexa_plugin_toggle", toggle_tool},
}};

}  // namespace

asio::awaitable<j::Value> run_plugin_tool(net::AppState state, std::string name, j::Value arguments, bool local) {
  if (name.starts_with(kLentPrefix))
    co_return co_await lent_tool(std::move(state), std::move(name), std::move(arguments), local);
  for (const Entry& e : kTools) {
    if (e.name == name) co_return co_await e.run(std::move(state), std::move(arguments), local);
  }
  co_return tool_error_owned(fmt::format("未知的插件工具：{}", name));
}

j::Value lent_tool_result(j::Value answer) {
  if (answer.kind() != j::Kind::kObject || answer.find("content") == nullptr) return tool_result(answer, false);
  if (answer.find("isError") == nullptr) answer.as_object().insert_or_assign("isError", false);
  return answer;
}

}  // namespace vexa::server::mcp
