#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "vexa-core/src/abortable_loop.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/backup/settings.hpp"
#include "vexa-server/src/backup/snapshots.hpp"

// Backup runs: one snapshot of a kind at a time in the whole process (the
// backup lock, AppState::backup_lock, which the import apply takes too), its
// outcome logged and, for the scheduled and the manual kind, recorded in
// `last` of backup.json. And the daily scheduler that starts scheduled runs.
namespace vexa::server::backup {

// Makes a snapshot of `kind` under the backup lock of `state`, on its
// blocking pool, and records and logs the outcome (see above; a failure to
// save the record is logged as "保存备份结果失败：{}" and leaves the result as
// it is). When the awaiting coroutine is cancelled while the snapshot is
// made, the snapshot still ends on the pool, but nothing is recorded or
// logged. Errors: the snapshot's, or "备份任务异常退出：{}" when the job threw.
asio::awaitable<core::Result<SnapshotResult>> run_backup(net::AppState state, BackupKind kind,
                                                         WallClock now = system_now);

// The minute of the day of `text` trimmed of white space: "H:M" with one or
// two digits each, hour below 24, minute below 60; else none.
std::optional<unsigned> parse_time_of_day(std::string_view text);

// Whether the scheduler starts a scheduled run at local time `now` with
// `settings`: on, `time` (trimmed, "H:M" with one or two digits each) reached
// today, and neither a scheduled success today nor 3 failed scheduled tries
// today, the last try (scheduled or manual) at least 1800 s ago.
bool should_run(const BackupSettings& settings, core::SystemTime now);

// The scheduler's clocks: the wall clock for the decisions and a monotonic
// one for its ticks. Tests put a clock of their own in.
class SchedulerClock {
 public:
  using Steady = std::chrono::steady_clock;
  virtual ~SchedulerClock() = default;
  virtual core::SystemTime now() const;
  virtual Steady::time_point steady_now() const;
  // Waits until `when` (cancellable).
  virtual asio::awaitable<void> sleep_until(Steady::time_point when) const;
  static std::shared_ptr<const SchedulerClock> system();
};

inline constexpr std::chrono::seconds kSchedulerStartDelay{20};
inline constexpr std::chrono::seconds kSchedulerPeriod{60};

// Waits 20 s, then ticks every 60 s (ticks missed during a run come at once,
// one after another); each tick reloads the settings and, when should_run()
// says so, awaits run_backup() of kind auto. Ends only when cancelled.
asio::awaitable<void> scheduler_loop(net::AppState state, std::shared_ptr<const SchedulerClock> clock);

// The running scheduler; abort() ends it (from any thread). Dropping the
// handle leaves it running.
using SchedulerHandle = core::AbortHandle;

// Starts scheduler_loop() on a strand of `executor`.
SchedulerHandle spawn_scheduler(net::AppState state, const asio::any_io_executor& executor,
                                std::shared_ptr<const SchedulerClock> clock = SchedulerClock::system());

}  // namespace vexa::server::backup
