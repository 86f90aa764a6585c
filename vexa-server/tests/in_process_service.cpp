/*
 * Imitates a service manager and a service dispatcher for tests, without touching the system's
 * services. The manager keeps nothing but a file path: its operations load the JSON state, log the
 * call, refuse it if the state says so, apply the change and save, so managers on the same file
 * see one another's effects. Starts, stops and restarts move forward through query_status() calls
 * rather than through time, which makes them repeatable. The dispatcher is separate and works in
 * memory: it runs the service's main function on a thread, keeps its control handler and collects
 * its status reports under a mutex.
 */
#include "vexa-server/tests/in_process_service.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/write_atomic.hpp"

namespace vexa::server::service::testing {

namespace fs = std::filesystem;
namespace j = core::json;

// Progress such as `target`, `pending_polls` and `restart_waits` is stored as well, because the
// next call starts from the file alone. A field missing here would be lost between two calls.
const j::RecordOf<FakeService>& json_record(std::type_identity<FakeService>) {
  using S = FakeService;
  static const auto r = j::Record::of<S>("FakeService", {
                                                            j::field<&S::display_name>("display_name"),
                                                            j::field<&S::image_path>("image_path"),
                                                            j::field<&S::start_type>("start_type"),
                                                            j::field<&S::description>("description"),
                                                            j::field<&S::reset_period_s>("reset_period_s"),
                                                            j::field<&S::restart_delays_ms>("restart_delays_ms"),
                                                            j::field<&S::non_crash_failures>("non_crash_failures"),
                                                            j::field<&S::state>("state"),
                                                            j::field<&S::pid>("pid"),
                                                            j::field<&S::target>("target"),
                                                            j::field<&S::pending_polls>("pending_polls"),
                                                            j::field<&S::polls_per_change>("polls_per_change"),
                                                            j::field<&S::stuck>("stuck"),
                                                            j::field<&S::restart_queued>("restart_queued"),
                                                            j::field<&S::restart_waits>("restart_waits"),
                                                        });
  return r;
}

// `refuse` holds the operation names that must fail, and `calls` logs the operations in order.
// Both live in the file, so a test can set or read them without the manager object.
const j::RecordOf<FakeHostState>& json_record(std::type_identity<FakeHostState>) {
  using H = FakeHostState;
  static const auto r = j::Record::of<H>("FakeHostState", {
                                                              j::field<&H::services>("services"),
                                                              j::field<&H::refuse>("refuse"),
                                                              j::field<&H::calls>("calls"),
                                                          });
  return r;
}

namespace {

constexpr std::uint32_t kStopped = 1, kStartPending = 2, kStopPending = 3, kRunning = 4;

// The state file needs no durability: skipping the syncs keeps the many
// small saves of a test fast.
class UnsyncedOps : public core::AtomicFileOps {
 public:
  int sync(int) override { return 0; }
  void sync_dir(const fs::path&) override {}
};

core::Error refused() { return core::Error::from_errno(EACCES); }

// Compares whole names, so an entry "connect_create" does not refuse a plain "connect".
bool refuses(const FakeHostState& s, std::string_view op) {
  return std::find(s.refuse.begin(), s.refuse.end(), op) != s.refuse.end();
}

// A start or stop: the pending state, then `target` after the service's
// number of queries.
void begin_change(FakeService& s, std::uint32_t pending, std::uint32_t target) {
  s.state = pending;
  s.target = target;
  s.pending_polls = s.polls_per_change;
  // With no polls configured the change is complete at once. A stuck service keeps its pending
  // state even then.
  if (s.pending_polls == 0 && !s.stuck) s.state = target;
}

// Another process of the service, running once the change has passed.
void begin_restart(FakeService& s) {
  // A new number lets callers tell the new process from the old one: the first is 4242, the next
  // 4243.
  s.pid = s.pid == 0 ? 4242 : s.pid + 1;
  begin_change(s, kStartPending, kRunning);
}

}  // namespace

InProcessServiceManager::InProcessServiceManager(fs::path state_file) : file_(std::move(state_file)) {
  // An existing file is kept, so a second manager on the same path carries on from the stored
  // state.
  if (!fs::exists(file_)) save(FakeHostState{});
}

// An unreadable or invalid file throws instead of giving an error result, which keeps a broken
// test setup apart from a simulated failure.
FakeHostState InProcessServiceManager::load() const {
  auto text = core::read_file(file_);
  if (!text) throw std::runtime_error("state file unreadable");
  auto state = j::read_text<FakeHostState>(*text);
  if (!state) throw std::runtime_error("state file invalid: " + state.error().message);
  return *state;
}

void InProcessServiceManager::save(const FakeHostState& state) const {
  static UnsyncedOps ops;
  if (!core::write_atomic(file_, j::to_file_text(state), true, ops)) throw std::runtime_error("state file not written");
}

// Frame for the operations on an existing service: `f` changes the loaded copy, which is then
// written back. A refusal is checked before the lookup, so a refused call on an unknown name gives
// EACCES, not ENOENT.
template <typename F>
auto InProcessServiceManager::apply(const char* op, const std::string& name, F&& f)
    -> decltype(f(std::declval<FakeService&>())) {
  FakeHostState state = load();
  state.calls.push_back(std::string(op) + " " + name);
  // Saved before the checks, so refused calls and calls on unknown services are in the log too.
  save(state);
  if (refuses(state, op)) return core::fail(refused());
  auto it = state.services.find(name);
  if (it == state.services.end()) return core::fail(core::Error::from_errno(ENOENT));
  auto result = f(it->second);
  // Saves even when `f` returned an error, so `f` should change the service only after its own
  // checks.
  save(state);
  return result;
}

core::Result<void> InProcessServiceManager::connect(ManagerAccess access) {
  FakeHostState state = load();
  state.calls.push_back(access == ManagerAccess::kCreate ? "connect_create" : "connect");
  save(state);
  // Access for creating is refused by either entry. With only "connect_create" listed, a plain
  // connect still succeeds, like a user who may query services but not install them.
  if (refuses(state, "connect") || (access == ManagerAccess::kCreate && refuses(state, "connect_create"))) {
    return core::fail(refused());
  }
  return {};
}

core::Result<void> InProcessServiceManager::open(const std::string& name) {
  return apply("open", name, [](FakeService&) -> core::Result<void> { return {}; });
}

// Cannot go through apply(), which fails when the service does not exist yet. A name already taken
// gives EEXIST and leaves the stored service unchanged.
core::Result<void> InProcessServiceManager::create(const ServiceSpec& spec) {
  FakeHostState state = load();
  state.calls.push_back("create " + spec.name);
  save(state);
  if (refuses(state, "create")) return core::fail(refused());
  if (state.services.contains(spec.name)) return core::fail(core::Error::from_errno(EEXIST));
  FakeService s;
  s.display_name = spec.display_name;
  s.image_path = spec.image_path;
  state.services[spec.name] = s;
  save(state);
  return {};
}

core::Result<void> InProcessServiceManager::change_config(const ServiceSpec& spec) {
  return apply("change_config", spec.name, [&](FakeService& s) -> core::Result<void> {
    s.display_name = spec.display_name;
    s.image_path = spec.image_path;
    // create() leaves the start type at its default, while this overwrites whatever was stored.
    s.start_type = 2;
    return {};
  });
}

core::Result<void> InProcessServiceManager::describe(const std::string& name, const std::string& description) {
  return apply("describe", name, [&](FakeService& s) -> core::Result<void> {
    s.description = description;
    return {};
  });
}

core::Result<void> InProcessServiceManager::set_failure_actions(const std::string& name, const FailureActions& a) {
  return apply("set_failure_actions", name, [&](FakeService& s) -> core::Result<void> {
    s.reset_period_s = static_cast<std::uint64_t>(a.reset_period.count());
    // A second call replaces the earlier delays instead of adding to them.
    s.restart_delays_ms.clear();
    for (auto d : a.restart_delays) s.restart_delays_ms.push_back(static_cast<std::uint64_t>(d.count()));
    s.non_crash_failures = a.non_crash_failures;
    return {};
  });
}

// Each query also moves a pending change one step forward, so callers have to poll to see it
// complete.
core::Result<ServiceStatus> InProcessServiceManager::query_status(const std::string& name) {
  return apply("query_status", name, [](FakeService& s) -> core::Result<ServiceStatus> {
    // Taken before the step below, so a query reports the state it found. The pid is 0 unless the
    // service is running.
    const ServiceStatus answer{s.state, s.state == kRunning ? s.pid : 0};
    // A queued restart job: the old process answers until the host takes it up.
    if (s.restart_waits > 0) {
      // With restart_waits at 2, the first two queries still answer with the old process. The
      // second one begins the restart, so the third is the first to show it.
      if (--s.restart_waits == 0) begin_restart(s);
      return answer;
    }
    // With polls_per_change at 2, two queries answer with the pending state. The second brings the
    // count to 0 and sets the target, which the third query reports.
    if ((s.state == kStartPending || s.state == kStopPending) && !s.stuck) {
      if (s.pending_polls > 0) --s.pending_polls;
      if (s.pending_polls == 0) s.state = s.target;
    }
    return answer;
  });
}

core::Result<ServiceConfigInfo> InProcessServiceManager::query_config(const std::string& name) {
  return apply("query_config", name, [](FakeService& s) -> core::Result<ServiceConfigInfo> {
    return ServiceConfigInfo{s.display_name, s.start_type, s.image_path};
  });
}

core::Result<void> InProcessServiceManager::stop(const std::string& name) {
  return apply("stop", name, [](FakeService& s) -> core::Result<void> {
    // Only a stopped service is turned down; one that is still starting can be stopped. The pid is
    // kept in the state, though queries hide it.
    if (s.state == kStopped) return core::fail("the service has not been started", core::ErrorKind::kInternal);
    begin_change(s, kStopPending, kStopped);
    return {};
  });
}

core::Result<void> InProcessServiceManager::start(const std::string& name) {
  return apply("start", name, [](FakeService& s) -> core::Result<void> {
    if (s.state == kRunning)
      return core::fail("an instance of the service is already running", core::ErrorKind::kInternal);
    // A start after a stop keeps the earlier pid. Only a restart moves on to a new one.
    if (s.pid == 0) s.pid = 4242;
    begin_change(s, kStartPending, kRunning);
    return {};
  });
}

core::Result<void> InProcessServiceManager::restart(const std::string& name) {
  return apply("restart", name, [](FakeService& s) -> core::Result<void> {
    // A queue length of 0 restarts at once. Otherwise query_status() counts the waits down and
    // begins the restart. The current state is not checked, so a stopped service is brought up as
    // well.
    s.restart_waits = s.restart_queued;
    if (s.restart_waits == 0) begin_restart(s);
    return {};
  });
}

// Follows the steps of apply() by hand, because the entry itself has to be erased. The service
// need not be stopped first.
core::Result<void> InProcessServiceManager::remove(const std::string& name) {
  FakeHostState state = load();
  state.calls.push_back("remove " + name);
  save(state);
  if (refuses(state, "remove")) return core::fail(refused());
  if (state.services.erase(name) == 0) return core::fail(core::Error::from_errno(ENOENT));
  save(state);
  return {};
}

namespace {

// Passes reports on to the dispatcher and always succeeds. It holds a plain reference, so the
// dispatcher must outlive the handle.
class RecordingStatus : public StatusHandle {
 public:
  explicit RecordingStatus(InProcessDispatcher& owner) : owner_(owner) {}
  core::Result<void> report(const StatusReport& status) override {
    owner_.record(status);
    return {};
  }

 private:
  InProcessDispatcher& owner_;
};

}  // namespace

core::Result<int> InProcessDispatcher::run(const std::string& name, ServiceMain service_main) {
  if (!hosted) return core::fail("the process was not started as a service", core::ErrorKind::kInternal);
  // The service's main function gets its own thread, and the join makes run() return only once it
  // has ended. That also keeps the captured references valid.
  std::thread main_thread([&] { service_main({name, "--ignored-start-parameter"}); });
  main_thread.join();
  return 0;
}

core::Result<std::shared_ptr<StatusHandle>> InProcessDispatcher::register_handler(const std::string& name,
                                                                                  ControlHandler handler) {
  // A refusal leaves the name and handler of an earlier registration in place.
  if (refuse_registration) return core::fail(core::Error::from_errno(EACCES));
  std::lock_guard lock(mutex_);
  name_ = name;
  handler_ = std::move(handler);
  return std::make_shared<RecordingStatus>(*this);
}

ControlAnswer InProcessDispatcher::control(ServiceControl control) {
  ControlHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the call happens without the lock: a handler that reports a status reaches
    // record(), which takes the same mutex. A handler must have been registered before.
    handler = handler_;
  }
  return handler(control);
}

void InProcessDispatcher::record(const StatusReport& r) {
  std::lock_guard lock(mutex_);
  reports_.push_back(r);
  changed_.notify_all();
}

bool InProcessDispatcher::wait_for(ServiceState state, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Looks through all reports so far, not just the latest. After running and then stopped, waiting
  // for running still succeeds at once.
  return changed_.wait_for(lock, limit, [&] {
    return std::any_of(reports_.begin(), reports_.end(), [&](const StatusReport& r) { return r.state == state; });
  });
}

std::vector<StatusReport> InProcessDispatcher::reports() const {
  // Returns a copy made under the lock, so a test can inspect it while the service goes on
  // reporting.
  std::lock_guard lock(mutex_);
  return reports_;
}

std::string InProcessDispatcher::registered_name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

}  // namespace vexa::server::service::testing
