// Documents read and written back: nothing the readers keep may change on
// the way.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "vexa-design/src/screen_read.hpp"

namespace vexa::design {
namespace {

using core::json::Value;

std::string data_file(const char* name) {
  std::ifstream in(std::filesystem::path(VEXA_TEST_DATA_DIR) / name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  EXPECT_FALSE(s.str().empty()) << name;
  return s.str();
}

TEST(ScreenRoundTrip, FullyPopulatedScreenFileIsWrittenBackByteForByte) {
  // Every member of every record is filled, with escapes, Chinese text,
  // extremes of the number forms and undeclared keys.
  const std::string file = data_file("full_screen.json");
  const auto text = deserialize_screen_json_slice(file);
  ASSERT_TRUE(text.has_value()) << text.error().text();
  EXPECT_EQ(model::screen_file_text(*text), file);
  const auto bytes = deserialize_screen_json_reader(file);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
  EXPECT_EQ(model::screen_file_text(*bytes), file);
  // Its compact text reads back to the same file as well.
  const auto compact = deserialize_screen_json_slice(core::json::to_compact(*text));
  ASSERT_TRUE(compact.has_value()) << compact.error().text();
  EXPECT_EQ(model::screen_file_text(*compact), file);
}

TEST(ScreenRoundTrip, ExtrasAtEveryLevelSurviveValueToScreenToValue) {
  const auto parsed = core::json::parse_value(data_file("extras_everywhere.json"));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  Value expected = *parsed;
  // The canvas keeps no undeclared keys.
  Value* canvas = expected.as_object().find("canvas");
  ASSERT_NE(canvas, nullptr);
  core::json::Object kept;
  for (const auto& m : canvas->as_object()) {
    if (m.key != "grid") kept.insert_or_assign(m.key, m.value);
  }
  *canvas = Value(kept);

  for (const auto reader : {&deserialize_screen_value, &deserialize_screen_from_value}) {
    const auto screen = reader(*parsed);
    ASSERT_TRUE(screen.has_value()) << screen.error().text();
    EXPECT_EQ(core::json::to_compact(model::screen_to_value(*screen)), core::json::to_compact(expected));
  }
  const auto content = core::json::parse_content(data_file("extras_everywhere.json"));
  ASSERT_TRUE(content.has_value());
  const auto from_plan = deserialize_screen_content(*content);
  ASSERT_TRUE(from_plan.has_value()) << from_plan.error().text();
  EXPECT_EQ(core::json::to_compact(model::screen_to_value(*from_plan)), core::json::to_compact(expected));
}

}  // namespace
}  // namespace vexa::design
