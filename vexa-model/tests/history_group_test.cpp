/*
 * Covers reading a list of history groups from JSON text and writing it back in indented form. The
 * first test feeds accepted and refused texts through the reader and compares the start of each
 * error. The second follows one sparse group through its defaults, its exact written form and a
 * second read.
 */
#include "vexa-model/src/history_group.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vexa::model {
namespace {

TEST(HistoryGroup, ReadingForms) {
  struct Case {
    // The leading '~' marks a row that must be refused, and the rest is the expected start of the
    // message. A lone '~' accepts any message, as for the text that begins with a byte order mark.
    std::string text;
    std::string error;  // empty: reads
  };
  const std::vector<Case> cases = {
      {"[]", ""},
      {"{}", "~invalid type: map, expected a sequence"},
      {R"([{"id":"g"}])", "~missing field `name`"},
      {R"([{}])", "~missing field `id`"},
      {R"([{"id":"g","name":"n","mode":"on_change","mode":"periodic"}])", "~duplicate field `mode`"},
      {R"([{"id":"g","name":"n","mode":"Periodic"}])",
       "~unknown variant `Periodic`, expected `on_change` or `periodic`"},
      {R"([{"id":"g","name":"n","interval_sec":60.0}])", "~invalid type: floating point"},
      {R"([{"id":"g","name":"n","retention_days":-1}])", "~invalid value: integer `-1`, expected u32"},
      {R"([{"id":"g","name":"n","enabled":1}])", "~invalid type"},
      {R"([{"id":"g","name":"n","tags":null}])", "~invalid type: null"},
      {R"([{"id":"g","name":"n","deadband":"0.5"}])", "~invalid type: string"},
      {R"([["g"]])", "~invalid length 1, expected struct HistoryGroup with 10 elements"},
      {R"([["g","A"]])", ""},
      {R"([{"id":"g","name":"n","note":{"x":1}}])", ""},
      {"\xef\xbb\xbf[]", "~"},
  };
  for (const Case& c : cases) {
    auto r = read_group_json_slice(c.text);
    if (c.error.empty()) {
      // The streamed part runs only on failure, so error() is not called on a successful read.
      EXPECT_TRUE(r) << c.text << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.text;
      // substr(1) drops the '~' marker before the comparison.
      EXPECT_THAT(r.error().text(), ::testing::StartsWith(c.error.substr(1))) << c.text;
      EXPECT_THAT(r.error().text(), ::testing::HasSubstr(" at line 1 column ")) << c.text;
    }
  }
}

TEST(HistoryGroup, DefaultsAndWrittenForm) {
  // The integer 1 is accepted for deadband and later written as 1.0, and the mode may be given as
  // an object with one key and a null value.
  auto r = read_group_json_slice(R"([{"id":"g","name":"n","deadband":1,"mode":{"periodic":null}}])");
  ASSERT_TRUE(r);
  const HistoryGroup& g = r->front();
  EXPECT_TRUE(g.enabled);
  EXPECT_EQ(g.mode, HistoryMode::kPeriodic);
  EXPECT_EQ(g.interval_sec, 60u);
  EXPECT_EQ(g.min_interval_sec, 5u);
  EXPECT_EQ(g.heartbeat_sec, 300u);
  EXPECT_EQ(g.retention_days, 90u);
  EXPECT_EQ(serialize_group_pretty(*r),
            "[\n  {\n    \"id\": \"g\",\n    \"name\": \"n\",\n    \"enabled\": true,\n    \"mode\": \"periodic\",\n"
            "    \"interval_sec\": 60,\n    \"deadband\": 1.0,\n    \"min_interval_sec\": 5,\n"
            "    \"heartbeat_sec\": 300,\n    \"retention_days\": 90,\n    \"tags\": []\n  }\n]");
  // A group may also be an array in field order; the two leading values are enough and the others
  // take their defaults.
  EXPECT_EQ(read_group_json_slice(R"([["g","A"]])")->front().deadband, 0.1);
  EXPECT_EQ(serialize_group_pretty({}), "[]");
  EXPECT_EQ(*read_group_json_slice(serialize_group_pretty(*r)), *r);
}

}  // namespace
}  // namespace vexa::model
