/*
 * Checks how a raw point value becomes a device status, with and without a unit's own code map.
 * With a map, the value is turned into text and matched against the keys, and the word found there
 * must name a status. With an empty map, numbers and booleans mean stop or run, and text is read
 * as a status word. The last test covers the word reader on its own and the table of words behind
 * it.
 */
#include "vexa-model/src/device_status.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vexa::model {
namespace {

struct Case {
  const char* name;
  std::map<std::string, std::string> map;
  PointValue value;
  // The expected status word; nullopt means the value gives no status.
  std::optional<std::string> word;
};

// The status as its word, for the table below.
std::optional<std::string> word_of(std::optional<DeviceStatus> status) {
  // transform() calls the lambda only when a status is present, so nullopt passes through
  // unchanged.
  return status.transform([](DeviceStatus s) { return std::string(word(s)); });
}

TEST(DeviceStatusFromValue, ReadsValuesThroughTheMapOrTheBuiltInWords) {
  const std::map<std::string, std::string> codes = {{"0", "stop"}, {"1", "run"}, {"2", " fault "}};
  // Keys are compared trimmed, and a number is looked up by its shortest text: 1.0 becomes "1",
  // which skips the key "1.0" and matches " 1 ". Infinity gives no status even when the map has an
  // "inf" key.
  const Case cases[] = {
      {"integral number finds key 1, never 1.0", {{"1.0", "maint"}, {" 1 ", "run"}}, PointValue(1.0), "run"},
      {"1e15 is written out in sixteen digits", {{"1000000000000000", "fault"}}, PointValue(1e15), "fault"},
      {"a fraction finds its shortest text", {{"2.5", "standby"}}, PointValue(2.5), "standby"},
      {"a fraction without its key", codes, PointValue(2.5), std::nullopt},
      {"the mapped word is trimmed", codes, PointValue(2.0), "fault"},
      {"a mapped word in capitals names its status", {{"1", "STOP"}}, PointValue(1.0), "stop"},
      {"a mapped word that names no status", {{"1", "running"}}, PointValue(1.0), std::nullopt},
      {"true matches 1 through its second text", {{"1", "run"}}, PointValue(true), "run"},
      {"a padded text matches its key", codes, PointValue(" 2 "), "fault"},
      {"a map without a match", codes, PointValue(7.0), std::nullopt},
      {"a map shuts out the built-in words", codes, PointValue("run"), std::nullopt},
      {"minus zero is 0", codes, PointValue(-0.0), "stop"},
      {"no map: 0 stops", {}, PointValue(0.0), "stop"},
      {"no map: minus zero stops", {}, PointValue(-0.0), "stop"},
      {"no map: 7 runs", {}, PointValue(7.0), "run"},
      {"no map: false stops", {}, PointValue(false), "stop"},
      {"no map: padded Maint", {}, PointValue(" Maint "), "maint"},
      {"no map: RUNNING is no word", {}, PointValue("RUNNING"), std::nullopt},
      {"no map: idle is no word", {}, PointValue("idle"), std::nullopt},
      {"no map: empty text", {}, PointValue(""), std::nullopt},
      {"null", {}, PointValue(PointValue::Null{}), std::nullopt},
      {"NaN", {}, PointValue(std::nan("")), std::nullopt},
      {"infinity through a map", {{"inf", "run"}}, PointValue(std::numeric_limits<double>::infinity()), std::nullopt},
  };
  for (const Case& c : cases) {
    // A new Unit for each row, so that no map carries over from the row before.
    Unit unit;
    unit.status_map = c.map;
    EXPECT_EQ(word_of(device_status_from_value(unit, c.value)), c.word) << c.name;
  }
}

// Folding covers ASCII case and surrounding white space; the full-width letters in the last row
// are not folded to "stop".
TEST(DeviceStatusOf, FoldsCaseAndWhiteSpaceAndKnowsNoOtherWord) {
  const std::pair<std::string_view, std::optional<DeviceStatus>> cases[] = {
      {"run", DeviceStatus::kRun},
      {"STOP", DeviceStatus::kStop},
      {" Standby ", DeviceStatus::kStandby},
      {"fault", DeviceStatus::kFault},
      {"MAINT", DeviceStatus::kMaint},
      {"changeover", DeviceStatus::kChangeover},
      {"\tOffline\n", DeviceStatus::kOffline},
      {"closed", std::nullopt},
      {"running", std::nullopt},
      {"", std::nullopt},
      {"ＳＴＯＰ", std::nullopt},
  };
  for (const auto& [text, status] : cases) EXPECT_EQ(device_status_of(text), status) << text;
  // The cast ties the enumerators' numeric order to the order of kDeviceStatusWords, so reordering
  // one without the other fails here.
  for (std::size_t i = 0; i < kDeviceStatusWords.size(); ++i) {
    EXPECT_EQ(word(static_cast<DeviceStatus>(i)), kDeviceStatusWords[i]);
  }
  EXPECT_TRUE(is_device_status_word("stop"));
  // This check wants the exact stored word, while device_status_of accepts "STOP" as well.
  EXPECT_FALSE(is_device_status_word("STOP"));
}

}  // namespace
}  // namespace vexa::model
