#include "vexa-server/src/mcp/plugin_trial_tools.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "vexa-core/src/json_document.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-plugins/src/report_writers.hpp"
#include "vexa-plugins/src/staging.hpp"
#include "vexa-plugins/src/trial.hpp"
#include "vexa-plugins/src/validation.hpp"
#include "vexa-server/src/mcp/arguments.hpp"
#include "vexa-server/src/mcp/tool_result.hpp"
#include "vexa-server/src/plugins/install_plan.hpp"
#include "vexa-server/src/plugins/local_only.hpp"
#include "vexa-server/src/plugins/plan_parts.hpp"
#include "vexa-server/src/plugins/staged_package.hpp"

namespace vexa::server::mcp {

namespace {

namespace j = core::json;
namespace host = vexa::plugins::host;
namespace store = vexa::plugins::store;

struct ScaffoldArgs {
  std::string id;
  std::string name;
  std::string description;
  std::string lang;
  std::string tool;
  std::optional<bool> with_skill;
  std::optional<bool> with_ask;
  std::optional<bool> with_ui;
  std::vector<std::string> data_access;
};

struct SourceArgs {
  std::string path;
  std::string tool;
};

const j::RecordOf<ScaffoldArgs>& json_record(std::type_identity<ScaffoldArgs>) {
  static const auto r =
      j::Record::of<ScaffoldArgs>("ScaffoldArgs", {
                                                      j::field<&ScaffoldArgs::id, RawTextArg>("id"),
                                                      j::field<&ScaffoldArgs::name, RawTextArg>("name"),
                                                      j::field<&ScaffoldArgs::description, RawTextArg>("description"),
                                                      j::field<&ScaffoldArgs::lang, RawTextArg>("lang"),
                                                      j::field<&ScaffoldArgs::tool, RawTextArg>("tool"),
                                                      j::field<&ScaffoldArgs::with_skill, FlagArg>("with_skill"),
                                                      j::field<&ScaffoldArgs::with_ask, FlagArg>("with_ask"),
                                                      j::field<&ScaffoldArgs::with_ui, FlagArg>("with_ui"),
                                                      j::field<&ScaffoldArgs::data_access, TextItemsArg>("data_access"),
                                                  });
  return r;
}

const j::RecordOf<SourceArgs>& json_record(std::type_identity<SourceArgs>) {
  static const auto r = j::Record::of<SourceArgs>(
      "SourceArgs", {j::field<&SourceArgs::path, RawTextArg>("path"), j::field<&SourceArgs::tool, RawTextArg>("tool")});
  return r;
}

host::ScaffoldRequest scaffold_request(ScaffoldArgs args) {
  host::ScaffoldRequest r;
  r.id = std::move(args.id);
  r.name = std::move(args.name);
  if (!args.description.empty()) r.description = std::move(args.description);
  if (!args.lang.empty()) r.lang = std::move(args.lang);
  r.tool = std::move(args.tool);
  r.data_access = std::move(args.data_access);
  r.with_skill = args.with_skill.value_or(r.with_skill);
  r.with_ask = args.with_ask.value_or(r.with_ask);
  r.with_ui = args.with_ui.value_or(r.with_ui);
  return r;
}

// The staged source of the `path` argument, or the error result.
asio::awaitable<std::expected<plugins::StagedPackage, j::Value>> stage(const net::AppState& state,
                                                                       const std::string& path) {
  const core::Result<std::string> checked = plugins::require_abs_path(path);
  if (!checked) co_return std::unexpected(tool_error_owned(checked.error().full()));
  const std::shared_ptr<host::PluginHost>& h = state.plugins;
  core::Result<store::StagedSource> staged =
      co_await state.blocking.run([&h, &checked] { return store::stage_source(h->paths(), *checked); });
  if (!staged) co_return std::unexpected(tool_error_owned(staged.error().full()));
  co_return plugins::StagedPackage(std::move(*staged), state.blocking);
}

}  // namespace

j::Value scaffold_files_to_value(const std::vector<host::ScaffoldFile>& files) {
  j::Array out;
  out.reserve(files.size());
  for (const host::ScaffoldFile& f : files) {
    j::Object o;
    o.insert_or_assign("content", f.content);
    o.insert_or_assign("path", f.path);
    out.emplace_back(std::move(o));
  }
  return out;
}

asio::awaitable<j::Value> scaffold_tool(net::AppState, j::Value arguments, bool) {
  host::ScaffoldRequest request = scaffold_request(read_arguments<ScaffoldArgs>(arguments));
  if (request.name.empty()) co_return tool_error("缺少 name（中文显示名）");
  core::Result<host::ScaffoldResult> made = host::scaffold(request);
  if (!made) co_return tool_error_owned(made.error().full());
  j::Object answer;
  answer.insert_or_assign("files", scaffold_files_to_value(made->files));
  answer.insert_or_assign("next_steps", plugins::texts(made->next_steps));
  co_return tool_result(answer, false);
}

asio::awaitable<j::Value> validate_tool(net::AppState state, j::Value arguments, bool local) {
  if (!local) co_return tool_error(plugins::kPluginManage);
  const SourceArgs args = read_arguments<SourceArgs>(arguments);
  std::expected<plugins::StagedPackage, j::Value> staged = co_await stage(state, args.path);
  if (!staged) co_return std::move(staged.error());
  const std::shared_ptr<host::PluginHost>& h = state.plugins;
  j::Value report = co_await state.blocking.run([&h, &staged] {
    return host::validation_report_to_value(store::validate_staged(staged->source(), h->app_version()));
  });
  co_await staged->release();
  co_return tool_result(report, false);
}

asio::awaitable<j::Value> try_tool(net::AppState state, j::Value arguments, bool local) {
  if (!local) co_return tool_error(plugins::kPluginManage);
  const SourceArgs args = read_arguments<SourceArgs>(arguments);
  std::expected<plugins::StagedPackage, j::Value> staged = co_await stage(state, args.path);
  if (!staged) co_return std::move(staged.error());
  const j::Value* given = mcp::arguments_object(arguments).find("arguments");
  j::Value call_arguments = given != nullptr ? *given : j::Value(j::Object{});
  std::optional<std::string> tool = args.tool.empty() ? std::nullopt : std::optional<std::string>(args.tool);
  const host::TryReport report = co_await host::try_run(host::trial_host_of(*state.plugins), staged->root(),
                                                        std::move(tool), std::move(call_arguments));
  co_await staged->release();
  co_return tool_result(host::try_report_to_value(report), false);
}

}  // namespace vexa::server::mcp
