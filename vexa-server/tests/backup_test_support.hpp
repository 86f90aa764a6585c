#pragma once

// What the tests of the backup settings, snapshots and runs share: a log
// sink that keeps the warnings, the time zone pinned to one with daylight
// saving time, and instants of that zone's wall-clock times.

#include <time.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/time_format.hpp"

namespace vexa::server::testing {

// Central European time: 02:00 -> 03:00 on the last Sunday of March, 03:00
// -> 02:00 on the last Sunday of October.
inline constexpr const char* kDstZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// Keeps every warning while it lives.
class CapturedWarnings final : public core::log::Sink {
 public:
  CapturedWarnings() = default;
  bool enabled(core::log::Level level, std::string_view) const override { return level >= core::log::Level::kInfo; }
  void write(core::log::Level level, std::string_view, std::string_view message) override {
    std::lock_guard lock(mutex_);
    (level == core::log::Level::kWarn ? warnings_ : infos_).emplace_back(message);
  }
  std::vector<std::string> warnings() const {
    std::lock_guard lock(mutex_);
    return warnings_;
  }
  std::vector<std::string> infos() const {
    std::lock_guard lock(mutex_);
    return infos_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> warnings_;
  std::vector<std::string> infos_;
};

// Installs a CapturedWarnings for its lifetime and pins TZ to kDstZone.
class BackupTestEnv {
 public:
  BackupTestEnv() : log_(std::make_shared<CapturedWarnings>()), previous_(core::log::replace(log_)) {
    ::setenv("TZ", kDstZone, 1);
    ::tzset();
  }
  ~BackupTestEnv() {
    core::log::replace(previous_);
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
  }
  BackupTestEnv(const BackupTestEnv&) = delete;
  BackupTestEnv& operator=(const BackupTestEnv&) = delete;

  const CapturedWarnings& log() const { return *log_; }

 private:
  std::shared_ptr<CapturedWarnings> log_;
  std::shared_ptr<core::log::Sink> previous_;
};

// The instant of a local wall-clock time (kDstZone pinned).
inline core::SystemTime local_time(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                   unsigned second = 0) {
  const core::LocalInstant at = core::local_instant(core::CivilDate{year, month, day}, hour * 60 + minute);
  return core::from_unix_ms(at.unix_ms + std::int64_t{second} * 1000);
}

}  // namespace vexa::server::testing
