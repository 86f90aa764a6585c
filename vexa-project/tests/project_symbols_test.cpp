/*
 * Runs screens with and without missing symbols through record_symbol_misses and compares the
 * tally in symbol-misses.json afterwards, either parsed by load_symbol_misses or as raw bytes. The
 * call returns the misses of the one screen it is given, while the file sums them by name over
 * calls. Later steps within a test therefore build on the counts left by earlier ones.
 */
#include "vexa-project/src/project_symbols.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vexa-core/src/text.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::project {
namespace {

namespace fs = std::filesystem;
using testing::screen;
using testing::StoreTest;
using testing::unit;
using testing::write_file;

using SymbolMissesTest = StoreTest;

// The image names its symbol outright, so this unit is not counted as a miss even though it has a
// name and a kind.
model::Unit explicit_symbol(std::string id) {
  model::Unit u = unit(std::move(id), "阀门", {}, "valve");
  u.image = "symbol:调节阀.svg";
  return u;
}

// Keeps the order of the records, so a comparison checks sorting as well as totals, and leaves out
// the timestamp, which differs from run to run.
std::vector<std::pair<std::string, std::uint64_t>> counts(const std::vector<SymbolMissRecord>& records) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& r : records) out.emplace_back(r.name, r.count);
  return out;
}

TEST_F(SymbolMissesTest, AScreenWithoutMissesTouchesNothing) {
  EXPECT_EQ(*record_symbol_misses(store(), screen("s1", {explicit_symbol("v1")})), 0u);
  EXPECT_FALSE(exists(project()));
  EXPECT_TRUE(load_symbol_misses(store()).empty());
}

TEST_F(SymbolMissesTest, MissesAreTalliedByTrimmedName) {
  // Four units give three misses: " P" and "P" share one record after trimming, Q has its own, and
  // the unit with an explicit symbol is left out.
  model::Screen s = screen("s1", {unit("a", " P", {}, "pump"), unit("b", "P", {}, "valve"), unit("c", "Q", {}, "pump"),
                                  explicit_symbol("v")});
  EXPECT_EQ(*record_symbol_misses(store(), s), 3u);
  auto records = load_symbol_misses(store());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, "P");
  // P was met first as a pump and then as a valve; the first kind is the one kept.
  EXPECT_EQ(records[0].kind, "pump");
  EXPECT_EQ(records[0].count, 2u);
  EXPECT_EQ(records[0].last_screen_id, "s1");
  EXPECT_THAT(records[0].updated_at, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
  EXPECT_EQ(records[1].name, "Q");
  EXPECT_THAT(project_file("symbol-misses.json"), ::testing::StartsWith("[\n  {\n    \"name\": \"P\",\n"));

  // Another screen, another kind: count and screen change, the kind stays.
  EXPECT_EQ(*record_symbol_misses(store(), screen("s2", {unit("x", "Q", {}, "tank"), unit("y", "Q", {}, "tank")})), 2u);
  records = load_symbol_misses(store());
  // Q goes from 1 to 1 + 2 = 3 and passes P at 2, so records are ordered by falling count, not by
  // first appearance.
  EXPECT_EQ(counts(records), (std::vector<std::pair<std::string, std::uint64_t>>{{"Q", 3}, {"P", 2}}));
  EXPECT_EQ(records[0].kind, "pump");
  EXPECT_EQ(records[0].last_screen_id, "s2");
}

TEST_F(SymbolMissesTest, BlankNamesCountButAreNotRecorded) {
  EXPECT_EQ(*record_symbol_misses(store(), screen("s1", {unit("a", "  ", {}, "pump")})), 1u);
  // A miss with nothing to record still writes the file, unlike a screen without misses, which
  // does not even create the project folder.
  EXPECT_EQ(project_file("symbol-misses.json"), "[]\n");
}

TEST_F(SymbolMissesTest, InvalidFilesReadAsEmptyAndAreReplaced) {
  const std::string record = R"({"name":"Z","kind":"k","count":5,"last_screen_id":"s","updated_at":"t"})";
  // One bad record spoils the whole file: a missing field, a negative or fractional count, or text
  // after the array gives an empty list, not a partial one.
  const std::vector<std::string> invalid = {
      "not json",
      "{}",
      R"([{"name":"Z","kind":"k","count":5,"last_screen_id":"s"}])",
      R"([{"name":"Z","kind":"k","count":-1,"last_screen_id":"s","updated_at":"t"}])",
      R"([{"name":"Z","kind":"k","count":1.5,"last_screen_id":"s","updated_at":"t"}])",
      "[" + record + "] x",
  };
  for (const std::string& bytes : invalid) {
    write_file(project() / "symbol-misses.json", bytes);
    EXPECT_TRUE(load_symbol_misses(store()).empty()) << bytes;
  }
  record_symbol_misses(store(), screen("s1", {unit("a", "P")}));
  // The bytes left by the last invalid case held Z with 5, yet only P remains: nothing is salvaged
  // from a file that does not parse.
  EXPECT_EQ(counts(load_symbol_misses(store())), (std::vector<std::pair<std::string, std::uint64_t>>{{"P", 1}}));

  write_file(project() / "symbol-misses.json",
             "[" + record + R"(,{"name":"a","kind":"","count":5,"last_screen_id":"","updated_at":"","x":1},)" +
                 R"({"name":"B","kind":"","count":5,"last_screen_id":"","updated_at":""}])");
  // An unknown key such as "x" does not invalidate a record. Equal counts are ordered by the bytes
  // of the name, so capitals come before "a".
  EXPECT_EQ(counts(load_symbol_misses(store())),
            (std::vector<std::pair<std::string, std::uint64_t>>{{"B", 5}, {"Z", 5}, {"a", 5}}));
  record_symbol_misses(store(), screen("s1", {unit("a", "P")}));
  EXPECT_THAT(project_file("symbol-misses.json"), ::testing::Not(::testing::HasSubstr("\"x\"")));
}

TEST_F(SymbolMissesTest, AFileInPlaceOfTheProjectFolderIsAnError) {
  // A regular file at the project path makes creating the folder fail, and the error must reach
  // the caller instead of being swallowed.
  write_file(project(), "");
  auto r = record_symbol_misses(store(), screen("s1", {unit("a", "P")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "创建符号统计目录失败：" + core::display_path(project()));
}

}  // namespace
}  // namespace vexa::project
