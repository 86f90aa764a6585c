/*
 * Decides when a scheduled backup is due, runs backups one at a time, and writes each scheduled or
 * manual outcome back to the settings that the next decision reads. scheduler_loop() ticks on the
 * steady clock, loads the settings afresh and asks should_run(), which compares the wall clock
 * with the stored `last` record. run_backup() holds the backup lock while create_snapshot() works
 * on the blocking pool, then has last_run_of() build the new `last` from the old one inside
 * update_settings(). That record is the scheduler's whole memory: day, attempts and last success
 * survive a restart because nothing is kept in variables.
 */
#include "vexa-server/src/backup/runs.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vexa-core/src/abortable_loop.hpp"
#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/detached.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::server::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kRetryGapSeconds = 1800;
constexpr std::uint32_t kMaxAutoAttempts = 3;

// The first ten bytes of `at` are `today`.
bool on_day(std::string_view at, std::string_view today) { return at.size() >= 10 && at.substr(0, 10) == today; }

// Whole digits of `text` at [pos, pos + n).
std::optional<int> field(std::string_view text, std::size_t pos, std::size_t n) {
  // None when the range runs past the end or holds a non-digit, so a sign or a space inside a
  // number fails the whole parse.
  if (pos + n > text.size()) return std::nullopt;
  int v = 0;
  for (char c : text.substr(pos, n)) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// An RFC 3339 time stamp with an offset (date and time separated by "T",
// "t" or a space; an optional fraction) as seconds since the Unix epoch,
// fraction dropped.
std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text) {
  // Nineteen characters of date and time plus at least "Z" for the zone; the fixed positions read
  // below (10, 13, 16) rely on this length.
  if (text.size() < 20) return std::nullopt;
  auto date = core::CivilDate::parse(text.substr(0, 10));
  const char sep = text[10];
  if (!date || (sep != 'T' && sep != 't' && sep != ' ')) return std::nullopt;
  const auto hour = field(text, 11, 2), minute = field(text, 14, 2), second = field(text, 17, 2);
  // Second 60 is let through for leap seconds; it simply counts as the first second of the next
  // minute.
  if (!hour || !minute || !second || text[13] != ':' || text[16] != ':' || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  const std::string_view zone = text.substr(pos);
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
    const auto oh = field(zone, 1, 2), om = field(zone, 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    // Seconds east of UTC: "+08:00" gives (8 * 60 + 0) * 60 = 28800, "-03:30" gives -12600.
    // Subtracting it from the local count yields UTC, so 08:00:00+08:00 becomes midnight UTC.
    offset = (*oh * 60 + *om) * 60 * (zone[0] == '-' ? -1 : 1);
  }
  const auto days = std::chrono::sys_days(std::chrono::year_month_day(
      std::chrono::year(date->year), std::chrono::month(date->month), std::chrono::day(date->day)));
  const std::int64_t local = days.time_since_epoch().count() * 86400 + *hour * 3600 + *minute * 60 + *second;
  return local - offset;
}

struct LocalNow {
  std::string today;  // %Y-%m-%d
  unsigned minute_of_day = 0;
};

LocalNow local_now(core::SystemTime now) {
  const std::string stamp = core::format_local(now, "%Y-%m-%d %H:%M");
  LocalNow out;
  // An empty `today` marks a time that could not be formatted; should_run() then starts nothing.
  if (stamp.size() < 16) return out;
  // The last six characters are " HH:MM". Counting from the end here and below keeps the cuts
  // right whatever the width of the year.
  out.today = stamp.substr(0, stamp.size() - 6);
  out.minute_of_day =
      static_cast<unsigned>(*field(stamp, stamp.size() - 5, 2) * 60 + *field(stamp, stamp.size() - 2, 2));
  return out;
}

std::string_view run_label(BackupKind kind) { return kind == BackupKind::kAuto ? "定时" : "手动"; }

// The `last` record of a run that ended with `result` at `now`.
LastRun last_run_of(const std::optional<LastRun>& previous, BackupKind kind, const core::Result<SnapshotResult>& result,
                    core::SystemTime now) {
  const std::string today = local_now(now).today;
  // Attempts count per local day: a record from an earlier day, or none, starts again at 0. The
  // time is that of the recording, so a run that passes midnight belongs to the day it ends on.
  const std::uint32_t carried = previous && on_day(previous->at, today) ? previous->attempts : 0;
  LastRun run;
  run.at = core::format_rfc3339_local(now).value_or("");
  run.ok = result.has_value();
  if (!result) {
    run.message = fmt::format("{}备份失败：{}", run_label(kind), result.error().full());
  } else if (result->unchanged) {
    run.message = "工程没有变化，沿用上一份备份";
  } else {
    run.message = fmt::format("{}备份成功", run_label(kind));
    run.file = result->file;
  }
  // A manual run keeps the count without adding to it: after two scheduled tries today it stays 2,
  // and the next scheduled one makes it 3.
  run.attempts = carried + (kind == BackupKind::kAuto ? 1 : 0);
  // An unchanged project counts as a success too, which ends the scheduler's work for the day.
  // Otherwise the old date is carried over, or a later manual run would erase today's success and
  // trigger a second scheduled run.
  if (kind == BackupKind::kAuto && result) {
    run.last_auto_ok_date = today;
  } else if (previous) {
    run.last_auto_ok_date = previous->last_auto_ok_date;
  }
  return run;
}

void log_outcome(BackupKind kind, const core::Result<SnapshotResult>& result) {
  if (!result) {
    core::log::warn(kBackupLog, "{}备份失败：{}", kind_label(kind), result.error().full());
  } else if (result->unchanged) {
    core::log::info(kBackupLog, "定时备份：工程没有变化，沿用上一份");
  } else {
    core::log::info(kBackupLog, "{}备份完成：{}", kind_label(kind), result->file.value_or(""));
  }
}

}  // namespace

std::optional<unsigned> parse_time_of_day(std::string_view text) {
  text = core::trim_unicode(text);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view part) -> std::optional<unsigned> {
    if (part.empty() || part.size() > 2) return std::nullopt;
    unsigned v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v;
  };
  const auto hour = number(text.substr(0, colon));
  // A second colon lands in the minute part and is refused there, by length or as a non-digit.
  const auto minute = number(text.substr(colon + 1));
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  return *hour * 60 + *minute;
}

bool should_run(const BackupSettings& settings, core::SystemTime now) {
  if (!settings.enabled) return false;
  const auto due = parse_time_of_day(settings.time);
  if (!due) return false;
  const LocalNow local = local_now(now);
  // The due minute itself counts: with "23:30" (1410) the first tick at 23:30 or later passes. A
  // server started later in the day still makes up for the missed time.
  if (local.today.empty() || local.minute_of_day < *due) return false;
  if (!settings.last) return true;
  const LastRun& last = *settings.last;
  // Tested before `at`, since `at` may be that of a manual run made after the scheduled success.
  if (last.last_auto_ok_date == local.today) return false;
  if (!on_day(last.at, local.today)) return true;
  // A success today that did not set last_auto_ok_date was a manual one, and it does not replace
  // the scheduled run.
  if (last.ok) return true;
  if (last.attempts >= kMaxAutoAttempts) return false;
  const auto at = parse_rfc3339_seconds(last.at);
  // Without a readable time the gap cannot be measured; the attempt limit above still bounds the
  // retries.
  if (!at) return true;
  const std::int64_t now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return now_s - *at >= kRetryGapSeconds;
}

asio::awaitable<core::Result<SnapshotResult>> run_backup(net::AppState state, BackupKind kind, WallClock now) {
  // Held until the coroutine ends, so the record is written before the next run can start and the
  // two outcomes cannot be stored in the wrong order.
  core::AsyncMutex::Guard guard = co_await state.backup_lock->lock();
  const fs::path data_dir = state.data_dir;
  // Captures copies because the job may go on after this coroutine was cancelled and its frame is
  // gone. Exceptions become an error result here, so that a job that throws is still recorded as a
  // failed run.
  auto snapshot = [data_dir, kind, now]() -> core::Result<SnapshotResult> {
    try {
      return create_snapshot(data_dir, kind, now);
    } catch (const std::exception& e) {
      return core::fail(core::Error(fmt::format("备份任务异常退出：{}", e.what()), core::ErrorKind::kInternal));
    }
  };
  core::Result<SnapshotResult> result = co_await state.blocking.run(snapshot);
  if (co_await core::cancellation_requested()) co_return result;

  // Snapshots of the other kinds leave `last` alone; otherwise they would shift the retry gap and
  // attempt count that should_run() reads.
  if (kind == BackupKind::kAuto || kind == BackupKind::kManual) {
    auto record = [&data_dir, kind, &result, now] {
      return update_settings(
          data_dir, [&](BackupSettings& settings) { settings.last = last_run_of(settings.last, kind, result, now()); });
    };
    const core::Result<void> saved = co_await state.blocking.run(record);
    if (!saved) core::log::warn(kBackupLog, "保存备份结果失败：{}", saved.error().full());
  }
  log_outcome(kind, result);
  co_return result;
}

core::SystemTime SchedulerClock::now() const { return std::chrono::system_clock::now(); }

SchedulerClock::Steady::time_point SchedulerClock::steady_now() const { return Steady::now(); }

asio::awaitable<void> SchedulerClock::sleep_until(Steady::time_point when) const {
  asio::steady_timer timer(co_await asio::this_coro::executor, when);
  // as_tuple hands a cancelled wait back as an error code instead of an exception, and the code is
  // dropped. Callers therefore have to ask for cancellation after each sleep, as scheduler_loop()
  // does.
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

std::shared_ptr<const SchedulerClock> SchedulerClock::system() {
  static const auto clock = std::make_shared<const SchedulerClock>();
  return clock;
}

asio::awaitable<void> scheduler_loop(net::AppState state, std::shared_ptr<const SchedulerClock> clock) {
  co_await clock->sleep_until(clock->steady_now() + kSchedulerStartDelay);
  if (co_await core::cancellation_requested()) co_return;
  SchedulerClock::Steady::time_point next = clock->steady_now();
  const fs::path data_dir = state.data_dir;
  for (;;) {
    co_await clock->sleep_until(next);
    if (co_await core::cancellation_requested()) co_return;
    // Counts from the planned tick, not from the present, so the work done in a tick causes no
    // drift. After a run of 150 s the ticks at 60 and 120 s follow at once and the one at 180 s is
    // waited for.
    next += kSchedulerPeriod;
    auto load = [&data_dir] { return load_settings(data_dir); };
    // Read again at each tick, so a change of time or switch takes effect without a restart and
    // the outcome of the previous run is seen.
    const BackupSettings settings = co_await state.blocking.run(load);
    if (!should_run(settings, clock->now())) continue;
    (void)co_await run_backup(state, BackupKind::kAuto);
  }
}

SchedulerHandle spawn_scheduler(net::AppState state, const asio::any_io_executor& executor,
                                std::shared_ptr<const SchedulerClock> clock) {
  return core::spawn_abortable(executor, scheduler_loop(std::move(state), std::move(clock)), "backup scheduler",
                               kBackupLog);
}

}  // namespace vexa::server::backup
