/*
 * Runs the server as a service: run_service_dispatcher hands the dispatcher a callback that enters
 * run_service_main, which registers the control handler, reports its state and blocks in the
 * server until a stop arrives. The link between handler and server is one StopSender parked in
 * HandlerState: the handler takes it out and fires it, and the matching signal ends the blocking
 * run. The status handle returned by registration is passed down, so that "running" is reported
 * from the server's own start callback. Log files exist only after the configuration has loaded
 * and the data directory has been created, so earlier failures take a second route to standard
 * error.
 */
#include "vexa-server/src/process/service_run.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "vexa-core/src/log.hpp"
#include "vexa-server/src/process/config.hpp"
#include "vexa-server/src/process/data_dir.hpp"
#include "vexa-server/src/process/logging.hpp"

namespace vexa::server::process {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kFailurePrefix = "Windows 服务运行异常退出：";

// The failure line of the service main. Before the log files are set up it
// also goes to standard error, where the host's journal keeps it.
void log_failure(const core::Error& error, bool logging_ready) {
  // error.full() is used rather than the bare message, so that the line carries the causes as
  // well.
  const std::string line = kFailurePrefix + error.full();
  core::log::event(core::log::Level::kError, kPlatformTarget, "{}", line);
  if (!logging_ready) std::fprintf(stderr, "%s\n", line.c_str());
}

// The flag after the state is true for kRunning alone, so start-pending and stopped reports carry
// false. The outcome of the report is dropped on purpose: a failed status update does not end the
// run.
void report(service::StatusHandle& status, service::ServiceState state, std::uint32_t exit_code,
            std::chrono::milliseconds hint) {
  (void)status.report(service::StatusReport{state, state == service::ServiceState::kRunning, exit_code, hint});
}

fs::path effective_data_dir(const ServerConfig& cfg) {
  // An absolute path is taken as it is; a relative one is joined to base_dir, or to data_root()
  // when no base_dir is set. With base_dir "/srv/app" and data_dir "data" the result is
  // "/srv/app/data".
  if (cfg.data_dir.is_absolute()) return cfg.data_dir;
  return cfg.base_dir.value_or(process::data_root()) / cfg.data_dir;
}

// Steps after the handler is registered; `logging_ready` tells the caller
// whether the log files were set up before a failure.
core::Result<void> configure_and_run(const ServiceRunContext& context, std::shared_ptr<service::StatusHandle> status,
                                     net::ShutdownSignal stop, bool& logging_ready) {
  auto cfg = process::load_server_config(context.config);
  if (!cfg) return core::fail(cfg.error());
  process::trust_configured_keys(*cfg);
  // The resolved path replaces the configured one, so that folder creation, logging and the server
  // below all work on the same directory.
  cfg->data_dir = effective_data_dir(*cfg);
  std::error_code ec;
  // A directory that already exists is no error here; ec is set only when the path cannot be made
  // into a directory.
  fs::create_directories(cfg->data_dir, ec);
  if (ec) return core::fail(core::Error::from_system(ec));
  process::init_logging(cfg->data_dir, cfg->log_level, cfg->log_retention_days, false);
  // Set before the server runs, so that a later server failure goes to the log alone and is not
  // repeated on standard error.
  logging_ready = true;
  return run_server_service(
      ServerStart{
          cfg->data_dir, cfg->listen, "windows_service", {}, cfg->allowed_hosts, cfg->base_dir, context.service_name},
      std::move(status), std::move(stop));
}

}  // namespace

StopSender::StopSender() : trigger_(std::make_shared<net::ShutdownTrigger>()) {}

StopSender::~StopSender() {
  // A moved-from sender holds a null trigger, and this test keeps its destruction from firing the
  // stop. Only the object that currently owns the trigger can end the server by going away.
  if (trigger_) trigger_->fire();
}

// Needs a sender that has not been moved from, because the trigger is dereferenced without a test.
void StopSender::send() { trigger_->fire(); }

net::ShutdownSignal StopSender::receiver() const { return trigger_->signal(); }

service::ControlAnswer service_control_handler(service::ServiceControl control, HandlerState& state) {
  switch (control) {
    case service::ServiceControl::kStop:
    case service::ServiceControl::kShutdown: {
      core::log::info(kPlatformTarget, "收到 Windows SCM 停止/关机通知，正在优雅刷盘退出…");
      // The sender is swapped out under the lock and fired after the lock is released, so waking
      // the server never happens with the mutex held. A second stop, or a shutdown after a stop,
      // finds the optional empty, sends nothing and still answers kNoError.
      std::optional<StopSender> sender;
      {
        std::lock_guard lock(state.mutex);
        sender.swap(state.sender);
      }
      if (sender) sender->send();
      return service::ControlAnswer::kNoError;
    }
    case service::ServiceControl::kInterrogate: return service::ControlAnswer::kNoError;
    default: return service::ControlAnswer::kCallNotImplemented;
  }
}

core::Result<void> run_server_service(ServerStart start, std::shared_ptr<service::StatusHandle> status,
                                      net::ShutdownSignal stop) {
  // Overwrites whatever mode the caller put in, and the next line likewise replaces any on_started
  // callback. The callback holds its own share of the status handle, which therefore lives as long
  // as the callback does.
  start.mode = "windows_service";
  start.on_started = [status](const net::SocketAddr&) { report(*status, service::ServiceState::kRunning, 0, 0ms); };
  return run_server_blocking(start, std::move(stop));
}

void run_service_main(const std::optional<ServiceRunContext>& context, service::ServiceDispatcher& dispatcher) {
  // Without a context there is no service name to register, so the failure can only be logged; no
  // status is reported.
  if (!context) return log_failure(core::Error("缺少 Windows 服务运行上下文", core::ErrorKind::kInternal), false);
  auto state = std::make_shared<HandlerState>();
  StopSender sender;
  // The signal has to be taken before the sender is moved into the shared state, since the move
  // leaves the local sender without a trigger.
  const net::ShutdownSignal stop = sender.receiver();
  state->sender.emplace(std::move(sender));
  // The handler shares ownership of the state, so the state stays valid for as long as the
  // dispatcher keeps the handler.
  auto status = dispatcher.register_handler(context->service_name, [state](service::ServiceControl control) {
    return service_control_handler(control, *state);
  });
  if (!status) return log_failure(status.error(), false);

  // Reported before the configuration is read, with a hint of 10 seconds, because loading, folder
  // creation and server start all come before the running report.
  report(**status, service::ServiceState::kStartPending, 0, 10000ms);
  bool logging_ready = false;
  const auto result = configure_and_run(*context, *status, stop, logging_ready);
  report(**status, service::ServiceState::kStopped, result ? 0 : 1, 0ms);
  if (!result) log_failure(result.error(), logging_ready);
}

core::Result<int> run_service_dispatcher(const std::string& service_name, const std::optional<fs::path>& config,
                                         service::ServiceDispatcher& dispatcher) {
  // The callback refers to this local, so it may run only while this function is still active.
  // Passing it on wraps it in a filled optional, so the missing-context branch is not reached from
  // here.
  const ServiceRunContext context{service_name, config};
  auto code = dispatcher.run(service_name, [&context, &dispatcher](const std::vector<std::string>&) {
    run_service_main(context, dispatcher);
  });
  if (!code) {
    core::Error e("连接 Windows 服务调度器失败（`service run` 仅由 Windows SCM 启动调用）", core::ErrorKind::kInternal);
    return core::fail(e.caused_by(code.error()));
  }
  return code;
}

}  // namespace vexa::server::process
