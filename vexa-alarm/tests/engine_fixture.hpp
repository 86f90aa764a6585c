#pragma once

// The engine under test: an engine over a store that can be made to fail,
// with its inputs as members and a clock given per pass.

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-alarm/src/engine.hpp"
#include "vexa-alarm/tests/alarm_fixtures.hpp"
#include "vexa-core/tests/test_support.hpp"

namespace vexa::alarm::engine::fixtures {

inline constexpr std::int64_t kT0 = 1'767'225'600'000;  // 2026-01-01 08:00:00 in UTC+8
inline constexpr std::int64_t kMinute = 60'000;
inline constexpr std::int64_t kDay = 86'400'000;

inline model::AlarmRule high_rule(std::string id = "r1", std::string tag = "T") {
  model::AlarmRule r;
  r.id = std::move(id);
  r.name = "出口压力高";
  r.tag = std::move(tag);
  r.threshold = 80;
  r.severity = model::AlarmSeverity::kHigh;
  r.device_screen_id = "s1";
  r.device_unit_id = "u1";
  r.device_name = "1#泵";
  return r;
}

inline model::TagValueEntry sample(std::optional<model::PointValue> value,
                                   model::Quality quality = model::Quality::kGood) {
  model::TagValueEntry e;
  e.value = std::move(value);
  e.quality = quality;
  return e;
}

// An engine over an in-memory store (or the file `path`), the store wrapped
// to inject failures, every statement that reaches SQLite counted; local
// time is UTC+8.
class EngineTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ::tzset();
    model::TagDef t;
    t.name = "T";
    t.desc = "出口压力";
    t.unit = "kPa";
    tags_.push_back(t);
    open_engine();
  }
  void TearDown() override {
    engine_.reset();
    TempDirTest::TearDown();
  }

  void open_engine(const std::optional<std::filesystem::path>& path = std::nullopt) {
    engine_.reset();
    AlarmStoreOptions options{.on_statement = [this](std::string_view) { ++statements_; }};
    auto store = path ? open_alarm_store(*path, options) : open_alarm_store_in_memory(options);
    ASSERT_TRUE(store) << store.error().full();
    auto faulty = std::make_unique<FaultyStore>(std::move(*store));
    faulty_ = faulty.get();
    auto loaded = AlarmEngine::load(std::move(faulty));
    ASSERT_TRUE(loaded) << loaded.error().full();
    engine_.emplace(std::move(*loaded));
  }

  core::Result<void> pass(std::int64_t at) { return engine_->evaluate(rules_, values_, tags_, statuses_, at); }
  void set(std::optional<model::PointValue> v, model::Quality q = model::Quality::kGood) {
    values_.insert_or_assign("T", sample(std::move(v), q));
  }
  std::vector<AlarmHistoryRecord> history() {
    return engine_->store().query_history(std::nullopt, std::nullopt, 1000, 0).value();
  }
  std::vector<ActiveAlarm> stored_active() { return engine_->store().load_active().value().alarms; }

  vexa::testing::ScopedEnv tz_{"TZ", "CST-8"};
  std::vector<model::TagDef> tags_;
  std::vector<model::AlarmRule> rules_ = {high_rule()};
  model::TagValueMap values_;
  DeviceStatusMap statuses_;
  int statements_ = 0;
  FaultyStore* faulty_ = nullptr;
  std::optional<AlarmEngine> engine_;
};

}  // namespace vexa::alarm::engine::fixtures
