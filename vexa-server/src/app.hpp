#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-server/src/net/router.hpp"
#include "vexa-server/src/net/socket_addr.hpp"
#include "vexa-server/src/project_store.hpp"
#include "vexa-collect/src/runtime.hpp"

namespace vexa::server {

// The handle of the project file store (project_store.hpp); writers
// serialise with AppState::write_lock.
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

 private:
  mutable std::shared_mutex mutex_;
  std::optional<SocketAddr> addr_;  // guarded by mutex_
};

// The application state that every handler gets its own copy of. Every
// member but `data_dir` is a shared handle or static text, so a copy costs
// reference-count increments and one path copy, and all copies share the same
// objects.
struct AppState {
  std::filesystem::path data_dir;
  std::chrono::steady_clock::time_point started;  // monotonic, taken at assembly
  std::shared_ptr<const ProjectStore> project;
  // The live runtime; its collection loop is started by the server run.
  std::shared_ptr<collect::Runtime> runtime;
  // Serialises project writes: handlers that change project files hold it for
  // the whole read-modify-write, across suspension points.
  std::shared_ptr<core::AsyncMutex> write_lock;
  std::shared_ptr<ServerAddrCell> server_addr;
  // Admits two headless screen snapshots at a time.
  std::shared_ptr<core::AsyncSemaphore> snapshot_gate;
  std::string_view mode;  // "console" or "windows_service", static text
  // Where handlers run blocking work (co_await blocking.run(...)).
  core::BlockingPool blocking;
};

// What assembly hands to the server: the state and the top-level router.
struct App {
  AppState state;
  std::shared_ptr<const Router> router;
};

// The runtime that assembly builds on.
struct AppContext {
  asio::any_io_executor executor;  // runs the wake-ups of the state's locks
  core::BlockingPool blocking;
};

// Builds the application for one server run: the shared state and the router
// (`/mcp`, the `/api` table, the fallback, all behind the peer-address layer
// and the same-origin guard). `mode` must be "console" or
// "windows_service" (std::invalid_argument otherwise). Called once per run,
// from the runtime; does not fail.
App build_app(std::filesystem::path data_dir, std::optional<SocketAddr> server_addr, std::string_view mode,
              const AppContext& context);

// Runs an assembly step. A programming fault that it throws (a route
// conflict, a bad route template) becomes the start-up error
// "组装应用失败：{}" with the fault's text, so that start-up ends with
// "Error: …" instead of an abort.
core::Result<App> assemble(const std::function<App()>& step);

}  // namespace vexa::server
