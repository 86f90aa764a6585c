/*
 * Tests the JSON value made from an OEE summary: a recursive check of the key order, then text
 * checks on one small summary that is mostly defaults.
 */
#include "vexa-server/src/views/oee_summary_value.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"

namespace vexa::server::views {
namespace {

using core::json::Kind;
using core::json::Value;

// Every object below `v` has its keys in ascending byte order.
void expect_sorted(const Value& v, const std::string& path) {
  // Arrays are walked too, since objects may lie inside them; other values that are not objects
  // end the walk. `path` only tells where a failure lies.
  if (v.kind() == Kind::kArray) {
    for (std::size_t i = 0; i < v.as_array().size(); ++i)
      expect_sorted(v.as_array()[i], path + "[" + std::to_string(i) + "]");
  }
  if (v.kind() != Kind::kObject) return;
  const auto& o = v.as_object();
  // Strictly less, so a repeated key fails as well. Starting at 1 keeps the loop out of empty
  // objects.
  for (std::size_t i = 1; i < o.size(); ++i) EXPECT_LT(o[i - 1].key, o[i].key) << path;
  for (const auto& m : o) expect_sorted(m.value, path + "." + m.key);
}

// A ratio that was never set and a NaN must both come out as null, while plain counters that were
// not set come out as 0.
TEST(OeeSummaryValueTest, SortsKeysAtEveryLevelAndWritesAbsentRatiosAsNull) {
  history::OeeSummary s;
  s.date = "2026-12-17";
  s.shift_id = "all";
  s.shift_name = "全天汇总";
  s.screen_id = "all";
  s.shifts = model::default_shifts();
  history::EquipmentOeeReport r;
  r.equipment_id = "s/u";
  r.availability = 0.5;
  r.ideal_cycle_sec = std::nan("");
  s.equipments.push_back(r);
  s.daily_trend.resize(7);
  s.recent_segments.resize(1);
  // 42 occurs nowhere else in the input, so finding it in the text would mean that the row id was
  // written.
  s.recent_segments[0].id = 42;
  // `s` is moved from here and must not be read below.
  const Value v = summary_to_value(std::move(s));
  expect_sorted(v, "");
  const std::string text = core::json::to_compact(v);
  EXPECT_TRUE(text.starts_with(R"({"daily_trend":[)")) << text;
  EXPECT_NE(text.find(R"("overview":{"achievement_rate":null,"alarm_now":0,"availability":0)"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("ideal_cycle_sec":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("performance":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"end_time":"08:00","id":"night","name":"夜班","start_time":"20:00"})"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("42"), std::string::npos) << "the row id is not part of the value";
  // The whole tail is compared, which also fixes every key of a segment that has only defaults.
  EXPECT_TRUE(text.ends_with(
      R"("read_only":true,"recent_segments":[{"device_name":"","duration_sec":0,"end_ms":0,"end_time":"","equipment_id":"","screen_id":"","shift_date":"","shift_id":"","shift_name":"","start_ms":0,"start_time":"","status":"","unit_id":""}],"screen_id":"all","shift_id":"all","shift_name":"全天汇总","shifts":[{"end_time":"20:00","id":"day","name":"白班","start_time":"08:00"},{"end_time":"08:00","id":"night","name":"夜班","start_time":"20:00"}]})"))
      << text;
}

}  // namespace
}  // namespace vexa::server::views
