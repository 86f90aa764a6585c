/*
 * Writes a record of the last update into a temporary folder and checks what is read back when the
 * running version is 0.2.0. The version decides the outcome, and a record that cannot be read in
 * full counts as none.
 */
#include "vexa-server/src/update/last_update.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"

namespace vexa::server::update {
namespace {

class LastUpdateTest : public vexa::testing::TempDirTest {
 protected:
  // Truncates the file first, so cases in one test do not see each other's text.
  std::optional<LastUpdate> resolve(const std::string& text) {
    std::ofstream(dir_ / kLastUpdateFile, std::ios::binary | std::ios::trunc) << text;
    return resolve_last_update(dir_, "0.2.0");
  }
};

TEST_F(LastUpdateTest, TheRunningVersionDecidesTheResult) {
  struct Case {
    std::string to, file_result, result;
  };
  const Case cases[] = {
      {"0.3.0", "pending", "failed"}, {"0.2.0", "pending", "ok"},     {"0.1.9", "pending", "ok"},
      {"0.2.0.1", "ok", "failed"},    {"0.2.0-beta", "failed", "ok"}, {"0.2.0+build7", "whatever", "ok"},
  };
  for (const Case& c : cases) {
    // The unknown field `extra` must not spoil the record.
    const auto got = resolve(R"({"from":"0.1.0","to":")" + c.to + R"(","at":"2026-12-01 08:00:00","result":")" +
                             c.file_result + R"(","extra":1})");
    ASSERT_TRUE(got.has_value()) << c.to;
    EXPECT_EQ(got->result, c.result) << c.to;
    EXPECT_EQ(got->from, "0.1.0");
    EXPECT_EQ(got->at, "2026-12-01 08:00:00");
  }
}

TEST_F(LastUpdateTest, TheArrayFormIsAccepted) {
  const auto got = resolve(R"( ["0.1.0","0.2.0","2026-12-01 08:00:00","pending"] )");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->to, "0.2.0");
  EXPECT_EQ(got->result, "ok");
}

TEST_F(LastUpdateTest, AnythingElseGivesNoRecord) {
  EXPECT_FALSE(resolve_last_update(dir_, "0.2.0").has_value());  // no file
  // In order: a missing field, text after the document, a cut-off document, a number for a string,
  // a repeated key, an array one value short, and an empty file.
  for (const std::string text : {
           R"({"from":"0.1.0","to":"0.3.0","result":"pending"})",
           R"({"from":"0.1.0","to":"0.3.0","at":"x","result":"pending"} {})",
           R"({"from":"0.1.0","to":"0.3.0","at":"x","res)",
           R"({"from":"0.1.0","to":3,"at":"x","result":"pending"})",
           R"({"from":"0.1.0","to":"0.3.0","to":"0.3.0","at":"x","result":"pending"})",
           R"(["0.1.0","0.3.0","x"])",
           "",
       }) {
    EXPECT_FALSE(resolve(text).has_value()) << text;
  }
  // The file is left as it is.
  EXPECT_TRUE(std::filesystem::exists(dir_ / kLastUpdateFile));
}

}  // namespace
}  // namespace vexa::server::update
