/*
 * Gives the plan code objects whose answers a test sets through public members before the call.
 * FakePush finds targets in its own list and answers with its precheck or apply value, while
 * FakePlugins returns one plan for every kind of build and one result for every application. The
 * results are core::Result values, so assigning a failure is enough to test an error path. The
 * awaitable methods finish without suspending.
 */
#pragma once

// Stand-ins of the plug-in service and project push for the change-plan
// tests: canned plans, canned peer answers, and a record of what was asked.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vexa-core/src/text.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/plans/outside.hpp"

namespace vexa::server::testing {

class FakePushTarget final : public plans::PushTarget {
 public:
  FakePushTarget(std::string id, std::string name, std::string url)
      : id_(std::move(id)), name_(std::move(name)), url_(std::move(url)) {}
  // Not part of the PushTarget interface; FakePush uses it for its lookup by id.
  const std::string& id() const { return id_; }
  const std::string& name() const override { return name_; }
  const std::string& url() const override { return url_; }
  // The key_tail is a fixed text, as the fake holds no key.
  core::json::Value view() const override {
    core::json::Object o;
    o.insert_or_assign("id", id_);
    o.insert_or_assign("name", name_);
    o.insert_or_assign("url", url_);
    o.insert_or_assign("key_tail", "abcd");
    return o;
  }

 private:
  std::string id_, name_, url_;
};

class FakePush final : public vexa::server::plans::ProjectPush {
 public:
  std::vector<std::shared_ptr<const FakePushTarget>> targets;
  core::Result<core::json::Value> precheck = core::json::Value(core::json::Object());
  core::Result<core::json::Value> apply = core::json::Value(core::json::Object());
  // Mutable along with the record below, since the interface's send methods are const and
  // send_apply still has to write.
  mutable std::mutex mutex;
  mutable std::vector<std::string> applied_tokens;  // guarded by mutex

  // Ids are tried over the whole list before names, so an exact id on a later target wins over a
  // name on an earlier one. With targets t1 named "B" and b named "C", the text "b" finds the
  // second. Names ignore ASCII case, ids do not, and no match gives null.
  std::shared_ptr<const plans::PushTarget> find_target(const std::filesystem::path&,
                                                       std::string_view text) const override {
    for (const auto& t : targets) {
      if (t->id() == text) return t;
    }
    for (const auto& t : targets) {
      if (core::ascii_lower(t->name()) == core::ascii_lower(text)) return t;
    }
    return nullptr;
  }
  // Builds a new vector because pointers to the derived type need converting to pointers to the
  // interface; the targets themselves are shared.
  std::vector<std::shared_ptr<const plans::PushTarget>> load_targets(const std::filesystem::path&) const override {
    return {targets.begin(), targets.end()};
  }
  // Leaves no trace of the call; only send_apply keeps a record.
  asio::awaitable<core::Result<core::json::Value>> send_precheck(net::AppState,
                                                                 std::shared_ptr<const plans::PushTarget>,
                                                                 bool) const override {
    co_return precheck;
  }
  asio::awaitable<core::Result<core::json::Value>> send_apply(net::AppState, std::shared_ptr<const plans::PushTarget>,
                                                              std::string token) const override {
    // Nothing is awaited while the lock is held, so a suspended coroutine never keeps it.
    std::lock_guard lock(mutex);
    applied_tokens.push_back(std::move(token));
    co_return apply;
  }
};

// Carries a label only; FakePlugins does not look at it.
class FakePayload final : public plans::PluginPayload {
 public:
  explicit FakePayload(std::string what) : what(std::move(what)) {}
  std::string what;
};

class FakePlugins final : public vexa::server::plans::PluginPlans {
 public:
  // Fails by default, so a test that needs a plug-in plan has to set one first, while applying
  // succeeds unless told otherwise.
  core::Result<vexa::server::plans::PluginPlan> plan = core::fail(core::Error("no plan", core::ErrorKind::kInternal));
  core::Result<vexa::server::plans::PluginApplied> applied =
      vexa::server::plans::PluginApplied{"已安装", core::json::Object()};

  asio::awaitable<core::Result<vexa::server::plans::PluginPlan>> build_install_plan(net::AppState,
                                                                                    std::string) const override {
    co_return plan;
  }
  asio::awaitable<core::Result<vexa::server::plans::PluginPlan>> build_rollback_plan(net::AppState,
                                                                                     std::string) const override {
    co_return plan;
  }
  asio::awaitable<core::Result<vexa::server::plans::PluginPlan>> build_uninstall_plan(net::AppState,
                                                                                      std::string) const override {
    co_return plan;
  }
  // The payload is ignored, so a test decides the outcome through applied alone.
  asio::awaitable<core::Result<vexa::server::plans::PluginApplied>> apply_plugin_plan(
      net::AppState, std::shared_ptr<const plans::PluginPayload>) const override {
    co_return applied;
  }
};

}  // namespace vexa::server::testing
