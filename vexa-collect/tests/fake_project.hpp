#pragma once

// An in-memory project for the runtime tests: screens, tags and the three
// reloaded files, each of which can be made to fail. Thread-safe.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>

#include "vexa-project/src/project_source.hpp"

namespace vexa::testing {

class FakeProject final : public project::ProjectSource {
 public:
  // A snapshot of the fields as they are now, numbered by the call.
  std::shared_ptr<const project::ProjectSnapshot> snapshot() const override {
    std::lock_guard lock(mutex_);
    if (kept_) return kept_;
    ++snapshots;
    project::ProjectValues v;
    v.screens = screens;
    if (listing_error) v.listing_error = core::Error(*listing_error, core::ErrorKind::kInternal);
    v.tags = tags;
    if (alarms_error) {
      v.alarm_rules = core::fail(core::Error(*alarms_error, core::ErrorKind::kInternal));
    } else {
      v.alarm_rules = alarm_rules;
    }
    if (history_error) {
      v.history_groups = core::fail(core::Error(*history_error, core::ErrorKind::kInternal));
    } else {
      v.history_groups = history_groups;
    }
    if (oee_error) {
      v.oee = core::fail(core::Error("解析设备统计 JSON 失败", core::ErrorKind::kInternal).caused_by(*oee_error));
    } else {
      v.oee = oee;
    }
    if (collect_error) {
      v.collect = core::fail(core::Error(*collect_error, core::ErrorKind::kInternal));
    } else {
      v.collect = collect;
    }
    auto taken = project::snapshot_of(std::move(v), fixed_generation ? *fixed_generation : snapshots);
    if (same_until_edited) kept_ = taken;
    return taken;
  }

  template <typename F>
  void edit(F f) {
    std::lock_guard lock(mutex_);
    f(*this);
    kept_.reset();
  }

  // guarded by mutex_ (use edit() while the runtime runs)
  std::vector<model::Screen> screens;
  std::vector<model::TagDef> tags;
  std::vector<model::AlarmRule> alarm_rules;
  std::vector<model::HistoryGroup> history_groups;
  model::OeeProjectConfig oee;
  model::CollectConfig collect;
  std::optional<std::string> listing_error, alarms_error, history_error, oee_error, collect_error;
  // The generation every snapshot carries; none: the number of the take.
  std::optional<std::uint64_t> fixed_generation;
  // How often the project was taken.
  mutable std::uint64_t snapshots = 0;
  // Every take until the next edit() gives the same snapshot, as a source
  // over unchanged files does.
  bool same_until_edited = false;

 private:
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const project::ProjectSnapshot> kept_;  // guarded by mutex_
};

// A fresh data directory, removed at the end of the test.
class TempDataDir {
 public:
  TempDataDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("vexa-rt-test-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDataDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vexa::testing
