/*
 * Covers the OEE settings document: its defaults, the messages for refused input, and the written
 * form. Members left out take defaults, and members that are present are checked strictly for
 * type. The last test sends one equipment and one shift through reading, writing and reading
 * again, so reader and writer have to agree.
 */
#include "vexa-model/src/oee_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vexa::model {
namespace {

TEST(OeeConfig, EmptyDocumentsTakeTheDefaults) {
  // "[]" is the array form with nothing in it. An undeclared key is skipped even when repeated,
  // while a repeated "shifts" is refused in the next test.
  for (const char* text : {"{}", "[]", " {\"other\":1,\"other\":2} "}) {
    auto r = read_oee_config_text(text);
    ASSERT_TRUE(r) << text << ": " << r.error().text();
    EXPECT_EQ(r->shifts, default_shifts());
    EXPECT_TRUE(r->equipments.empty());
    EXPECT_EQ(r->retention_days, 180u);
  }
  // An explicit empty list stays empty; the default shifts stand in only when the member is
  // absent.
  EXPECT_TRUE(read_oee_config_text(R"({"shifts":[]})")->shifts.empty());
  EXPECT_EQ(default_shifts()[1], (ShiftDef{"night", "夜班", "20:00", "08:00"}));
}

TEST(OeeConfig, ReadingFaults) {
  // When several members are missing, the first in declared order is named: a shift holding just
  // "start_time" reports `id`. A count is refused as 180.0 although the number is whole.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"shifts":[],"shifts":[]})", "duplicate field `shifts`"},
      {R"({"retention_days":180.0})", "invalid type: floating point"},
      {R"({"retention_days":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"retention_days":null})", "invalid type: null"},
      {R"({"shifts":[{"id":"a","name":"A","start_time":"08:00"}]})", "missing field `end_time`"},
      {R"({"shifts":[{"start_time":"08:00"}]})", "missing field `id`"},
      {R"({"shifts":[["a","A"]]})", "invalid length 2, expected struct ShiftDef with 4 elements"},
      {R"({"shifts":[{"id":"a","name":"A","start_time":800,"end_time":"x"}]})", "invalid type: integer `800`"},
      {R"({"equipments":[{"id":"e","screen_id":"s","device_name":"d"}]})", "missing field `unit_id`"},
      {R"({"equipments":[["e","s"]]})", "invalid length 2, expected struct EquipmentOeeConfig with 13 elements"},
      {R"({"equipments":[{"id":"e","screen_id":"s","unit_id":"u","device_name":"d","enabled":1}]})", "invalid type"},
      {R"({"equipments":[{"id":"e","screen_id":"s","unit_id":"u","device_name":"d","planned_output":"1"}]})",
       "invalid type: string"},
      {"{} x", "trailing characters"},
  };
  for (const auto& [text, error] : cases) {
    auto r = read_oee_config_text(text);
    ASSERT_FALSE(r) << text;
    EXPECT_THAT(r.error().text(), ::testing::StartsWith(error)) << text;
  }
}

TEST(OeeConfig, EquipmentDefaultsAndWrittenForm) {
  // A null run_tag reads as absent, while an empty stop_tag is kept as an empty string. The
  // undeclared "color" is dropped, and the shift uses the array form with its times kept as
  // written.
  auto r = read_oee_config_text(
      R"({"equipments":[{"id":"s/u","screen_id":"s","unit_id":"u","device_name":"灌装机","run_tag":null,)"
      R"("stop_tag":"","ideal_cycle_sec":10,"color":"red"}],"retention_days":30,"shifts":[["a","A","8:0","8:0"]]})");
  ASSERT_TRUE(r) << r.error().text();
  const EquipmentOeeConfig& e = r->equipments.front();
  EXPECT_FALSE(e.run_tag);
  EXPECT_EQ(e.stop_tag, "");
  EXPECT_EQ(e.planned_run_min, 660.0);
  EXPECT_EQ(e.planned_output, 2000.0);
  // The absent run_tag is left out instead of being written as null, the empty stop_tag stays, and
  // the members follow the declared order, not the input's.
  EXPECT_EQ(serialize_oee_config_pretty(*r),
            "{\n  \"shifts\": [\n    {\n      \"id\": \"a\",\n      \"name\": \"A\",\n      \"start_time\": \"8:0\",\n"
            "      \"end_time\": \"8:0\"\n    }\n  ],\n  \"equipments\": [\n    {\n      \"id\": \"s/u\",\n"
            "      \"screen_id\": \"s\",\n      \"unit_id\": \"u\",\n      \"device_name\": \"灌装机\",\n"
            "      \"enabled\": true,\n      \"stop_tag\": \"\",\n      \"ideal_cycle_sec\": 10.0,\n"
            "      \"planned_run_min\": 660.0,\n      \"planned_output\": 2000.0\n    }\n  ],\n"
            "  \"retention_days\": 30\n}");
  // Equality holds after the round trip because defaults are written out and an omitted run_tag
  // reads back as absent.
  EXPECT_EQ(*read_oee_config_text(serialize_oee_config_pretty(*r)), *r);
}

}  // namespace
}  // namespace vexa::model
