// The JSON value forms of the records that tool answers carry: keys in byte
// order, non-finite numbers as null, absent optional members left out, empty
// lists as empty arrays and enumerations as their words.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vexa-core/src/json_document.hpp"
#include "vexa-design/src/topology.hpp"
#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-model/src/tag_value.hpp"
#include "vexa-project/src/project_symbols.hpp"
#include "vexa-tags/src/batch_refs.hpp"

namespace vexa::server {
namespace {

namespace j = core::json;

template <typename T>
std::string value_text(const T& record) {
  return j::to_compact(j::to_value(record), core::NumberForm::kApi);
}

TEST(ToolRecordTest, TagReferencesAreWordsAndTextsInKeyOrder) {
  using tags::batch::TagReference;
  using tags::batch::TagReferenceKind;
  EXPECT_EQ(value_text(std::vector<TagReference>{}), "[]");
  const struct {
    TagReferenceKind kind;
    const char* word;
  } cases[] = {
      {TagReferenceKind::kScreenUnitPoint, "screen_unit_point"},
      {TagReferenceKind::kScreenLinkPoint, "screen_link_point"},
      {TagReferenceKind::kCalcTag, "calc_tag"},
      {TagReferenceKind::kAlarmRule, "alarm_rule"},
      {TagReferenceKind::kHistoryGroup, "history_group"},
      {TagReferenceKind::kOeeConfig, "oee_config"},
  };
  for (const auto& c : cases) {
    const std::vector<TagReference> refs{{c.kind, "line-1", "一号线", "p1·流量"}};
    EXPECT_EQ(value_text(refs), std::string(R"([{"kind":")") + c.word +
                                    R"(","location":"p1·流量","target_id":"line-1","target_name":"一号线"}])");
  }
}

TEST(ToolRecordTest, TopologyReportHasIntegerScoreAndArraysAlways) {
  design::TopologyReport empty;
  empty.ok = false;
  empty.score = 0;
  EXPECT_EQ(value_text(empty), R"({"errors":[],"ok":false,"rules":[],"score":0,"warnings":[]})");

  design::TopologyReport report;
  report.score = 85;
  report.warnings = {"W"};
  report.rules = {{"T1", "连通", "warn", {"W"}}, {"T2", "介质", "pass", {}}};
  EXPECT_EQ(value_text(report),
            R"({"errors":[],"ok":true,"rules":[{"findings":["W"],"id":"T1","name":"连通","status":"warn"},)"
            R"({"findings":[],"id":"T2","name":"介质","status":"pass"}],"score":85,"warnings":["W"]})");
}

TEST(ToolRecordTest, QualityIsItsWordByIndex) {
  const char* words[] = {"not_inited", "good", "uncertain", "not_exist", "not_format", "device_disconnect", "bad"};
  for (std::size_t i = 0; i < std::size(words); ++i) {
    EXPECT_EQ(value_text(static_cast<model::Quality>(i)), std::string("\"") + words[i] + "\"") << i;
  }
}

TEST(ToolRecordTest, AlarmRulesLeaveOutAbsentDeviceAndNullNonFiniteNumbers) {
  EXPECT_EQ(value_text(std::vector<model::AlarmRule>{}), "[]");
  model::AlarmRule plain;
  plain.id = "r1";
  plain.name = "液位高";
  plain.tag = "LT1";
  plain.threshold = std::numeric_limits<double>::quiet_NaN();
  plain.deadband = 0.5;
  plain.condition = model::AlarmCondition::kNotEqual;
  plain.severity = model::AlarmSeverity::kCritical;
  plain.suppress_statuses = {};
  EXPECT_EQ(value_text(std::vector<model::AlarmRule>{plain}),
            R"([{"condition":"not_equal","deadband":0.5,"delay_sec":0,"device_name":"","enabled":true,)"
            R"("group":"工艺越限","id":"r1","message":"","name":"液位高","notify_after_min":0,)"
            R"("notify_cooldown_min":30,"severity":"critical","snapshot_tags":[],"suppress_statuses":[],)"
            R"("tag":"LT1","threshold":null}])");

  model::AlarmRule device = plain;
  device.threshold = std::numeric_limits<double>::infinity();
  device.device_screen_id = "line-1";
  device.device_unit_id = "p1";
  const j::Value v = j::to_value(device);
  EXPECT_TRUE(v.find("threshold")->is_null());
  EXPECT_EQ(v.find("device_screen_id")->as_string(), "line-1");
  EXPECT_EQ(v.find("device_unit_id")->as_string(), "p1");
  EXPECT_EQ(v.as_object().size(), 18u);
}

TEST(ToolRecordTest, SymbolMissRecordsKeepEveryKey) {
  EXPECT_EQ(value_text(std::vector<project::SymbolMissRecord>{}), "[]");
  const std::vector<project::SymbolMissRecord> misses{{"冷却塔", "tower", 3, "line-1", "2026-01-01 08:00:00"}};
  EXPECT_EQ(
      value_text(misses),
      R"([{"count":3,"kind":"tower","last_screen_id":"line-1","name":"冷却塔","updated_at":"2026-01-01 08:00:00"}])");
}

}  // namespace
}  // namespace vexa::server
