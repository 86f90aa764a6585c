#include "vexa-server/src/plans/outside.hpp"

#include "vexa-server/src/app_state.hpp"
#include "vexa-server/src/plans/unavailable.hpp"

namespace vexa::server::mcp_plan {
namespace {

class UnbuiltPluginPlans final : public PluginPlans {
 public:
  asio::awaitable<core::Result<PluginPlan>> build_install_plan(AppState, std::string) const override {
    co_return core::fail(not_available("安装插件"));
  }
  core::Result<PluginPlan> build_rollback_plan(std::string_view) const override {
    return core::fail(not_available("回滚插件"));
  }
  core::Result<PluginPlan> build_uninstall_plan(std::string_view) const override {
    return core::fail(not_available("卸载插件"));
  }
  asio::awaitable<core::Result<PluginApplied>> apply_plugin_plan(
      AppState, std::shared_ptr<const action::PluginPayload>) const override {
    co_return core::fail(not_available("插件变更"));
  }
};

class UnbuiltProjectPush final : public ProjectPush {
 public:
  std::shared_ptr<const action::PushTarget> find_target(const std::filesystem::path&, std::string_view) const override {
    return nullptr;
  }
  std::vector<std::shared_ptr<const action::PushTarget>> load_targets(const std::filesystem::path&) const override {
    return {};
  }
  asio::awaitable<core::Result<core::json::Value>> send_precheck(AppState, std::shared_ptr<const action::PushTarget>,
                                                                 bool) const override {
    co_return core::fail(not_available("下发工程"));
  }
  asio::awaitable<core::Result<core::json::Value>> send_apply(AppState, std::shared_ptr<const action::PushTarget>,
                                                              std::string) const override {
    co_return core::fail(not_available("下发工程"));
  }
};

}  // namespace

std::shared_ptr<const PluginPlans> unbuilt_plugin_plans() {
  static const auto plans = std::make_shared<const UnbuiltPluginPlans>();
  return plans;
}

std::shared_ptr<const ProjectPush> unbuilt_project_push() {
  static const auto push = std::make_shared<const UnbuiltProjectPush>();
  return push;
}

}  // namespace vexa::server::mcp_plan
