/*
 * Checks how a registry index is read and judged: `read_index_entry` for the entries,
 * `parse_index` for a whole file, and `check_index_entry` for whether an entry can be used.
 * Reading is strict about types and repeated keys but lenient about missing and unknown ones, so
 * an entry may parse and still be refused by the later check. The tables compare full messages,
 * with line and column, so a change of wording or position shows up here.
 */
#include "vexa-plugins/src/registry.hpp"

#include <optional>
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
  // The reader stops after the array. Without `finish`, text left over behind it would go
  // unnoticed.
  if (auto st = r.finish(); !st) return std::unexpected(std::move(st.error()));
  return entries;
}

TEST(RegistryTest, IndexEntryMessages) {
  struct Case {
    std::string_view what;
    std::string_view text;
    std::string_view message;
  };
  // For a wrong value the column is that of its last character: in `[{"name":null}]` the `null`
  // fills columns 10 to 13, hence 13. For a repeated key it is the closing quote of the second
  // one. An entry may also be an array of its values in order; it has 13 places, so the fourteenth
  // value, the 0 at column 57, counts as trailing.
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
    // Success is written as `ok`, so one column of the table serves both outcomes.
    EXPECT_EQ(r ? std::string("ok") : r.error().text(), c.message) << c.what;
  }
}

TEST(RegistryTest, IndexEntryValues) {
  // Three ways to say nothing: an empty object, nulls with an unknown key, and an empty array. The
  // `size` inside the unknown value must not be taken for the entry's own, where text would be an
  // error.
  auto defaults = read_plugins(R"([{}, {"author": null, "icon_url": null, "unknown": {"size": "x"}}, []])");
  ASSERT_TRUE(defaults) << defaults.error().text();
  ASSERT_EQ(defaults->size(), 3u);
  for (const IndexEntry& e : *defaults) EXPECT_EQ(e, IndexEntry{});

  // Values pass through unchanged: repeated tags stay, a relative icon address is not resolved,
  // and the size is the largest 64-bit unsigned number, which a detour through a floating-point
  // type would alter.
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
  // A short array fills the members from the front; the four values given here leave the others at
  // their defaults.
  IndexEntry positional;
  positional.id = "demo";
  positional.name = "Demo";
  positional.description = "d";
  positional.version = "0.1.0";
  EXPECT_EQ(full->at(1), positional);
}

TEST(RegistryTest, ParseIndex) {
  struct Case {
    std::string_view what;
    std::string_view bytes;
    std::string_view message;  // "ok" when it parses
  };
  // A missing schema passes as 0, as `{}` shows, and 1 passes too, while 2 gets a message of its
  // own instead of a syntax error. Columns count from the start of the line, not of the entry: the
  // second `id` inside `plugins` ends at column 26. The file, like an entry, may be an array of
  // its members.
  const Case cases[] = {
      {"an empty object", "{}", "ok"},
      {"schema 1 with white space after", "{\"schema\":1}\n\t ", "ok"},
      {"schema 2", R"({"schema":2})", "清单格式版本是 2，本体只认 1；先升级本体"},
      {"trailing characters", "{} x", "清单不是合法的 index.json：trailing characters at line 1 column 4"},
      {"not JSON", "<html>", "清单不是合法的 index.json：expected value at line 1 column 1"},
      {"an array of members", "[1,null,null,[]]", "ok"},
      {"a negative schema", R"({"schema":-1})",
       "清单不是合法的 index.json：invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {"a member twice", R"({"name":"a","name":"b"})",
       "清单不是合法的 index.json：duplicate field `name` at line 1 column 18"},
      {"a repeated member inside an entry", R"({"plugins":[{"id":"a","id":"b"}]})",
       "清单不是合法的 index.json：duplicate field `id` at line 1 column 26"},
      {"a wrong type inside an entry", R"({"plugins":[{"size":"1"}]})",
       "清单不是合法的 index.json：invalid type: string \"1\", expected u64 at line 1 column 23"},
      {"plugins null", R"({"plugins":null})",
       "清单不是合法的 index.json：invalid type: null, expected a sequence at line 1 column 15"},
      {"invalid UTF-8 in a kept text", "{\"name\":\"\xff\"}",
       "清单不是合法的 index.json：invalid unicode code point at line 1 column 10"},
  };
  for (const Case& c : cases) {
    const auto r = parse_index(c.bytes);
    EXPECT_EQ(r ? std::string("ok") : r.error().message(), c.message) << c.what;
  }

  const auto empty = parse_index("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, IndexFile{}) << "schema 0, no name, no entries";
  // `updated_at` is kept as plain text, so `today` is accepted; unknown members such as `extra`
  // are skipped along with what they contain.
  const auto full = parse_index(R"({"schema":1,"name":"源","updated_at":"today","extra":{"x":[1]},
      "plugins":[{"id":"demo"},{"id":"other"}]})");
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->schema, 1u);
  EXPECT_EQ(full->name, "源");
  EXPECT_EQ(full->updated_at, "today");
  ASSERT_EQ(full->plugins.size(), 2u);
  EXPECT_EQ(full->plugins[1].id, "other");
}

TEST(RegistryTest, CheckIndexEntry) {
  // A baseline that passes, with the size exactly at the limit. `description` and the other
  // members left at their defaults are not required.
  IndexEntry good;
  good.id = "opc-ua";
  good.name = "OPC UA";
  good.version = "1.0.0";
  good.zip_url = "opc-ua.zip";
  good.sha256 = std::string(64, 'a');
  good.size = kMaxPackageBytes;
  struct Case {
    std::string_view what;
    void (*change)(IndexEntry&);
    std::optional<std::string> reason;
  };
  // Except for the fourth, the failing cases spoil a single member, so the reason can come from
  // nothing else. The fourth clears the entire entry and shows that the id is judged first. Blank
  // means more than ASCII spaces: U+3000 counts as well. The digest is not trimmed: with a space
  // in front it still has 64 characters but is refused.
  const Case cases[] = {
      {"a usable entry, size at the limit", [](IndexEntry&) {}, std::nullopt},
      {"an upper-case digest", [](IndexEntry& e) { e.sha256 = std::string(64, 'F'); }, std::nullopt},
      {"a bad id", [](IndexEntry& e) { e.id = "OPC"; }, "id 不合规"},
      {"a bad id wins over everything", [](IndexEntry& e) { e = IndexEntry{}; }, "id 不合规"},
      {"a blank name", [](IndexEntry& e) { e.name = " \u3000"; }, "缺 name / version"},
      {"no version", [](IndexEntry& e) { e.version = ""; }, "缺 name / version"},
      {"a blank package address", [](IndexEntry& e) { e.zip_url.assign(1, '\t'); }, "缺 zip_url"},
      {"63 digits", [](IndexEntry& e) { e.sha256.pop_back(); }, "sha256 要是 64 位十六进制"},
      {"a space before the digest", [](IndexEntry& e) { e.sha256[0] = ' '; }, "sha256 要是 64 位十六进制"},
      {"a letter past f", [](IndexEntry& e) { e.sha256[10] = 'g'; }, "sha256 要是 64 位十六进制"},
      {"one byte above the limit", [](IndexEntry& e) { e.size = kMaxPackageBytes + 1; }, "压缩包超过 100 MB"},
  };
  for (const Case& c : cases) {
    // A fresh copy per case, so that one change does not leak into the next.
    IndexEntry e = good;
    c.change(e);
    EXPECT_EQ(check_index_entry(e), c.reason) << c.what;
  }
}

}  // namespace
}  // namespace vexa::plugins::registry
