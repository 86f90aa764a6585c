#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vexa-core/src/async.hpp"
#include "vexa-plugins/src/host.hpp"

// The supervision of plug-in programs and background services: once a
// second it starts the programs of enabled plug-ins that are due, notices
// programs and services that ended, and schedules their restart with a
// back-off. It stops nothing, except what the settings file switched off
// while it could not be read (see tick()); switching off and plans stop.
namespace vexa::plugins::host {

inline constexpr std::chrono::seconds kTickPeriod{1};
// A run at least this long, when it ends, resets the count of failures.
inline constexpr std::chrono::seconds kLongRun{60};

// The wait before the next start after a failure, with `failures` the count
// before it was counted: min(2^min(n, 6), 60) s, i.e. 1, 2, 4, 8, 16, 32, 60.
std::chrono::seconds backoff(std::uint32_t failures);

// Whether a start whose retry time is `retry_at` (none: at once) is due at
// a pass at `now`: the pass nearest the retry time starts it. Failures are
// recorded a little after a pass (or at any time by a start task), so
// waiting for a pass at or after the retry time would retry one pass late.
bool retry_due(std::optional<SteadyTime> retry_at, SteadyTime now);
// How much before its retry time a pass takes a start: half a period.
inline constexpr std::chrono::milliseconds kRetryEarly = std::chrono::milliseconds(kTickPeriod) / 2;

// How long a start whose handshake found the program gone waits for it to
// end, so that the failure names its exit status.
inline constexpr std::chrono::seconds kStartExitWait{1};

// Records one failure of the program: the count goes up, the next start
// waits backoff(), the state turns "restarting" (or "faulted" from the third
// failure in a row), `message` becomes the last error, the pid and start
// time are cleared; then logs "[本体] {message}；{n} 秒后重试". Any thread.
void record_failure(const PluginHost& host, PluginEntry& entry, std::string message);
// The same for a failure that happened at `at`: the next start waits
// backoff() from then.
void record_failure(const PluginHost& host, PluginEntry& entry, std::string message, SteadyTime at);

// Records the end of a run: a run of kLongRun or more first resets the
// failure count; the restarts count goes up; then record_failure(). Any thread.
void note_exit(const PluginHost& host, PluginEntry& entry, std::string message);

// Brings the program of `entry` up: after any holder of its session lock,
// and only while no session exists and the host is open, starts it
// (spawn() on the host's blocking pool; "[本体] 启动 {id} {version}"),
// performs the handshake within the host's handshake limit, keeps the tools
// that reconcile_tools() keeps (each note logged "[本体] {note}"), records
// "running" and stores the session ("[本体] 已就绪（pid {pid}）"). A failure
// is recorded with record_failure(): the start error's text,
// "握手超时（{s} 秒没回 initialize / tools/list）", "插件进程退出（{status}）"
// when the handshake broke because the program ended (it is waited for up
// to kStartExitWait), or else "握手失败：{error}".
// Runs on the host's I/O executor.
asio::awaitable<void> start_session(std::shared_ptr<PluginHost> host, std::shared_ptr<PluginEntry> entry);

// The start of start_session() for a caller that holds `guard`, the
// plug-in's session lock, finds no session and has checked the retry time:
// the program is started and, once its handshake succeeded, put into the
// slot. Errors (recorded with record_failure() as there): the start error;
// kPeer with "握手超时（{s} 秒没回 initialize / tools/list）",
// "插件进程退出（{status}）" or the handshake's own error text;
// kUnavailable "服务正在关闭" when the host closed meanwhile (nothing
// recorded). The entry must have a manifest.
asio::awaitable<core::Result<void>> start_program(std::shared_ptr<PluginHost> host, std::shared_ptr<PluginEntry> entry,
                                                  const core::AsyncMutex::Guard& guard);

// One pass of the supervision over the table (the settings read once):
// plug-ins switched off and plug-ins without a manifest are passed over;
// a managed background service that ended is scheduled again, one that is
// due (retry_due()) is started; a program whose session lock is free is
// checked (ended: note_exit() with "插件进程退出（{status}）") or, when due,
// started by a task of its own (start_session()).
//
// A settings file that exists but does not read may hold a person's off
// switch: such a pass starts nothing, only notices what ended (every
// plug-in with a manifest is checked), and warns once in the server's log
// until a pass reads the file again. That pass first stops, each by a task
// of its own (stop_plugin()), every plug-in the file switches off, as a
// hand repair may switch off what was running.
//
// Nothing once the host is closed. Blocks on the file system and starts
// processes: run it on the host's blocking pool (tests call it directly).
void tick(const std::shared_ptr<PluginHost>& host);

// The handle of a running supervision; abort() ends it at its next tick
// without waiting (the host's shut_down() ends the processes). Thread-safe.
class SupervisorHandle {
 public:
  SupervisorHandle() = default;
  explicit SupervisorHandle(std::shared_ptr<std::atomic<bool>> stop) : stop_(std::move(stop)) {}
  void abort();

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
};

// Starts the supervision task on the host's I/O executor: tick() at once on
// the blocking pool, then every kTickPeriod, missed ticks skipped. A task
// that ends by an exception is logged and started again a period later.
SupervisorHandle spawn_supervisor(std::shared_ptr<PluginHost> host);

}  // namespace vexa::plugins::host
