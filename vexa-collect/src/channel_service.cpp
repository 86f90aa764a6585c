/*
 * Answers the channel operations from the live runtime: whether a first cycle has run, which
 * collect policies apply and how each channel fares. The policies are resolved from a single
 * project snapshot, so tags and screens belong to the same state, and the healths are built on
 * those policies. A runtime without a plug-in host gets a substitute that knows no driver.
 */
#include "vexa-collect/src/channel_service.hpp"

#include "vexa-collect/src/channel_mode.hpp"
#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/src/cycle_project.hpp"
#include "vexa-collect/src/reload.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-project/src/project_source.hpp"

namespace vexa::collect {

namespace {

// Serves no driver: every driver channel then reads as "not installed".
class NoPlugins final : public PluginHost {
 public:
  std::optional<DriverHandle> driver_plugin(std::string_view) const override { return std::nullopt; }
  std::vector<DriverHandle> driver_protocols() const override { return {}; }
  asio::awaitable<core::Result<core::json::Value>> call_tool(std::string plugin_id, std::string, core::json::Value,
                                                             std::chrono::milliseconds) override {
    // The failure reaches the caller as an error result of the awaited call, not as an exception.
    co_return core::fail("驱动插件「" + plugin_id + "」未安装或已停用", core::ErrorKind::kNotFound);
  }
};

}  // namespace

namespace runtime {

asio::awaitable<void> ensure_first_cycle(std::shared_ptr<Runtime> rt) {
  if (rt->alarms_primed.load()) co_return;
  co_await collect_now(rt);
}

CollectPolicies collect_policies(Runtime& rt, const model::CollectConfig& config) {
  const auto project = rt.project->snapshot();
  const auto cycle = cycle_project(*project);
  // The screens when all of them load, none otherwise.
  const model::ScreenSet screens = project->screens ? model::ScreenSet(*project->screens) : model::ScreenSet();
  const auto alarms = alarm_refs(shared_alarm_rules(rt, *project).get());
  const auto history = history_refs(reload_history_config(rt, *project));
  return resolve_collect_policies(cycle->tags, screens, alarms, history, oee_refs(reload_oee_config(rt, *project)),
                                  config);
}

std::vector<ChannelHealth> channel_healths(Runtime& rt) {
  // One copy serves both the policies and the healths, so a change of configuration in between
  // cannot mix two versions.
  const model::CollectConfig config = collect_config(rt);
  return channel_healths(rt, config, collect_policies(rt, config));
}

}  // namespace runtime

PluginHost& plugins_of(const Runtime& rt) {
  static NoPlugins none;
  return rt.plugin_host ? *rt.plugin_host : none;
}

}  // namespace vexa::collect
