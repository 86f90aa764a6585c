#pragma once

// An in-process service host for the tests: a service manager whose
// registrations live in a JSON state file, a dispatcher that runs the
// service main on a thread of its own, and a clock whose sleeps only move
// time forward.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "vexa-core/src/json_record.hpp"
#include "vexa-server/src/service/service.hpp"

namespace vexa::server::service::testing {

// One registered service as the state file keeps it.
struct FakeService {
  std::string display_name;
  std::string image_path;
  std::uint32_t start_type = 2;
  std::string description;
  std::uint64_t reset_period_s = 0;
  std::vector<std::uint64_t> restart_delays_ms;
  bool non_crash_failures = false;
  std::uint32_t state = 1;
  std::uint32_t pid = 0;
  std::uint32_t target = 1;            // the state a pending state moves to
  std::uint32_t pending_polls = 0;     // queries left before it gets there
  std::uint32_t polls_per_change = 1;  // queries a start or stop takes
  bool stuck = false;                  // a pending state never ends (time-outs)
  std::uint32_t restart_queued = 0;    // queries a restart job waits before it begins
  std::uint32_t restart_waits = 0;     // queries left before a queued restart begins
};

// The state file: the services by name, the operations refused with
// "Permission denied" ("connect", "connect_create", "open", "create",
// "change_config", "describe", "set_failure_actions", "query_status",
// "query_config", "stop", "start", "restart", "remove"), and every call made.
struct FakeHostState {
  std::map<std::string, FakeService> services;
  std::vector<std::string> refuse;
  std::vector<std::string> calls;
};

const core::json::RecordOf<FakeService>& json_record(std::type_identity<FakeService>);
const core::json::RecordOf<FakeHostState>& json_record(std::type_identity<FakeHostState>);

// The service manager over the state file; each call reads it, applies
// itself and writes it back, so several managers may share one file.
class InProcessServiceManager : public ServiceManager {
 public:
  explicit InProcessServiceManager(std::filesystem::path state_file);

  FakeHostState load() const;
  void save(const FakeHostState& state) const;

  core::Result<void> connect(ManagerAccess access) override;
  core::Result<void> open(const std::string& name) override;
  core::Result<void> create(const ServiceSpec& spec) override;
  core::Result<void> change_config(const ServiceSpec& spec) override;
  core::Result<void> describe(const std::string& name, const std::string& description) override;
  core::Result<void> set_failure_actions(const std::string& name, const FailureActions& actions) override;
  core::Result<ServiceStatus> query_status(const std::string& name) override;
  core::Result<ServiceConfigInfo> query_config(const std::string& name) override;
  core::Result<void> stop(const std::string& name) override;
  core::Result<void> start(const std::string& name) override;
  core::Result<void> restart(const std::string& name) override;
  core::Result<void> remove(const std::string& name) override;

 private:
  template <typename F>
  auto apply(const char* op, const std::string& name, F&& f) -> decltype(f(std::declval<FakeService&>()));

  std::filesystem::path file_;
};

// A clock that only moves when slept on.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  std::vector<std::chrono::milliseconds> sleeps;
  WaitClock clock() {
    return WaitClock{[this] { return now; },
                     [this](std::chrono::milliseconds d) {
                       sleeps.push_back(d);
                       now += d;
                     }};
  }
};

// The dispatcher: run() starts the service main on a thread and waits for
// it; control() plays the host sending a request.
class InProcessDispatcher : public ServiceDispatcher {
 public:
  bool hosted = true;  // false: run() is refused, as in a console
  bool refuse_registration = false;

  core::Result<int> run(const std::string& name, ServiceMain service_main) override;
  core::Result<std::shared_ptr<StatusHandle>> register_handler(const std::string& name,
                                                               ControlHandler handler) override;

  // Sends `control` to the registered handler (which must exist).
  ControlAnswer control(ServiceControl control);
  // Waits until a report of `state` was made; false after `limit`.
  bool wait_for(ServiceState state, std::chrono::milliseconds limit);
  std::vector<StatusReport> reports() const;
  std::string registered_name() const;

  void record(const StatusReport& r);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  ControlHandler handler_;             // guarded by mutex_
  std::string name_;                   // guarded by mutex_
  std::vector<StatusReport> reports_;  // guarded by mutex_
};

}  // namespace vexa::server::service::testing
