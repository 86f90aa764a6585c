/*
 * Pins the JSON text of alarm snapshots and the reading of stored condition words. Entries are
 * written, compared with exact text and read back; malformed snapshots and unknown condition words
 * then have to end in a fixed fallback.
 */
#include "vexa-alarm/src/alarm_records.hpp"

#include <gtest/gtest.h>

namespace vexa::alarm::engine {
namespace {

TEST(AlarmSnapshotJson, WritesFileNumbersAndNullsAndReadsBothForms) {
  // Covers a fraction kept as 12.0, a quote that needs escaping, an absent value, a boolean and a
  // text value.
  const std::vector<AlarmSnapshotEntry> entries = {
      {"T1", "温度\"1\"", model::PointValue(12.0), "℃", model::Quality::kGood},
      {"T2", "T2", std::nullopt, "", model::Quality::kNotInited},
      {"T3", "T3", model::PointValue(true), "", model::Quality::kDeviceDisconnect},
      {"T4", "T4", model::PointValue("开"), "", model::Quality::kUncertain},
  };
  const std::string text = write_snapshot_json(entries);
  EXPECT_EQ(text,
            "[{\"tag\":\"T1\",\"label\":\"温度\\\"1\\\"\",\"value\":12.0,\"unit\":\"℃\",\"quality\":\"good\"},"
            "{\"tag\":\"T2\",\"label\":\"T2\",\"value\":null,\"unit\":\"\",\"quality\":\"not_inited\"},"
            "{\"tag\":\"T3\",\"label\":\"T3\",\"value\":true,\"unit\":\"\",\"quality\":\"device_disconnect\"},"
            "{\"tag\":\"T4\",\"label\":\"T4\",\"value\":\"开\",\"unit\":\"\",\"quality\":\"uncertain\"}]");
  EXPECT_EQ(read_snapshot_json(text), entries);
  EXPECT_EQ(write_snapshot_json({}), "[]");
  // Each yields an empty list, not an error: no array, a wrong element type, rows of four or six
  // items, a quality word in the wrong case, a repeated key.
  for (const char* bad : {"", "{}", "[1]", "[[\"a\",\"b\",1,\"u\"]]", "[[\"a\",\"b\",1,\"u\",\"good\",6]]",
                          "[{\"tag\":\"a\",\"label\":\"b\",\"unit\":\"\",\"quality\":\"Good\"}]",
                          "[{\"tag\":\"a\",\"tag\":\"a\",\"label\":\"b\",\"unit\":\"\",\"quality\":\"good\"}]"}) {
    EXPECT_TRUE(read_snapshot_json(bad).empty()) << bad;
  }
}

TEST(ConditionFromStored, ExactWordsElseHigh) {
  EXPECT_EQ(condition_from_stored("low"), model::AlarmCondition::kLow);
  EXPECT_EQ(condition_from_stored("equal"), model::AlarmCondition::kEqual);
  EXPECT_EQ(condition_from_stored("not_equal"), model::AlarmCondition::kNotEqual);
  // A capital or a leading space is enough to miss "low".
  for (const char* other : {"high", "LOW", " low", "", "不等于"}) {
    EXPECT_EQ(condition_from_stored(other), model::AlarmCondition::kHigh) << other;
  }
}

}  // namespace
}  // namespace vexa::alarm::engine
