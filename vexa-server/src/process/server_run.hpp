#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-server/src/net/shutdown.hpp"
#include "vexa-server/src/net/socket_addr.hpp"

namespace vexa::server::process {

// How long a stopping server lets requests in progress finish.
inline constexpr std::chrono::seconds kDrainLimit{10};
// How long a stopping server waits, before that, for the stopped agent chat
// turns to store their answers and send their last event.
inline constexpr std::chrono::seconds kTurnStopLimit{5};

// The start record of one server run, filled by the caller.
struct ServerStart {
  std::filesystem::path data_dir;  // the effective data directory
  net::SocketAddr listen;          // with any command-line override applied
  std::string mode = "console";    // "console" or "windows_service"
  // Called once the server is announced, with the bound address (the
  // service reports "running" here). Optional.
  std::function<void(const net::SocketAddr&)> on_started;
  std::vector<std::string> allowed_hosts = {};  // the allowed_hosts setting
  // The folder of the configuration file (the data root when none was
  // read); its temporaries of dead processes are removed at start.
  std::optional<std::filesystem::path> data_root = std::nullopt;
  // The service this process runs as (`service run`); none: a console run.
  std::optional<std::string> service_name = std::nullopt;
  // Called once the server answers requests and has started the work that
  // follows its start (the runtime's pools grow then). Optional.
  std::function<void()> on_serving = nullptr;
};

// One server run on the current runtime: creates the data directory, removes
// the temporaries that dead processes left in the data root, the data
// directory, the project and pending-plans, binds, builds the application,
// announces the server, serves until `signal` completes, then stops the agent
// chat turns (at most kTurnStopLimit) and the server (see
// HttpServer::shutdown, at most kDrainLimit for requests in progress), the
// plug-in supervision and every plug-in program, flushes and logs the exit.
// The plug-in supervision starts with the loops, before the announcement. Errors (nothing is served
// then): "创建数据目录失败：{}" and "监听 {} 失败（端口被占用？）", each with the
// system error as cause.
asio::awaitable<core::Result<void>> run_server(ServerStart start, net::ShutdownSignal signal,
                                               core::BlockingPool blocking, core::BlockingPool outward = {},
                                               core::BlockingPool chat = {});

// Builds the multi-threaded runtime, runs run_server on it, and shuts the
// runtime down (tasks still running are stopped). Blocks the calling thread.
// Error, besides those of run_server: "创建异步运行时失败" with the cause.
core::Result<void> run_server_blocking(const ServerStart& start, net::ShutdownSignal signal);

// The console server: run_server_blocking with net::shutdown_signal, whose
// handlers are installed before the server starts.
core::Result<void> run_console_server(const ServerStart& start);

// Guards what the server's process starts (core::guard_started_programs): it
// becomes their subreaper, and a guard ends their process groups once the
// process has ended, however it ended. A guard that cannot be started is
// logged; the server runs without it. Only the process entry calls this, before
// it runs the server: tests that run servers in their own process do not.
void guard_process_programs();

// At the server's orderly end: ends what its programs left running outside
// their groups (core::end_started_programs), once the plug-in host has
// stopped them. Nothing unless guard_process_programs() ran. The server
// runs above call it when they return.
void end_process_programs();

// The data directory of the first server run of this process; empty before.
std::optional<std::filesystem::path> process_data_dir();

}  // namespace vexa::server::process
