#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-server/src/process/log_filter.hpp"

namespace vexa::server::process {

// The environment variable whose value, when it parses as a whole, replaces
// the configured log level.
inline constexpr const char* kFilterEnv = "VEXA_LOG";

using Clock = std::function<core::SystemTime()>;

// One formatted event: "<UTC RFC 3339 µs>Z LEVEL target: message\n".
std::string format_line(core::SystemTime when, core::log::Level level, std::string_view target,
                        std::string_view message);

// Deletes the day files "vexa-YYYY-MM-DD.log" in `dir` dated before `today`
// minus `retention_days`; leaves everything else. Never fails.
void sweep_old_logs(const std::filesystem::path& dir, const core::CivilDate& today, std::uint32_t retention_days);

// Appends events to the file of the current local day in `dir`, opening a new
// file (and sweeping old ones) at the first event of each day. Thread-safe;
// copies share one state. Every failure is swallowed.
class DailyLogWriter {
 public:
  DailyLogWriter(std::filesystem::path dir, std::uint32_t retention_days, bool echo, Clock clock);
  void write(std::string_view text) const;

 private:
  struct State {
    std::mutex mutex;
    int fd = -1;                   // guarded by mutex
    std::filesystem::path dir;     // constant
    std::string current_date;      // guarded by mutex
    std::string refused_date;      // guarded by mutex; the day file was a symbolic link
    std::uint32_t retention_days;  // constant
  };
  std::shared_ptr<State> state_;
  bool echo_;
  Clock clock_;
};

// The filter that init_logging would build: the environment variable when
// it parses as a whole, else `level_text` (blank: "info"), whose bad
// directives are reported on standard error.
LogFilter select_filter(std::string_view level_text);

// The log sink: filter, line formatter and the daily file writer.
std::shared_ptr<core::log::Sink> make_daily_sink(const std::filesystem::path& data_dir, std::string_view level_text,
                                                 std::uint32_t retention_days, bool echo, Clock clock = nullptr);

// Installs the process-wide log output once; later calls have no effect.
void init_logging(const std::filesystem::path& data_dir, std::string_view level_text, std::uint32_t retention_days,
                  bool echo);

}  // namespace vexa::server::process
