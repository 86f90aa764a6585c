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

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} 字节", bytes);
  if (bytes < 1024 * 1024) return fmt::format("{:.1f} KiB", static_cast<double>(bytes) / 1024);
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1024 * 1024));
}

PluginPlan kept_state_plan(const std::string& id, const PluginView& card, bool restore) {
  PluginPlan plan;
  plan.action_label = restore ? "restore_plugin_state" : "discard_plugin_state";
  j::Object impact;
  impact.insert_or_assign("id", id);
  if (!card.kept_state) {
    plan.summary = fmt::format("插件「{}」没有中断操作留下的数据", card.name);
    plan.errors.emplace_back("没有留下的数据");
    plan.impact = std::move(impact);
    return plan;
  }
  const vexa::plugins::store::KeptState& kept = *card.kept_state;
  if (restore) {
    plan.summary =
        fmt::format("把中断的升级或回退留下的数据（{} 个文件，{}）放回插件「{}」的 state：先停掉插件，放好后照常启动",
                    kept.files, size_text(kept.bytes), card.name);
    if (kept.current_files > 0) {
      plan.warnings.push_back(fmt::format(
          "插件现在的 state 里有 {} 个文件（插件在没有原数据时新生成的，例如 OPC UA 的证书）：放回后它们挪到 plugins/.trash，不会删除",
          kept.current_files));
    }
  } else {
    plan.summary = fmt::format(
        "丢弃插件「{}」中断的升级或回退留下的数据（{} 个文件，{}）：挪到 plugins/.trash，插件照常用现在的 state",
        card.name, kept.files, size_text(kept.bytes));
  }
  impact.insert_or_assign("name", card.name);
  impact.insert_or_assign("kept_dir", kept.dir);
  impact.insert_or_assign("files", kept.files);
  impact.insert_or_assign("bytes", kept.bytes);
  impact.insert_or_assign("current_files", kept.current_files);
  plan.impact = std::move(impact);
  plan.action = std::make_shared<const PluginPlanAction>(KeptStateAction{id, kept.name, restore});
  return plan;
}

}  // namespace

asio::awaitable<core::Result<PluginPlan>> build_kept_state_plan(std::shared_ptr<vexa::plugins::host::PluginHost> host,
                                                                std::string id, bool restore) {
  const std::optional<PluginView> card = co_await view_of(host, id);
  if (!card) co_return core::fail(not_installed(id));
  co_return kept_state_plan(id, *card, restore);
}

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
