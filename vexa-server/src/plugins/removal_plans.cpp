#include "vexa-server/src/plugins/removal_plans.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-plugins/src/plugin_views.hpp"
#include "vexa-plugins/src/store_paths.hpp"
#include "vexa-server/src/plans/kinds.hpp"
#include "vexa-server/src/plugins/plan_action.hpp"
#include "vexa-server/src/plugins/plan_parts.hpp"

namespace vexa::server::plugins {
namespace {

namespace j = core::json;
using plans::PluginPlan;

core::Error not_installed(std::string_view id) {
  return core::Error(fmt::format("没有装插件「{}」", id), core::ErrorKind::kNotFound);
}

using vexa::plugins::host::PluginView;

// The view reads the kept version's plugin.json: on the blocking pool.
asio::awaitable<std::optional<PluginView>> view_of(const std::shared_ptr<vexa::plugins::host::PluginHost>& host,
                                                   const std::string& id) {
  auto read = [&host, &id] { return vexa::plugins::host::plugin_view(*host, id); };
  co_return co_await host->blocking().run(read);
}

std::vector<std::string> tool_names(const PluginView& view) {
  std::vector<std::string> names;
  for (const vexa::plugins::host::ToolView& tool : view.tools) names.push_back(tool.mcp_name);
  return names;
}

PluginPlan rollback_plan(const std::string& id, const PluginView& card) {
  PluginPlan plan;
  plan.action_label = plans::info_of(plans::PlanKind::kRollbackPlugin).word;
  j::Object impact;
  impact.insert_or_assign("id", id);
  if (!card.prev_version) {
    plan.summary = fmt::format("插件「{}」没有上一版可回退", card.name);
    plan.errors.emplace_back("没有上一版");
    plan.impact = std::move(impact);
    return plan;
  }
  plan.summary = fmt::format("把插件「{}」从 {} 回退到 {}（插件 state 数据保留；再回退一次就换回来）", card.name,
                             card.version, *card.prev_version);
  impact.insert_or_assign("name", card.name);
  impact.insert_or_assign("from_version", card.version);
  impact.insert_or_assign("to_version", *card.prev_version);
  plan.impact = std::move(impact);
  plan.action = std::make_shared<const PluginPlanAction>(RollbackAction{id});
  return plan;
}

PluginPlan uninstall_plan(const std::string& id, const PluginView& card, const std::string& trash) {
  PluginPlan plan;
  plan.action_label = plans::info_of(plans::PlanKind::kUninstallPlugin).word;
  plan.summary = fmt::format(
      "卸载插件「{}」{}：停掉进程，文件（含 state 数据和上一版）挪进 plugins/.trash，它的工具、技能、快捷问随之消失",
      card.name, card.version);
  if (!card.skills.empty()) {
    plan.warnings.emplace_back("已同步到 AI 助手的插件技能，要在 AI 助手页点一次「更新」才会清掉");
  }
  j::Object impact;
  impact.insert_or_assign("id", id);
  impact.insert_or_assign("name", card.name);
  impact.insert_or_assign("version", card.version);
  impact.insert_or_assign("tools", texts(tool_names(card)));
  impact.insert_or_assign("skills", texts(card.skills));
  impact.insert_or_assign("trash_dir", trash);
  plan.impact = std::move(impact);
  plan.action = std::make_shared<const PluginPlanAction>(UninstallAction{id});
  return plan;
}

}  // namespace

asio::awaitable<core::Result<PluginPlan>> build_rollback_plan(std::shared_ptr<vexa::plugins::host::PluginHost> host,
                                                              std::string id) {
  const std::optional<PluginView> card = co_await view_of(host, id);
  if (!card) co_return core::fail(not_installed(id));
  co_return rollback_plan(id, *card);
}

asio::awaitable<core::Result<PluginPlan>> build_uninstall_plan(std::shared_ptr<vexa::plugins::host::PluginHost> host,
                                                               std::string id) {
  const std::optional<PluginView> card = co_await view_of(host, id);
  if (!card) co_return core::fail(not_installed(id));
  co_return uninstall_plan(id, *card, core::display_path(vexa::plugins::store::trash_dir(host->paths())));
}

}  // namespace vexa::server::plugins
