#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/plans/store.hpp"
#include "vexa-server/src/net/app_state.hpp"

// What the change plans need of the two services that check and carry out
// their own changes: the plug-in service (plans of installing, rolling back
// and removing a plug-in) and project push (the peer's precheck and the
// apply request). Both are reached only through these interfaces.
namespace vexa::server::plans {

// The plan of a plug-in change as the plug-in service builds it.
struct PluginPlan {
  std::string summary;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;  // any error blocks
  // What a confirmation would carry out; none when nothing can be done.
  std::shared_ptr<const PluginPayload> action;
  core::json::Value impact;
  std::string action_label;  // "install_plugin", "rollback_plugin" or "uninstall_plugin"
};

// What a carried-out plug-in change reports.
struct PluginApplied {
  std::string summary;
  core::json::Value details;
};

// Implementations guard their own state; any thread.
class PluginPlans {
 public:
  virtual ~PluginPlans() = default;
  // Validates the package at `path` (a plug-in folder or .zip file) fully.
  virtual asio::awaitable<core::Result<PluginPlan>> build_install_plan(net::AppState state, std::string path) const = 0;
  // The plug-in `id` as requested; both read the installed plug-in's files.
  virtual asio::awaitable<core::Result<PluginPlan>> build_rollback_plan(net::AppState state, std::string id) const = 0;
  virtual asio::awaitable<core::Result<PluginPlan>> build_uninstall_plan(net::AppState state, std::string id) const = 0;
  // Re-checks and carries out a confirmed plan; called without the project
  // write lock.
  virtual asio::awaitable<core::Result<PluginApplied>> apply_plugin_plan(
      net::AppState state, std::shared_ptr<const PluginPayload> payload) const = 0;
};

// Implementations guard their own state; any thread.
class ProjectPush {
 public:
  virtual ~ProjectPush() = default;
  // The stored target whose id is `text`, else whose name equals it without
  // regard to ASCII case, else whose normalised address equals it, else the
  // one whose host ends with it (or whose port it is); or none. Blocking.
  virtual std::shared_ptr<const PushTarget> find_target(const std::filesystem::path& data_dir,
                                                        std::string_view text) const = 0;
  // Every stored target; empty when the file is missing or unreadable.
  // Blocking.
  virtual std::vector<std::shared_ptr<const PushTarget>> load_targets(const std::filesystem::path& data_dir) const = 0;
  // Packs the project and sends the signed precheck: the peer's answer.
  virtual asio::awaitable<core::Result<core::json::Value>> send_precheck(net::AppState state,
                                                                         std::shared_ptr<const PushTarget> target,
                                                                         bool keep_comm) const = 0;
  // Sends the signed apply request with the precheck's token: the answer.
  virtual asio::awaitable<core::Result<core::json::Value>> send_apply(net::AppState state,
                                                                      std::shared_ptr<const PushTarget> target,
                                                                      std::string token) const = 0;
};

}  // namespace vexa::server::plans
