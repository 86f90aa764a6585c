#include "vexa-server/src/plugins/plugin_plans.hpp"

#include <utility>

#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/plugins/install_plan.hpp"
#include "vexa-server/src/plugins/plan_action.hpp"
#include "vexa-server/src/plugins/plan_execution.hpp"
#include "vexa-server/src/plugins/removal_plans.hpp"

namespace vexa::server::plugins {
namespace {

using plans::PluginApplied;
using plans::PluginPlan;

class HostPluginPlans final : public plans::PluginPlans {
 public:
  asio::awaitable<core::Result<PluginPlan>> build_install_plan(net::AppState state, std::string path) const override {
    return plugins::build_install_plan(state.plugins, std::move(path));
  }
  asio::awaitable<core::Result<PluginPlan>> build_rollback_plan(net::AppState state, std::string id) const override {
    return plugins::build_rollback_plan(state.plugins, std::move(id));
  }
  asio::awaitable<core::Result<PluginPlan>> build_uninstall_plan(net::AppState state, std::string id) const override {
    return plugins::build_uninstall_plan(state.plugins, std::move(id));
  }
  asio::awaitable<core::Result<PluginApplied>> apply_plugin_plan(
      net::AppState state, std::shared_ptr<const plans::PluginPayload> payload) const override {
    auto action = std::dynamic_pointer_cast<const PluginPlanAction>(std::move(payload));
    // Only the builders of this folder make the plug-in plans that reach here.
    if (!action) {
      co_return core::fail(core::Error("插件计划的内容不是本服务生成的，请重新出计划", core::ErrorKind::kInternal));
    }
    co_return co_await plugins::apply_plugin_plan(state.plugins, std::move(action));
  }
};

}  // namespace

std::shared_ptr<const plans::PluginPlans> plugin_plans() {
  static const auto plans = std::make_shared<const HostPluginPlans>();
  return plans;
}

}  // namespace vexa::server::plugins
