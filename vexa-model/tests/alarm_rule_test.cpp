#include "vexa-model/src/alarm_rule.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vexa::model {
namespace {

std::string read_error(std::string_view list) {
  auto r = read_rule_json_slice(list);
  return r ? std::string("(read)") : r.error().text();
}

AlarmRule read_one(std::string_view rule) {
  auto r = read_rule_json_slice("[" + std::string(rule) + "]");
  EXPECT_TRUE(r) << rule << ": " << r.error().text();
  return r && r->size() == 1 ? r->front() : AlarmRule{};
}

TEST(AlarmRule, AbsentKeysTakeTheRecordDefaults) {
  const AlarmRule r = read_one(R"({"id":"r","name":"n","tag":"T","threshold":80})");
  EXPECT_EQ(r.condition, AlarmCondition::kHigh);
  EXPECT_EQ(r.threshold, 80.0);
  EXPECT_EQ(r.deadband, 0.0);
  EXPECT_EQ(r.severity, AlarmSeverity::kMedium);
  EXPECT_EQ(r.group, "工艺越限");
  EXPECT_TRUE(r.enabled);
  EXPECT_FALSE(r.device_screen_id);
  EXPECT_EQ(r.suppress_statuses,
            (std::vector<std::string>{"stop", "standby", "changeover", "maint", "fault", "offline"}));
  EXPECT_EQ(r.notify_cooldown_min, 30u);
  EXPECT_EQ(serialize_rule_compact(r),
            R"({"id":"r","name":"n","tag":"T","condition":"high","threshold":80.0,"deadband":0.0,"delay_sec":0,)"
            R"("severity":"medium","group":"工艺越限","message":"","enabled":true,"device_name":"",)"
            R"("suppress_statuses":["stop","standby","changeover","maint","fault","offline"],"snapshot_tags":[],)"
            R"("notify_after_min":0,"notify_cooldown_min":30})");
}

TEST(AlarmRule, ValueFormsAndTheirFaults) {
  const std::string base = R"("id":"r","name":"n","tag":"T")";
  struct Case {
    std::string rule;
    std::string error;  // empty: reads
  };
  const std::vector<Case> cases = {
      {"{" + base + "}", "missing field `threshold` at line 1 column 32"},
      {R"({"ID":"r","name":"n","tag":"T","threshold":1})", "missing field `id` at line 1 column 46"},
      {"{" + base + R"(,"threshold":"80"})", "~invalid type: string \"80\", expected f64"},
      {"{" + base + R"(,"threshold":1,"delay_sec":1.0})", "~invalid type: floating point `1.0`, expected u32"},
      {"{" + base + R"(,"threshold":1,"delay_sec":-1})", "~invalid value: integer `-1`, expected u32"},
      {"{" + base + R"(,"threshold":1,"delay_sec":4294967296})", "~invalid value: integer `4294967296`, expected u32"},
      {"{" + base + R"(,"threshold":1,"delay_sec":4294967295})", ""},
      {"{" + base + R"(,"threshold":1,"enabled":null})", "~invalid type: null, expected a boolean"},
      {"{" + base + R"(,"threshold":1,"severity":"HIGH"})",
       "~unknown variant `HIGH`, expected one of `low`, `medium`, `high`, `critical`"},
      {"{" + base + R"(,"threshold":1,"condition":"above"})",
       "~unknown variant `above`, expected one of `high`, `low`, `equal`, `not_equal`"},
      {"{" + base + R"(,"threshold":1,"severity":2})", "~"},
      {"{" + base + R"(,"threshold":1,"tag":"T"})", "~duplicate field `tag`"},
      {"{" + base + R"(,"threshold":1,"suppress_statuses":null})", "~invalid type: null, expected a sequence"},
      {R"(["r","n","T"])", "~invalid length 4, expected struct AlarmRule with 18 elements"},
      {R"(["r","n"])", "~invalid length 2, expected struct AlarmRule with 18 elements"},
      {"7", "~invalid type: integer `7`, expected struct AlarmRule"},
  };
  for (const Case& c : cases) {
    const std::string got = read_error("[" + c.rule + "]");
    if (c.error.empty()) {
      EXPECT_EQ(got, "(read)") << c.rule;
    } else if (c.error.starts_with("~")) {
      EXPECT_THAT(got, ::testing::StartsWith(c.error.substr(1))) << c.rule;
    } else {
      EXPECT_EQ(got, c.error) << c.rule;
    }
  }
  EXPECT_THAT(read_error("{}"), ::testing::StartsWith("invalid type: map, expected a sequence"));
  EXPECT_THAT(read_error("[] []"), ::testing::StartsWith("trailing characters"));
}

TEST(AlarmRule, KeptAsGivenAndWrittenBack) {
  const AlarmRule r = read_one(
      R"({"id":"r","name":"n","tag":"T","threshold":5,"severity":{"high":null},"device_screen_id":null,)"
      R"("device_unit_id":"","group":"","suppress_statuses":[],"snapshot_tags":["b","a","b"],"extra":{"x":[1]}})");
  EXPECT_EQ(r.severity, AlarmSeverity::kHigh);
  EXPECT_FALSE(r.device_screen_id);
  EXPECT_EQ(r.device_unit_id, "");
  EXPECT_EQ(r.group, "");
  EXPECT_TRUE(r.suppress_statuses.empty());
  const std::string text = serialize_rule_compact(r);
  EXPECT_THAT(text,
              ::testing::HasSubstr(R"("severity":"high","group":"","message":"","enabled":true,"device_unit_id":"",)"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("device_screen_id")));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("extra")));
  EXPECT_EQ(read_one(text), r);

  const AlarmRule low = read_one(R"(["r","n","T","low",5])");
  EXPECT_EQ(low.condition, AlarmCondition::kLow);
  EXPECT_EQ(low.threshold, 5.0);
  EXPECT_EQ(low.group, "工艺越限");
}

TEST(AlarmRule, PrettyList) {
  EXPECT_EQ(serialize_rule_pretty({}), "[]");
  AlarmRule r;
  r.id = "r";
  r.name = "n";
  r.tag = "T";
  r.suppress_statuses.clear();
  r.snapshot_tags = {"T"};
  r.enabled = false;
  EXPECT_EQ(
      serialize_rule_pretty(std::vector<AlarmRule>{r}),
      "[\n  {\n    \"id\": \"r\",\n    \"name\": \"n\",\n    \"tag\": \"T\",\n    \"condition\": \"high\",\n"
      "    \"threshold\": 0.0,\n    \"deadband\": 0.0,\n    \"delay_sec\": 0,\n    \"severity\": \"medium\",\n"
      "    \"group\": \"工艺越限\",\n    \"message\": \"\",\n    \"enabled\": false,\n    \"device_name\": \"\",\n"
      "    \"suppress_statuses\": [],\n    \"snapshot_tags\": [\n      \"T\"\n    ],\n"
      "    \"notify_after_min\": 0,\n    \"notify_cooldown_min\": 30\n  }\n]");
  EXPECT_TRUE(
      read_rule_json_str("[{\"id\":\"\xff\",\"name\":\"n\",\"tag\":\"T\",\"threshold\":1}]").error().message.size());
}

TEST(AlarmRule, SeverityFromText) {
  const std::vector<std::pair<std::string, AlarmSeverity>> cases = {
      {" CRITICAL\u3000", AlarmSeverity::kCritical},
      {"紧急", AlarmSeverity::kCritical},
      {"严重", AlarmSeverity::kHigh},
      {"High", AlarmSeverity::kHigh},
      {"提示", AlarmSeverity::kLow},
      {"", AlarmSeverity::kMedium},
      {"MEDIUM", AlarmSeverity::kMedium},
      {"urgent", AlarmSeverity::kMedium},
  };
  for (const auto& [text, severity] : cases) EXPECT_EQ(parse_severity_text(text), severity) << text;
}

}  // namespace
}  // namespace vexa::model
