#include "vexa-plugins/src/registry.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/json_reader.hpp"

namespace vexa::plugins::registry {
namespace {

// Reads `plugins` as the whole text.
json::ReadResult<std::vector<IndexEntry>> read_plugins(std::string_view text) {
  json::Reader r(text, json::Form::kText);
  auto entries = read_index_entry(r);
  if (!entries) return entries;
  if (auto st = r.finish(); !st) return std::unexpected(std::move(st.error()));
  return entries;
}

TEST(RegistryTest, IndexEntryMessages) {
  struct Case {
    std::string_view what;
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {"every member defaulted", R"([{}])", "ok"},
      {"null optional texts", R"([{"author":null,"homepage":null,"min_app_version":null,"icon_url":null}])", "ok"},
      {"a null name", R"([{"name":null}])", "invalid type: null, expected a string at line 1 column 13"},
      {"a null package address", R"([{"zip_url":null}])", "invalid type: null, expected a string at line 1 column 16"},
      {"a size as text", R"([{"size":"1024"}])", "invalid type: string \"1024\", expected u64 at line 1 column 15"},
      {"a fractional size", R"([{"size":1024.0}])",
       "invalid type: floating point `1024.0`, expected u64 at line 1 column 15"},
      {"a null size", R"([{"size":null}])", "invalid type: null, expected u64 at line 1 column 13"},
      {"a negative size", R"([{"size":-1}])", "invalid value: integer `-1`, expected u64 at line 1 column 11"},
      {"tags as one text", R"([{"tags":"a,b"}])",
       "invalid type: string \"a,b\", expected a sequence at line 1 column 14"},
      {"empty and absent tags", R"([{"tags":[]},{}])", "ok"},
      {"a number for has_ui", R"([{"has_ui":1}])", "invalid type: integer `1`, expected a boolean at line 1 column 12"},
      {"keys of a newer format", R"([{"signature":{"alg":[1]},"mirrors":[null],"beta":null,"id":"demo"}])", "ok"},
      {"plugins as an object", R"({"a":1})", "invalid type: map, expected a sequence at line 1 column 0"},
      {"no entries", R"([])", "ok"},
      {"the positional form", R"([["demo","Demo","d","0.1.0"]])", "ok"},
      {"fourteen values", R"([["a","b","c","d",[],null,null,null,null,"z","s",1,true,0]])",
       "trailing characters at line 1 column 57"},
      {"a key twice", R"([{"id":"a","id":"b"}])", "duplicate field `id` at line 1 column 15"},
      {"an entry that is no record", R"([5])",
       "invalid type: integer `5`, expected struct IndexEntry at line 1 column 2"},
  };
  for (const Case& c : cases) {
    auto r = read_plugins(c.text);
    EXPECT_EQ(r ? std::string("ok") : r.error().text(), c.message) << c.what;
  }
}

TEST(RegistryTest, IndexEntryValues) {
  auto defaults = read_plugins(R"([{}, {"author": null, "icon_url": null, "unknown": {"size": "x"}}, []])");
  ASSERT_TRUE(defaults) << defaults.error().text();
  ASSERT_EQ(defaults->size(), 3u);
  for (const IndexEntry& e : *defaults) EXPECT_EQ(e, IndexEntry{});

  auto full = read_plugins(R"([{"id": "opc-ua", "name": "OPC UA", "description": "d", "version": "1.2.0",
      "tags": ["驱动", "驱动"], "author": "A", "homepage": "https://x.example", "min_app_version": "0.2.0",
      "icon_url": "icons/opc.svg", "zip_url": "opc-ua-1.2.0.zip", "sha256": " AB ", "size": 18446744073709551615,
      "has_ui": true}, ["demo", "Demo", "d", "0.1.0"]])");
  ASSERT_TRUE(full) << full.error().text();
  ASSERT_EQ(full->size(), 2u);
  const IndexEntry& e = full->at(0);
  EXPECT_EQ(e.tags, (std::vector<std::string>{"驱动", "驱动"}));
  EXPECT_EQ(e.min_app_version, "0.2.0");
  EXPECT_EQ(e.icon_url, "icons/opc.svg");
  EXPECT_EQ(e.sha256, " AB ");  // taken as written
  EXPECT_EQ(e.size, 18446744073709551615u);
  EXPECT_TRUE(e.has_ui);
  IndexEntry positional;
  positional.id = "demo";
  positional.name = "Demo";
  positional.description = "d";
  positional.version = "0.1.0";
  EXPECT_EQ(full->at(1), positional);
}

}  // namespace
}  // namespace vexa::plugins::registry
