/*
 * Pins the symbol catalogue at three levels: the index text built into the program, the shared
 * list that catalogue() hands out, and load_catalogue() on small hand-written indexes. The first
 * tests fix counts and positions, so a change to the shipped index must be matched here. The last
 * two run tables through the parser, which returns either the entries or an error text.
 */
#include "vexa-design/src/symbols.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::design::symbols {
namespace {

TEST(SymbolCatalogue, ShippedIndex) {
  const std::span<const SymbolEntry> all = catalogue();
  // Stops the test on a wrong size, so that front(), back() and the fixed positions below are not
  // read from a shorter list.
  ASSERT_EQ(all.size(), 75u);
  EXPECT_EQ(all.front(), (SymbolEntry{"光伏阵列.svg", "光伏阵列", std::nullopt, {"光伏", "组件", "方阵", "PV"}}));
  EXPECT_EQ(all.back(), (SymbolEntry{"装配工位.svg", "装配工位", "station", {"工位", "拧紧", "装配", "工作站"}}));
  EXPECT_EQ(all[22].name, "车铣复合");
  EXPECT_EQ(all[47].name, "数控机床");
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const SymbolEntry& e) { return e.kind.has_value(); }), 21);
  for (const SymbolEntry& e : all) EXPECT_EQ(e.id, e.name + ".svg");
  std::vector<std::string> kinds;
  for (const SymbolEntry& e : all) {
    if (e.kind) kinds.push_back(*e.kind);
  }
  // adjacent_find compares neighbours only, so the kinds must be sorted for a repeated one to show
  // up.
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(std::adjacent_find(kinds.begin(), kinds.end()), kinds.end()) << "a kind occurs twice";
}

TEST(SymbolCatalogue, CompiledInIndexIsTheWebFile) {
  // Binary mode keeps line ends as they are, as the comparison is byte for byte. If the file
  // cannot be opened, `bytes` stays empty and the comparison fails.
  std::ifstream in(VEXA_SYMBOL_INDEX_FILE, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(index_text(), bytes.str());
  EXPECT_EQ(index_text().size(), 11127u);
}

TEST(SymbolCatalogue, ParsedOnceAndShared) {
  // Each thread writes its own slot and both are joined before the slots are read. Equal addresses
  // mean that even two competing first calls got one list.
  const SymbolEntry* seen[2] = {};
  std::thread a([&] { seen[0] = catalogue().data(); });
  std::thread b([&] { seen[1] = catalogue().data(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], catalogue().data());
}

TEST(LoadCatalogue, IndexForms) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<SymbolEntry> entries;
  };
  const Case cases[] = {
      {"kind and match may be absent, source is not needed",
       R"({"items":[{"id":"a.svg","name":"a"}],"extra":1})",
       {{"a.svg", "a", std::nullopt, {}}}},
      {"null kind",
       R"({"source":"x","items":[{"id":"a.svg","name":"a","kind":null,"match":["泵",""]}]})",
       {{"a.svg", "a", std::nullopt, {"泵", ""}}}},
      {"empty list", R"({"items":[]})", {}},
  };
  for (const Case& c : cases) {
    auto parsed = load_catalogue(c.text);
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().text();
    EXPECT_EQ(*parsed, c.entries) << c.name;
  }
}

TEST(LoadCatalogue, BrokenIndexes) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"items":[],"items":[]})", "duplicate field `items`"},
      {R"({"source":"x"})", "missing field `items`"},
      {R"({"items":[{"name":"a"}]})", "missing field `id`"},
      {R"({"items":[{"id":"a.svg"}]})", "missing field `name`"},
      {R"({"items":[{"id":"a.svg","name":"a","kind":3}]})", "invalid type"},
      {R"({"items":[{"id":"a.svg","name":"a","match":"泵"}]})", "invalid type"},
      {R"({"items":[)", "EOF"},
      {"[]", "invalid type"},
  };
  for (const Case& c : cases) {
    auto parsed = load_catalogue(c.text);
    ASSERT_FALSE(parsed) << c.text;
    // Searches for the expected words inside the error, so the rest of the message may vary.
    EXPECT_NE(parsed.error().text().find(c.error), std::string::npos) << c.text << ": " << parsed.error().text();
  }
}

}  // namespace
}  // namespace vexa::design::symbols
