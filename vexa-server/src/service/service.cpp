#include "vexa-server/src/service/service.hpp"

#include <ostream>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"

namespace vexa::server::service {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kPollInterval = 350ms;
constexpr auto kStateTimeout = 20s;

// A status query whose state value is checked.
core::Result<std::pair<ServiceState, std::uint32_t>> query_checked(ServiceManager& manager, const std::string& name) {
  auto status = manager.query_status(name);
  if (!status) return core::fail(status.error());
  const auto state = service_state_from(status->state);
  if (!state) return core::fail(fmt::format("服务状态值无效：{}", status->state), core::ErrorKind::kInternal);
  return std::pair{*state, status->pid};
}

// Opens the manager and then the service; the error of a service that does
// not open is "找不到 Windows 服务：{}".
core::Result<std::pair<ServiceState, std::uint32_t>> open_and_query_status(ServiceManager& manager,
                                                                           const std::string& name) {
  if (auto m = open_service_manager(manager, ManagerAccess::kConnect); !m) return core::fail(m.error());
  if (auto s = manager.open(name); !s)
    return core::fail(s.error().context(fmt::format("找不到 Windows 服务：{}", name)));
  return query_checked(manager, name);
}

core::Result<ServiceState> open_and_query(ServiceManager& manager, const std::string& name) {
  auto status = open_and_query_status(manager, name);
  if (!status) return core::fail(status.error());
  return status->first;
}

// Waits for `target`, reached by a process other than `old_pid` (0: any),
// so that the old process still running before the host took up a restart
// job does not count.
core::Result<void> wait_for_state(ServiceManager& manager, const std::string& name, ServiceState target,
                                  std::uint32_t old_pid, std::chrono::seconds timeout, const WaitClock& clock) {
  const auto deadline = clock.now() + timeout;
  for (;;) {
    auto status = query_checked(manager, name);
    if (!status) return core::fail(status.error());
    const auto [state, pid] = *status;
    if (state == target && (old_pid == 0 || pid != old_pid)) return {};
    if (clock.now() >= deadline) {
      return core::fail(fmt::format("等待服务进入 {} 状态超时（当前 {}）", state_name(target), state_name(state)),
                        core::ErrorKind::kInternal);
    }
    clock.sleep(kPollInterval);
  }
}

}  // namespace

WaitClock WaitClock::steady() {
  return WaitClock{[] { return std::chrono::steady_clock::now(); },
                   [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

FailureActions service_failure_actions() { return FailureActions{86400s, {5000ms, 5000ms, 15000ms}, true}; }

std::string quote_argument(std::string_view part) {
  if (!part.empty() && part.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(part);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : part) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote gets one more.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string quote_command_line(const fs::path& program, const std::vector<std::string>& args) {
  std::string line = quote_argument(core::display_path(program));
  for (const auto& a : args) {
    line += ' ';
    line += quote_argument(a);
  }
  return line;
}

core::Result<void> open_service_manager(ServiceManager& manager, ManagerAccess access) {
  if (auto c = manager.connect(access); !c) {
    return core::fail(c.error().context("打开 Windows 服务管理器失败（请使用「以管理员身份运行」执行）"));
  }
  return {};
}

core::Result<void> wait_for_service_state(ServiceManager& manager, const std::string& name, ServiceState target,
                                          std::chrono::seconds timeout, const WaitClock& clock) {
  return wait_for_state(manager, name, target, 0, timeout, clock);
}

core::Result<void> stop_service(const std::string& name, ServiceHost& host) {
  auto state = open_and_query(host.manager, name);
  if (!state) return core::fail(state.error());
  if (*state == ServiceState::kStopped) {
    host.out << fmt::format("服务 {} 已停止。\n", name);
    return {};
  }
  if (auto s = host.manager.stop(name); !s) return core::fail(s.error().context("发送停止指令失败"));
  if (auto w = wait_for_service_state(host.manager, name, ServiceState::kStopped, kStateTimeout, host.clock); !w) {
    return w;
  }
  host.out << fmt::format("服务 {} 已优雅停止。\n", name);
  return {};
}

core::Result<void> start_service(const std::string& name, ServiceHost& host) {
  auto state = open_and_query(host.manager, name);
  if (!state) return core::fail(state.error());
  if (*state == ServiceState::kRunning) {
    host.out << fmt::format("服务 {} 已在运行中。\n", name);
    return {};
  }
  if (auto s = host.manager.start(name); !s) return core::fail(s.error().context("启动服务失败"));
  if (auto w = wait_for_service_state(host.manager, name, ServiceState::kRunning, kStateTimeout, host.clock); !w) {
    return w;
  }
  host.out << fmt::format("服务 {} 已启动。\n", name);
  return {};
}

core::Result<void> restart_service(const std::string& name, ServiceHost& host) {
  auto before = open_and_query_status(host.manager, name);
  if (!before) return core::fail(before.error());
  // One job of the host stops and starts the service: a restart asked from
  // inside the service (the self-update's) is not cut off between the two.
  if (auto r = host.manager.restart(name); !r) return core::fail(r.error().context("发送重启指令失败"));
  const std::uint32_t old_pid = before->first == ServiceState::kStopped ? 0 : before->second;
  if (auto w = wait_for_state(host.manager, name, ServiceState::kRunning, old_pid, kStateTimeout, host.clock); !w) {
    return w;
  }
  if (before->first == ServiceState::kStopped) host.out << fmt::format("服务 {} 已停止。\n", name);
  else host.out << fmt::format("服务 {} 已优雅停止。\n", name);
  host.out << fmt::format("服务 {} 已启动。\n", name);
  return {};
}

core::Result<void> uninstall_service(const std::string& name, ServiceHost& host) {
  auto state = open_and_query(host.manager, name);
  if (!state) return core::fail(state.error());
  if (*state != ServiceState::kStopped) {
    host.out << fmt::format("正在优雅停止服务 {}…\n", name);
    (void)host.manager.stop(name);  // a service already stopping refuses it; the wait decides
    if (auto w = wait_for_service_state(host.manager, name, ServiceState::kStopped, kStateTimeout, host.clock); !w) {
      return w;
    }
  }
  if (auto r = host.manager.remove(name); !r) return core::fail(r.error().context("卸载 Windows 服务失败"));
  host.out << fmt::format("已卸载 Windows 服务：{}（数据目录 data/ 已保留未删）。\n", name);
  return {};
}

core::Result<void> show_service_status(const std::string& name, ServiceHost& host) {
  if (auto m = open_service_manager(host.manager, ManagerAccess::kConnect); !m) return m;
  if (auto s = host.manager.open(name); !s) {
    return core::fail(s.error().context(fmt::format("未安装 Windows 服务：{}", name)));
  }
  auto status = query_checked(host.manager, name);
  if (!status) return core::fail(status.error());
  const auto [state, pid] = *status;
  auto info = host.manager.query_config(name);
  if (!info) return core::fail(info.error());
  host.out << fmt::format("服务名称：{}\n", name) << fmt::format("显示名称：{}\n", info->display_name)
           << fmt::format("运行状态：{}\n", state_name(state))
           << fmt::format("启动类型：{}\n", start_type_name(info->start_type));
  if (state == ServiceState::kRunning) host.out << fmt::format("进程 PID：{}\n", pid);
  host.out << fmt::format("启动路径：{}\n", info->image_path);
  return {};
}

core::Result<fs::path> current_program_path() {
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return core::fail(core::Error::from_system(ec).context("获取当前可执行文件路径失败"));
  return program;
}

}  // namespace vexa::server::service
