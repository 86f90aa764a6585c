#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/router.hpp"
#include "vexa-server/src/net/socket_addr.hpp"
#include "vexa-server/src/update/check_loop.hpp"

namespace vexa::server::process {

// What assembly hands to the server: the state, the top-level router and the
// release check loop that assembly started.
struct App {
  net::AppState state;
  std::shared_ptr<const net::Router> router;
  update::CheckLoopHandle update_checks{};
};

// The runtime that assembly builds on.
struct AppContext {
  asio::any_io_executor executor;  // runs the wake-ups of the state's locks
  core::BlockingPool blocking;
  // The plug-in side of the MCP tools; none: a server without plug-in tools.
  std::shared_ptr<const mcp::PluginTools> plugin_tools = nullptr;
  // Names besides IP literals, "localhost" and this machine's own names that
  // a request may give in `Host`.
  std::vector<std::string> allowed_hosts = {};
  // Where model exchanges run (core::AsyncRuntime::outward()); none: on
  // `blocking`.
  core::BlockingPool outward = {};
  // Where the chat turns stream their model answers
  // (core::AsyncRuntime::chat()); none: on `outward`.
  core::BlockingPool chat = {};
  // Runs after the history store has opened a day file that stays open
  // (the server computes its connection cap again); none: nothing runs.
  std::function<void()> on_day_file_opened = nullptr;
  // The service this process runs as (`service run`); none: not a service.
  // The self-update restarts the service by this name.
  std::optional<std::string> service_name = std::nullopt;
  // The store of the project of `data_dir`, when the caller made it already
  // (start-up begins its first load early); none: one is made here.
  std::shared_ptr<const net::ProjectStore> project = nullptr;
};

// Builds the application for one server run: the shared state and the router
// (`/mcp`, the `/api` table, the fallback, all behind the peer-address layer,
// the `Host` allowlist and the same-origin guard). `mode` must be "console" or
// "windows_service" (std::invalid_argument otherwise). `folders` opens
// folders on the desktop (none: the desktop's own file manager). Loads the
// plug-in host over <data>/plugins first (it never fails; the server run
// starts its supervision). Opens the alarm database (a store in memory, with a warning, when the file cannot be
// used), the history folder (a private temporary folder, with a warning,
// when <data>/data/history cannot be used), the OEE database (in memory,
// with a warning, when <data>/data/oee.sqlite cannot be used) and the agent
// session database
// (no fallback); the state's `fallbacks` name the stores on their fallback.
// Called once per run, from the runtime. Errors:
// "初始化内存报警引擎失败" when not even the alarm store in memory opens,
// "初始化兜底历史库失败" when neither history folder can be used,
// "初始化内存 OEE 引擎失败" when not even the OEE store in memory opens;
// "初始化内置智能体会话库失败：{message}" when the session database cannot be
// opened.
core::Result<App> build_app(std::filesystem::path data_dir, std::optional<net::SocketAddr> server_addr,
                            std::string_view mode, const AppContext& context,
                            std::shared_ptr<launch::FolderLauncher> folders = nullptr);

// Runs an assembly step. A programming fault that it throws (a route
// conflict, a bad route template) becomes the start-up error
// "组装应用失败：{}" with the fault's text, so that start-up ends with
// "Error: …" instead of an abort.
core::Result<App> assemble(const std::function<core::Result<App>()>& step);

}  // namespace vexa::server::process
