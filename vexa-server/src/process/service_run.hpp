#pragma once

// The service run: what the registered command line `service run` does once
// the host has started the process as a service.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-server/src/net/shutdown.hpp"
#include "vexa-server/src/process/server_run.hpp"
#include "vexa-server/src/service/platform.hpp"

namespace vexa::server::process {

inline constexpr const char* kPlatformTarget = "orvanta::win_service::platform";

// The service this process runs as: the `--service-name` of `service run`
// and the global `--config`. The self-update restarts the service by this
// name.
struct ServiceRunContext {
  std::string service_name = "Orvanta";
  std::optional<std::filesystem::path> config;
};

// The sending end of the one-shot stop channel. Sending (or destroying the
// sender without sending) completes the receiving signal once.
class StopSender {
 public:
  StopSender();
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&&) noexcept = default;
  ~StopSender();
  void send();
  // The receiving end: completes when the message arrives or the sender is gone.
  net::ShutdownSignal receiver() const;

 private:
  std::shared_ptr<net::ShutdownTrigger> trigger_;
};

// The state shared between the request handler and the service main.
struct HandlerState {
  std::mutex mutex;
  std::optional<StopSender> sender;  // guarded by mutex; taken out on the first stop
};

// The request handler: stop and shutdown log "收到 Windows SCM 停止/关机通知，
// 正在优雅刷盘退出…" and send the stop message once; interrogate is answered;
// anything else is not implemented.
service::ControlAnswer service_control_handler(service::ServiceControl control, HandlerState& state);

// The server in service mode: run_server_blocking with the mode
// "windows_service", reporting running through `status` once the server is
// announced, until `stop` completes.
core::Result<void> run_server_service(ServerStart start, std::shared_ptr<service::StatusHandle> status,
                                      net::ShutdownSignal stop);

// The service main with an explicit context: registers the handler, reports
// start pending, loads the configuration, sets up logging and runs the
// server; reports stopped with exit code 1 after any failure once the
// handler is registered, 0 after a clean stop. Failures are logged at error
// level with the prefix "Windows 服务运行异常退出：".
void run_service_main(const std::optional<ServiceRunContext>& context, service::ServiceDispatcher& dispatcher);

// The action of `service run`: runs the service main with that context under
// the dispatcher. Returns the process exit code. Error: "连接 Windows
// 服务调度器失败（`service run` 仅由 Windows SCM 启动调用）" with the cause.
core::Result<int> run_service_dispatcher(const std::string& service_name,
                                         const std::optional<std::filesystem::path>& config,
                                         service::ServiceDispatcher& dispatcher);

}  // namespace vexa::server::process
