#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/writable_pipe.hpp>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/program_run.hpp"
#include "vexa-plugins/src/log_sink.hpp"
#include "vexa-plugins/src/manifest.hpp"

// Starting a plug-in's program, and a converted plug-in's background
// service: the command for this system, found in the plug-in folder or on
// the search path; the state folder; the environment that tells the program
// who it is and how it may reach the server; three pipes, with standard
// error (for a service also standard output) copied into the plug-in's log.
//
// The starts block (folders, fork, exec): call them from a thread of the
// server's blocking pool, which lives as long as the server. The system
// kills a started program when the thread that started it ends, and when
// its handle is released.
namespace vexa::plugins::host {

// What the caller prepares for one start.
struct SpawnEnv {
  std::filesystem::path state_dir;       // the plug-in's own data folder; created when missing
  std::vector<std::string> data_access;  // the granted data scopes, in order
  std::string app_version;               // the server's version (core::kVersion)
  std::optional<std::string> api_base;   // "http://<host>:<port>/api"; none while unknown
};

// A running plug-in program with its standard input and output; a task
// started with it copies its standard error into the sink.
struct PluginProgram {
  core::ChildProcess process;
  asio::writable_pipe input;
  asio::readable_pipe output;
};

// A running background service with its standard input; tasks started with
// it copy its standard output and error into the sink with the label "服务".
struct ServiceProgram {
  core::ChildProcess process;
  asio::writable_pipe input;
};

// "启动插件程序失败（{program}）：{error}".
std::string err_spawn_failed(std::string_view program, std::string_view error);
// "启动后台服务失败（{program}）：{error}".
std::string err_service_spawn_failed(std::string_view program, std::string_view error);

// Starts the `run` program of plug-in `id` installed in `dir`, with the
// working folder `dir` and this environment: the server's own, then
// `run.env` (in name order), VEXA_PLUGIN_ID, VEXA_PLUGIN_DIR,
// VEXA_PLUGIN_STATE, VEXA_APP_VERSION, PYTHONIOENCODING=utf-8 and
// PYTHONUNBUFFERED=1; VEXA_API_BASE and VEXA_DATA_ACCESS (the scopes joined
// by ",") only when scopes are granted and the address is known, never
// inherited. The pipes are bound to `io`, where the stderr task runs.
// Errors (texts for the plug-in's log): "说明书没有 run"; the file system's
// error for the state folder; err_spawn_failed() when the system refuses
// the program.
core::Result<PluginProgram> spawn(asio::any_io_executor io, std::string_view id, const std::filesystem::path& dir,
                                  const manifest::Manifest& manifest, const SpawnEnv& env, LogSink sink);

// Starts the background service `service` of plug-in `id` the same way,
// without `run.env` and never with the data variables (`env.data_access` and
// `env.api_base` are not used). Error: err_service_spawn_failed() when the
// system refuses the program, the file system's error for the state folder.
core::Result<ServiceProgram> spawn_service(asio::any_io_executor io, std::string_view id,
                                           const std::filesystem::path& dir, const manifest::KvService& service,
                                           const SpawnEnv& env, LogSink sink);

}  // namespace vexa::plugins::host
