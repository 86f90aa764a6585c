#pragma once

// An in-memory project for the runtime tests: screens, tags and the three
// reloaded files, each of which can be made to fail. Thread-safe.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>

#include "vexa-collect/src/project_files.hpp"

namespace vexa::testing {

class FakeProject final : public collect::ProjectFiles {
 public:
  core::Result<std::vector<model::ScreenSummary>> list_screens() const override {
    std::lock_guard lock(mutex_);
    if (listing_error) return core::fail(core::Error(*listing_error));
    std::vector<model::ScreenSummary> out;
    for (const auto& s : screens) out.push_back(model::ScreenSummary{s.id, s.title});
    return out;
  }
  core::Result<std::optional<model::Screen>> load_screen(std::string_view id) const override {
    std::lock_guard lock(mutex_);
    for (const auto& s : screens) {
      if (s.id == id) return std::optional<model::Screen>(s);
    }
    return std::optional<model::Screen>();
  }
  core::Result<std::vector<model::TagDef>> load_tags() const override {
    std::lock_guard lock(mutex_);
    ++tag_reads;
    return tags;
  }
  core::Result<std::vector<model::AlarmRule>> load_alarm_rules() const override {
    std::lock_guard lock(mutex_);
    if (alarms_error) return core::fail(core::Error(*alarms_error));
    return alarm_rules;
  }
  core::Result<std::vector<model::HistoryGroup>> load_history_groups() const override {
    std::lock_guard lock(mutex_);
    if (history_error) return core::fail(core::Error(*history_error));
    return history_groups;
  }
  core::Result<model::OeeProjectConfig> load_oee_config() const override {
    std::lock_guard lock(mutex_);
    if (oee_error) return core::fail(core::Error("解析设备统计 JSON 失败").caused_by(*oee_error));
    return oee;
  }

  template <typename F>
  void edit(F f) {
    std::lock_guard lock(mutex_);
    f(*this);
  }

  // guarded by mutex_ (use edit() while the runtime runs)
  std::vector<model::Screen> screens;
  std::vector<model::TagDef> tags;
  std::vector<model::AlarmRule> alarm_rules;
  std::vector<model::HistoryGroup> history_groups;
  model::OeeProjectConfig oee;
  std::optional<std::string> listing_error, alarms_error, history_error, oee_error;
  mutable int tag_reads = 0;

 private:
  mutable std::mutex mutex_;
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
