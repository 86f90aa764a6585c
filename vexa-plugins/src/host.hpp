#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "vexa-collect/src/driver_host.hpp"
#include "vexa-collect/src/lock_order.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-core/src/lock_rank.hpp"
#include "vexa-plugins/src/api_base.hpp"
#include "vexa-plugins/src/installed.hpp"
#include "vexa-plugins/src/log_sink.hpp"
#include "vexa-plugins/src/manifest.hpp"
#include "vexa-plugins/src/session.hpp"
#include "vexa-plugins/src/settings.hpp"
#include "vexa-plugins/src/settings_watch.hpp"
#include "vexa-plugins/src/spawn.hpp"
#include "vexa-plugins/src/store_paths.hpp"

// The plug-in host: the one table of the installed plug-ins, each with the
// live state of its program and of its background service, and the acts of
// switching a plug-in on or off and stopping its processes. The supervisor
// (supervisor.hpp) starts and restarts the programs.
//
// Locks, in the only order in which they nest: per plug-in the coroutine
// lock `session_lock()` is the only one held across a wait; `status` may be
// taken while it is held, never the other way; `service` may be held while
// `service_status` is taken, never the other way; a view takes
// `service_status` inside `status`; the table lock is held for the lookup
// alone. The blocking ones carry ranks (HostLockRank) that debug builds
// check.
namespace vexa::plugins::host {

// The ranks of the host's blocking locks, above the runtime's: a plug-in's
// background service slot, its program status, its service status, the
// program it is starting, and the plug-in table, which is taken with
// nothing else held after it.
enum class HostLockRank : std::uint8_t {
  kService = collect::kRanksAboveRuntime,
  kStatus,
  kServiceStatus,
  kStarting,
  kTable,
};

using SteadyTime = std::chrono::steady_clock::time_point;

// A plug-in's state as views and answers show it.
enum class PluginState : std::uint8_t {
  kDeclarative,  // no run command: no program is ever started
  kDisabled,     // never stored: views show it for a plug-in switched off
  kStopped,      // not started since loading or switching on
  kRunning,      // started, and its handshake succeeded
  kRestarting,   // the last start or run failed, fewer than 3 times in a row
  kFaulted,      // 3 or more failures in a row; retries go on
  kBroken,       // the manifest did not load: never started
};

// "declarative", "disabled", "stopped", "running", "restarting", "faulted", "broken".
std::string_view state_word(PluginState state);

// The program's status (fields in this order).
struct ProcessStatus {
  std::vector<core::json::Value> tools;   // as the program reported them and reconciliation kept them
  std::vector<std::string> warnings;      // the notes of the last reconciliation
  std::optional<std::string> last_error;  // of the last failure; a later start keeps it
  std::optional<std::uint32_t> pid;
  std::optional<SteadyTime> retry_at;  // no start before it
  std::optional<SteadyTime> started_at;
  std::uint32_t restarts = 0;  // runs that ended; wraps
  std::uint32_t failures = 0;  // failed starts and ended runs in a row; wraps
  PluginState state = PluginState::kStopped;
};

// The background service's status (fields in this order).
struct ServiceStatus {
  std::optional<std::string> last_error;
  std::optional<std::uint32_t> pid;
  std::optional<SteadyTime> retry_at;
  std::optional<SteadyTime> started_at;
  std::uint32_t failures = 0;  // in a row
  std::uint32_t restarts = 0;  // exits
};

// A tool whose last calls ran past their limit: it is not sent to the
// program again before `until`.
struct HungTool {
  SteadyTime until;
  std::uint32_t timeouts = 0;  // calls in a row that ran past their limit
};

// One installed plug-in folder and the live state of its processes. Shared;
// replaced as a whole when its folder changes. Thread-safe.
class PluginEntry {
 public:
  // A fresh entry of a scanned folder: "broken" with a load error,
  // "declarative" without run, else "stopped"; no session, no service. Its
  // lines go to `log`; its session lock wakes waiters on `io`.
  PluginEntry(store::InstalledDir folder, LogSink log, asio::any_io_executor io);

  // constant after construction
  const std::string& id() const { return id_; }
  const std::filesystem::path& dir() const { return dir_; }
  // Absent exactly when load_error() is present.
  const std::optional<manifest::Manifest>& manifest() const { return manifest_; }
  const std::optional<std::string>& load_error() const { return load_error_; }
  // Whether the manifest names a program to run.
  bool has_run() const { return manifest_ && manifest_->run; }
  // Whether the supervisor keeps a background service: a converted manifest
  // with a service that starts by itself.
  bool manages_service() const;
  // Where the host's lines about this plug-in go ("[本体] ...").
  const LogSink& log() const { return log_; }

  // Held across waits by whoever talks to, starts or stops the program; one
  // request at a time per plug-in. First come, first served.
  core::AsyncMutex& session_lock() { return session_lock_; }
  // The running program; only while holding a guard of session_lock().
  std::optional<PluginSession>& session(const core::AsyncMutex::Guard& held);
  // The tools whose calls ran past their limit, by hold_key() (tool_calls.hpp);
  // only while holding a guard of session_lock(). They outlive the program.
  std::map<std::string, HungTool, std::less<>>& hung_tools(const core::AsyncMutex::Guard& held);

  core::Guarded<ProcessStatus, HostLockRank::kStatus>& status() { return status_; }
  const core::Guarded<ProcessStatus, HostLockRank::kStatus>& status() const { return status_; }
  // The running background service, if any.
  core::Guarded<std::optional<ServiceProgram>, HostLockRank::kService>& service() { return service_; }
  core::Guarded<ServiceStatus, HostLockRank::kServiceStatus>& service_status() { return service_status_; }
  const core::Guarded<ServiceStatus, HostLockRank::kServiceStatus>& service_status() const { return service_status_; }

  // The process group of a program whose start is in progress (none when
  // no start is), so that a closing host can end it without waiting for
  // its handshake. The starter notes it while it holds the unreaped child.
  void note_starting(std::optional<int> pid);
  // Kills the noted process group, if any.
  void kill_starting();

 private:
  std::string id_;
  std::filesystem::path dir_;
  std::optional<manifest::Manifest> manifest_;
  std::optional<std::string> load_error_;
  LogSink log_;

  core::AsyncMutex session_lock_;
  std::optional<PluginSession> session_;                     // guarded by session_lock_
  std::map<std::string, HungTool, std::less<>> hung_tools_;  // guarded by session_lock_
  core::Guarded<ProcessStatus, HostLockRank::kStatus> status_;
  core::Guarded<std::optional<ServiceProgram>, HostLockRank::kService> service_;
  core::Guarded<ServiceStatus, HostLockRank::kServiceStatus> service_status_;
  core::Guarded<std::optional<int>, HostLockRank::kStarting> starting_;
};

// How long a started program has for its handshake (initialize and every
// tools/list page).
inline constexpr std::chrono::seconds kHandshakeLimit{10};
// How long a stop waits: for a service after its input closed, then after
// it was killed; for a program after it was killed.
inline constexpr std::chrono::seconds kServiceEndWait{3};
inline constexpr std::chrono::seconds kServiceKillWait{2};
inline constexpr std::chrono::seconds kProgramEndWait{3};

// What the host runs on besides its folders.
struct HostContext {
  core::BlockingPool blocking;               // the host's file work and program starts; lives as long as the server
  asio::any_io_executor io;                  // the programs' pipes and the host's tasks
  BoundAddressSource server_addr = nullptr;  // the server's bound address, read when a program starts
  // The monotonic clock of retries and run times.
  std::function<SteadyTime()> clock = [] { return std::chrono::steady_clock::now(); };
  std::chrono::milliseconds handshake_limit = kHandshakeLimit;
};

// The server's one plug-in host. Shared; lives as long as the server.
// Thread-safe. It is the runtime's driver seam (collect::PluginHost): the
// driver plug-ins are the enabled ones whose manifest declares
// `provides.driver`, whatever their program's state (drivers.cpp).
class PluginHost : public collect::PluginHost, public std::enable_shared_from_this<PluginHost> {
 public:
  // Use new_host().
  PluginHost(const std::filesystem::path& data_dir, std::string app_version, HostContext context);
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // constant after construction
  const store::PluginPaths& paths() const { return paths_; }
  const std::string& app_version() const { return app_version_; }
  const core::BlockingPool& blocking() const { return context_.blocking; }
  const BoundAddressSource& server_addr() const { return context_.server_addr; }
  const asio::any_io_executor& io() const { return context_.io; }
  SteadyTime now() const { return context_.clock(); }
  std::chrono::milliseconds handshake_limit() const { return context_.handshake_limit; }
  // "http://<host>:<port>/api" of the server's bound address; none while unknown.
  std::optional<std::string> api_base() const;

  // Held by the plan executor around stopping a plug-in and changing its
  // files, so that two plans never change plug-in folders at once.
  core::AsyncMutex& ops_lock() { return ops_lock_; }
  // The process-wide lock of `.settings.json` (store::settings_lock()),
  // which store::update_settings() takes: hold it only around a load and
  // save of one's own, never around update_settings().
  static std::mutex& settings_lock() { return store::settings_lock(); }

  // The entry of exactly `id`, or none.
  std::shared_ptr<PluginEntry> find_plugin(std::string_view id) const;
  bool is_installed(std::string_view id) const { return find_plugin(id) != nullptr; }
  // The table now, in byte order of the ids; later changes leave it alone.
  std::vector<std::shared_ptr<PluginEntry>> entries() const;

  // Reads `id`'s folder again after it was installed, upgraded, rolled back
  // or uninstalled: a fresh entry in its place, or none when the folder is
  // gone. The old entry's processes are not stopped here (stop first).
  // Blocks on the file system.
  void reload_installed(std::string_view id);

  // The person's setting of `id` (the default, enabled, when it has none),
  // read from the file now. Blocks on the file system.
  store::PluginSetting plugin_setting(std::string_view id) const;

  // A count that moves on whenever a plug-in's reported tools or the table
  // change (a reconciliation, a reload), so that lists derived from them can
  // be kept until it does. Any thread.
  std::uint64_t tools_generation() const { return tools_generation_.load(); }
  void note_tools_changed() { tools_generation_.fetch_add(1); }

  // The driver of the enabled plug-in `plugin_id`, or none. Both read
  // `.settings.json` (unreadable: every plug-in enabled) and block on the
  // file system. Never fail.
  std::optional<collect::DriverHandle> driver_plugin(std::string_view plugin_id) const override;
  // Every driver plug-in, in id order.
  std::vector<collect::DriverHandle> driver_protocols() const override;
  // driver_plugin() over current_settings(): on the I/O thread while the
  // settings file is unchanged since the last read. An unreadable file is
  // left to driver_plugin() on `blocking`, which warns of it.
  asio::awaitable<std::optional<collect::DriverHandle>> find_driver(std::string plugin_id,
                                                                    core::BlockingPool blocking) const override;
  // call_tool() (tool_calls.hpp) with `timeout` as its limit; the host must
  // be owned by a shared_ptr (new_host()).
  asio::awaitable<core::Result<core::json::Value>> call_tool(std::string plugin_id, std::string tool,
                                                             core::json::Value arguments,
                                                             std::chrono::milliseconds timeout) override;
  // call_tool_text() (tool_calls.hpp), its result taken over as it is.
  asio::awaitable<core::Result<collect::ToolResultText>> call_tool_text(std::string plugin_id, std::string tool,
                                                                        std::shared_ptr<const std::string> arguments,
                                                                        std::chrono::milliseconds timeout) override;

  // `.settings.json` as read_settings() gives it: read on the blocking pool,
  // or, while the folder's watch tells that the file has not changed since
  // the last such read, that read's answer without touching the file system.
  asio::awaitable<core::Result<store::Settings>> current_settings() const;
  // current_settings() without copying it: the read itself, shared with
  // every caller until the file changes.
  using SharedSettings = std::shared_ptr<const core::Result<store::Settings>>;
  asio::awaitable<SharedSettings> shared_settings() const;

  // Records whether the supervisor's pass could not read `.settings.json`
  // and returns what the pass before it recorded (false at first). Any thread.
  bool note_settings_unreadable(bool unreadable) { return settings_unreadable_.exchange(unreadable); }

  // Whether the supervisor's pass at `now` should sweep the uploads
  // (store::sweep_uploads()): once every store::kUploadSweepPeriod, the
  // first time one period after the first pass (the start-up swept them).
  // Any thread.
  bool upload_sweep_due(SteadyTime now);

  // Whether shut_down() has begun: nothing starts any more.
  bool closed() const { return closed_.load(); }
  // Marks the host closed, so that no program or service starts any more,
  // and then kills every program and service it holds and waits for each
  // to end (at most kServiceKillWait and kProgramEndWait): a start in
  // progress is killed and given up, and each plug-in's session lock is
  // awaited (a tool call in progress ends first).
  asio::awaitable<void> shut_down();

 private:
  std::shared_ptr<PluginEntry> make_entry(store::InstalledDir folder) const;

  // constant after construction
  store::PluginPaths paths_;
  std::string app_version_;
  HostContext context_;

  // The last read of the settings file and the watch's version before it;
  // each guards itself, the read with its own leaf lock.
  struct SettingsRead {
    std::uint64_t version = 0;
    core::Result<store::Settings> settings;
  };
  mutable store::SettingsWatch settings_watch_;
  mutable std::mutex settings_read_mutex_;
  mutable std::shared_ptr<const SettingsRead> settings_read_;  // guarded by settings_read_mutex_

  core::AsyncMutex ops_lock_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> settings_unreadable_{false};
  std::mutex upload_sweep_mutex_;
  std::optional<SteadyTime> next_upload_sweep_;  // guarded by upload_sweep_mutex_
  std::atomic<std::uint64_t> tools_generation_{0};
  core::Guarded<std::map<std::string, std::shared_ptr<PluginEntry>, std::less<>>, HostLockRank::kTable> table_;
};

// The host over `<data_dir>/plugins` with every installed plug-in loaded;
// an unreadable plug-ins folder gives an empty table. `app_version` is what
// programs are told (core::kVersion). Blocks on the file system; never fails.
std::shared_ptr<PluginHost> new_host(const std::filesystem::path& data_dir, std::string app_version,
                                     HostContext context);

// Switches `id` on or off in `.settings.json` (an entry with the defaults
// is made when it has none). On: the failure count and retry time are
// cleared and a plug-in with a program shows "stopped" until the supervisor
// starts it; "[本体] 已启用" is logged. Off: the plug-in is stopped
// (stop_plugin()) and "[本体] 已停用" is logged. Errors: "没有装插件「{id}」"
// (kNotFound, nothing written); the save's error (nothing else done).
asio::awaitable<core::Result<void>> set_plugin_enabled(std::shared_ptr<PluginHost> host, std::string id, bool enabled);

// Stops `id`'s background service (its input closed; killed after
// kServiceEndWait, waited for kServiceKillWait more; "[本体] 后台服务已停止")
// and then, after any call or start in progress, its program (killed,
// waited for kProgramEndWait; "[本体] 已停止"). Clears the pids and start
// times; the state word, counters and last error stay. Unknown ids do
// nothing; failures of the kill or the waits are ignored.
asio::awaitable<void> stop_plugin(std::shared_ptr<PluginHost> host, std::string id);

}  // namespace vexa::plugins::host
