#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string_view>

#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-server/src/net/socket_addr.hpp"

namespace vexa::core {
class AsyncMutex;
class AsyncSemaphore;
}  // namespace vexa::core

namespace vexa::access {
class Access;
}  // namespace vexa::access

namespace vexa::collect {
class Runtime;
}  // namespace vexa::collect

namespace vexa::agent {
class AgentService;
}  // namespace vexa::agent

namespace vexa::plugins::host {
class PluginHost;
}  // namespace vexa::plugins::host

namespace vexa::plugins::registry {
class SourceRefresh;
}  // namespace vexa::plugins::registry

namespace vexa::project {
struct ProjectStore;
struct DeleteSteps;
}  // namespace vexa::project

namespace vexa::server::launch {
class FolderLauncher;
}  // namespace vexa::server::launch

namespace vexa::server::mcp {
class PluginTools;
}  // namespace vexa::server::mcp

namespace vexa::server::update {
class UpdateShared;
}  // namespace vexa::server::update

namespace vexa::server::plans {
class PlanStore;
class PluginPlans;
class ProjectPush;
}  // namespace vexa::server::plans

namespace vexa::server::views {
struct StoreFallbacks;
}  // namespace vexa::server::views

namespace vexa::server::notify {
class Notifier;
}  // namespace vexa::server::notify

namespace vexa::server::net {

// The handle of the project file store; writers serialise with
// AppState::write_lock.
using ProjectStore = project::ProjectStore;

// The listener's local address, shared by everything that needs the server's
// own port. Thread-safe; reads and writes are brief.
class ServerAddrCell {
 public:
  explicit ServerAddrCell(std::optional<SocketAddr> addr) : addr_(std::move(addr)) {}
  std::optional<SocketAddr> get() const {
    std::shared_lock lock(mutex_);
    return addr_;
  }
  void set(std::optional<SocketAddr> addr) {
    std::unique_lock lock(mutex_);
    addr_ = std::move(addr);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::optional<SocketAddr> addr_;  // guarded by mutex_
};

// The application state that every handler gets its own copy of. Every
// member but `data_dir` is a shared handle or static text, so a copy costs
// reference-count increments and one path copy, and all copies share the same
// objects. The stores are only declared here: an endpoint family includes
// the headers of the stores it uses.
struct AppState {
  std::filesystem::path data_dir;
  std::chrono::steady_clock::time_point started;  // monotonic, taken at assembly
  std::shared_ptr<const ProjectStore> project;
  // The live runtime; its collection loop is started by the server run.
  std::shared_ptr<collect::Runtime> runtime;
  // Serialises project writes: handlers that change project files hold it for
  // the whole read-modify-write, across suspension points.
  std::shared_ptr<core::AsyncMutex> write_lock;
  // Held by every backup run and every import apply, for the whole of it;
  // taken before write_lock where both are held (backup/runs.hpp).
  std::shared_ptr<core::AsyncMutex> backup_lock;
  // The steps of every screen deletion given to project::apply: the
  // backup's snapshot before the screen goes. None: the defaults of
  // vexa-project (no snapshot).
  std::shared_ptr<const project::DeleteSteps> delete_steps;
  std::shared_ptr<ServerAddrCell> server_addr;
  // Admits two headless screen snapshots at a time.
  std::shared_ptr<core::AsyncSemaphore> snapshot_gate;
  std::string_view mode;  // "console" or "windows_service", static text
  // The plug-in host (vexa-plugins host.hpp); its supervision is started by
  // the server run.
  std::shared_ptr<vexa::plugins::host::PluginHost> plugins;
  // The index refreshes that every listing of the plug-in sources shares
  // (vexa-plugins source_refresh.hpp).
  std::shared_ptr<vexa::plugins::registry::SourceRefresh> source_refresh;
  // The plug-in side of the MCP tools: management tools, lent tools and their
  // runner (mcp/plugin_tools.hpp).
  std::shared_ptr<const mcp::PluginTools> plugin_tools;
  // Opens folders on the server's desktop (launch/folder_launcher.hpp).
  std::shared_ptr<launch::FolderLauncher> folders;
  // Where handlers run blocking work (co_await blocking.run(...)).
  core::BlockingPool blocking;
  // Where model exchanges run, so that slow models never hold the threads
  // of `blocking` (core::AsyncRuntime::outward()).
  core::BlockingPool outward;
  // Where the agent's chat turns stream their model answers, a lane apart
  // from `outward` (core::AsyncRuntime::chat()): running turns never leave a
  // push, an update check, a plug-in download or a model probe waiting.
  core::BlockingPool chat;
  // The pending change plans (plans/store.hpp); its lock is never held
  // together with write_lock.
  std::shared_ptr<plans::PlanStore> plans;
  // The plug-in service and project push as the change plans reach them
  // (plans/outside.hpp).
  std::shared_ptr<const plans::PluginPlans> plugin_plans;
  std::shared_ptr<const plans::ProjectPush> push;
  // The agent chat: its session store and run registry (vexa-agent service.hpp).
  std::shared_ptr<agent::AgentService> agent;
  // The stores on their start-up fallback (views/store_fallbacks.hpp); none: every
  // store opened its file.
  std::shared_ptr<const views::StoreFallbacks> fallbacks;
  // The self-update's state and release checks (update/update_state.hpp).
  std::shared_ptr<update::UpdateShared> update;
  // Alarm notification (notify/notifier.hpp); none: nothing is sent.
  std::shared_ptr<notify::Notifier> notify;
  // Users, tokens and sessions (vexa-access access.hpp). None: access is
  // off and cannot be switched on (states built by tests).
  std::shared_ptr<access::Access> access;
  // The listener speaks HTTPS: session cookies are marked Secure.
  bool served_over_https = false;
};

}  // namespace vexa::server::net
