/*
 * Provides a project push that has no targets and sends nothing. Both lookups come back empty, and
 * both sends end in the same "not available" error. Callers therefore run their usual paths for an
 * unknown target or a failed request and need no null check.
 */
#include "vexa-server/src/plans/outside.hpp"

#include "vexa-server/src/app_state.hpp"
#include "vexa-server/src/plans/unavailable.hpp"

namespace vexa::server::mcp_plan {
namespace {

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

std::shared_ptr<const ProjectPush> unbuilt_project_push() {
  // The class has no members, so one immutable instance, built on the first call, serves all
  // callers.
  static const auto push = std::make_shared<const UnbuiltProjectPush>();
  return push;
}

}  // namespace vexa::server::mcp_plan
