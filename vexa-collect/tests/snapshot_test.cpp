/*
 * Pins the exact JSON text that a ScreenSnapshot writes, including member order, omitted members
 * and nulls. The tests fill a snapshot by hand and compare write_json_text() with a literal, so
 * any change of name, order or number format fails here. serialize() must append the same text to
 * a given string, and serialize_quality_value_field() sets the quality in a JSON object.
 */
#include "vexa-collect/src/snapshot.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vexa::collect {
namespace {

TEST(SnapshotTest, EmptyFrame) {
  ScreenSnapshot s;
  s.timestamp = "2026-12-21 10:00:00";
  s.tick = 1;
  s.comm = FrameComm{"sim", "内置仿真", true, "d", 0, 0};
  EXPECT_EQ(s.write_json_text(),
            R"({"timestamp":"2026-12-21 10:00:00","tick":1,"comm":{"mode":"sim","label":"内置仿真","online":true,)"
            R"("detail":"d","bound_count":0,"bad_count":0},"points":{},"units":{},"alarms":[],"trends":{}})");
}

TEST(SnapshotTest, PointMembersOrderAndOmissions) {
  // Three points show the rules: "b" has no optional member set, "a10" has several and "a2" holds
  // text. Unset sp, hi and delta are left out, while value and alarm stay as null. The points come
  // out in text order of their keys, so "a10" precedes "a2".
  ScreenSnapshot s;
  FramePoint bare;
  bare.id = "b";
  bare.label = "流量\"1\"";
  s.points["b"] = bare;
  FramePoint full = bare;
  full.id = "a10";
  full.value = model::PointValue(52.34567);
  full.sp = 50;
  // JSON has no infinity, so a limit that is set but not finite is written as null, unlike the
  // unset one, which is omitted.
  full.hi = std::numeric_limits<double>::infinity();
  full.delta = 2.346;
  full.tag = "T1";
  full.source = "zentra";
  full.quality = model::Quality::kGood;
  full.access = model::TagAccess::kReadWrite;
  full.updated_at = "10:00:00";
  full.alarm = "high";
  s.points["a10"] = full;
  FramePoint text = bare;
  text.id = "a2";
  text.value = model::PointValue("运行");
  s.points["a2"] = text;
  s.units["u1"] = FrameUnit{"u1", "offline", true, "", "合格"};
  s.alarms.push_back(FrameAlarm{"a10", "u1", "1号泵", "出口压力", std::nan(""), "MPa", 1.2, "high", "t"});
  // The NaN sample keeps its place and time in the trend, and only its value becomes null.
  s.trends["a10"] = {FrameTrendSample{"10:00:00", 1.5}, FrameTrendSample{"10:00:01", std::nan("")}};

  // The text put in first shows that serialize() appends and does not clear the string.
  std::string body = "prefix:";
  s.serialize(body);
  EXPECT_EQ(body, "prefix:" + s.write_json_text());
  EXPECT_EQ(
      s.write_json_text(),
      R"({"timestamp":"","tick":0,"comm":{"mode":"","label":"","online":false,"detail":"","bound_count":0,)"
      R"("bad_count":0},"points":{"a10":{"id":"a10","label":"流量\"1\"","value":52.34567,"unit":"","sp":50.0,)"
      R"("hi":null,"delta":2.346,"tag":"T1","source":"zentra","quality":"good","access":"read_write",)"
      R"("updated_at":"10:00:00","alarm":"high"},"a2":{"id":"a2","label":"流量\"1\"","value":"运行","unit":"",)"
      R"("tag":"","source":"","quality":"not_inited","access":"read_only","updated_at":"","alarm":null},)"
      R"("b":{"id":"b","label":"流量\"1\"","value":null,"unit":"","tag":"","source":"","quality":"not_inited",)"
      R"("access":"read_only","updated_at":"","alarm":null}},"units":{"u1":{"id":"u1","status":"offline",)"
      R"("has_alarm":true,"phase":"","verdict":"合格"}},"alarms":[{"point_id":"a10","owner_id":"u1",)"
      R"("owner_name":"1号泵","label":"出口压力","value":null,"unit":"MPa","limit":1.2,"level":"high","text":"t"}],)"
      R"("trends":{"a10":[{"t":"10:00:00","v":1.5},{"t":"10:00:01","v":null}]}})");
}

TEST(SnapshotTest, QualityValueField) {
  core::json::Object o;
  // Starts with a member of the same name but another type: the call must replace it, and the size
  // of 1 at the end shows that no second member appeared.
  o.insert_or_assign("quality", core::json::Value(1));
  serialize_quality_value_field(o, model::Quality::kDeviceDisconnect);
  EXPECT_EQ(*o.find("quality"), core::json::Value("device_disconnect"));
  serialize_quality_value_field(o, model::Quality::kBad);
  EXPECT_EQ(*o.find("quality"), core::json::Value("bad"));
  EXPECT_EQ(o.size(), 1u);
}

}  // namespace
}  // namespace vexa::collect
