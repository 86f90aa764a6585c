/*
 * Runs tables of input and expected result through the steps that turn typed words into a tool
 * call and a tool's pictures into files. find_tool picks the catalogue entry, map_words fills its
 * arguments in order, and convert_arg gives a single word the type its schema declares. On the way
 * back, decode_picture yields the bytes and picture_path the file name. The steps are called
 * directly with literal JSON, so no server is needed. Expected errors are compared word for word,
 * which makes the messages part of what is fixed here.
 */
#include "vexa-server/src/cli/tool_call.hpp"

#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_reader.hpp"

namespace vexa::server::cli {
namespace {

namespace json = core::json;
namespace fs = std::filesystem;

// Text that does not parse fails the test and yields a default value, so the caller can go on.
json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

std::vector<json::Value> catalogue() {
  // The last two entries, one with a number for a name and one that is no object, must be passed
  // over by the lookup.
  return parse(R"([{"name":"vexa_tags_list"},{"name":"tags-list-x"},{"name":"plugin__p__t"},{"name":7},"x"])")
      .as_array();
}

TEST(CliToolCallTest, FindToolTriesTheNameThenUnderscoresThenThePrefix) {
  const std::vector<json::Value> tools = catalogue();
  // For example, tags-list matches nothing as typed, nor as tags_list, and is found once vexa_ is
  // put in front. tags-list-x exists as typed, so its hyphens stay. Blanks around the word are
  // dropped, but letter case counts, and p__t does not match the tail of plugin__p__t.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"tags-list", "vexa_tags_list"},
      {" tags_list ", "vexa_tags_list"},
      {"vexa_tags_list", "vexa_tags_list"},
      {"tags-list-x", "tags-list-x"},
      {"plugin__p__t", "plugin__p__t"},
      {"Tags_List", std::nullopt},
      {"vexa-tags-list", "vexa_tags_list"},
      {"", std::nullopt},
      {"p__t", std::nullopt},
  };
  for (const auto& [typed, found] : cases) {
    const json::Value* tool = find_tool(tools, typed);
    if (!found) {
      EXPECT_EQ(tool, nullptr) << typed;
      continue;
    }
    ASSERT_NE(tool, nullptr) << typed;
    EXPECT_EQ(tool->find("name")->as_string(), *found) << typed;
  }
}

TEST(CliToolCallTest, ConvertArgFollowsTheDeclaredType) {
  struct Case {
    std::string schema;  // empty: no schema
    std::string word;
    std::string sent;  // compact JSON, or the error message
    bool ok = true;
  };
  // Except for strings and arrays, a typed word has to parse as JSON but need not be of the
  // declared type: 2.5 passes for an integer and 1 for a boolean, while 007 and yes are refused.
  // An array word that is no JSON array is split at commas and empty pieces are dropped, so 5
  // becomes one string. Without a usable type the word is sent as text.
  const std::vector<Case> cases = {
      {R"({"type":"string"})", "007", R"("007")"},
      {"", "007", R"("007")"},
      {R"({"type":5})", "1", R"("1")"},
      {R"({"type":"string"})", "", R"("")"},
      {R"({"type":"integer"})", "007", "limit 要的是 integer，给的是「007」", false},
      {R"({"type":"integer"})", " 5 ", "5"},
      {R"({"type":"integer"})", "2.5", "2.5"},
      {R"({"type":"boolean"})", "yes", "limit 要的是 boolean，给的是「yes」", false},
      {R"({"type":"boolean"})", "1", "1"},
      {R"({"type":"boolean"})", "true", "true"},
      {R"({"type":"object"})", R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"type":"number"})", "1 2", "limit 要的是 number，给的是「1 2」", false},
      {R"({"type":"array"})", "a, b,,c", R"(["a","b","c"])"},
      {R"({"type":"array"})", "[1,2]", "[1,2]"},
      {R"({"type":"array"})", "5", R"(["5"])"},
      {R"({"type":"array"})", "", "[]"},
      {R"({"type":"array"})", "{\"a\":1}", R"(["{\"a\":1}"])"},
  };
  for (const Case& c : cases) {
    const json::Value schema = c.schema.empty() ? json::Value() : parse(c.schema);
    // A missing schema is passed as a null pointer, which is a different case from a schema whose
    // type is unusable.
    const auto value = convert_arg(c.schema.empty() ? nullptr : &schema, "limit", c.word);
    ASSERT_EQ(value.has_value(), c.ok) << c.schema << " " << c.word;
    EXPECT_EQ(c.ok ? json::to_compact(*value) : value.error().message(), c.sent) << c.schema << " " << c.word;
  }
}

TEST(CliToolCallTest, WordsMapToArgumentsInOrder) {
  // view is required but has no declared property, and 3 is no name at all; words without a key
  // are handed out along this required list.
  const json::Value tool = parse(R"({"name":"vexa_get","inputSchema":{"required":["id","view",3],"properties":{
      "id":{"type":"string"},"limit":{"type":"integer"},"tags":{"type":"array"},"on":{"type":"boolean"}}}})");
  const json::Value bare = parse(R"({"name":"vexa_bare"})");
  struct Case {
    const json::Value* tool;
    std::vector<std::string> words;
    std::string sent;  // compact arguments, or the error message
    bool ok = true;
  };
  // A word without a key goes to the first required name still unset, so id=a followed by b fills
  // view. A key counts only if the schema declares it: x=1 is therefore the text for id. Between
  // --json and key=value the later one wins, as the two limit rows show. With both names filled,
  // or none required, a further word is an error.
  const std::vector<Case> cases = {
      {&tool, {"main"}, R"({"id":"main"})"},
      {&tool, {"main", "v1"}, R"({"id":"main","view":"v1"})"},
      {&tool, {"id=a", "b"}, R"({"id":"a","view":"b"})"},
      {&tool, {"id=a", "b", "c"}, "多出来的参数：c（要的话写成 键=值）", false},
      {&tool, {"--json", R"({"limit":5})", "limit=7"}, R"({"limit":7})"},
      {&tool, {"limit=7", "--json", R"({"limit":5})"}, R"({"limit":5})"},
      {&tool, {"tags=a, b,,c", "on=1"}, R"({"on":1,"tags":["a","b","c"]})"},
      {&tool, {"on=yes"}, "on 要的是 boolean，给的是「yes」", false},
      {&tool, {"x=1"}, R"({"id":"x=1"})"},
      {&tool, {"-"}, R"({"id":"-"})"},
      {&tool, {"--json"}, "--json 后面要跟一个 JSON 对象", false},
      {&tool, {"--json", "[1]"}, "--json 后面要跟一个 JSON 对象", false},
      {&tool, {"--json", "5"}, "--json 后面要跟一个 JSON 对象", false},
      {&tool, {"--json={}"}, "不认得这个开关：--json={}", false},
      {&tool, {"--limit=3"}, "不认得这个开关：--limit=3", false},
      {&tool, {"--json", R"({"id":"j"})", "v"}, R"({"id":"j","view":"v"})"},
      {&bare, {}, "{}"},
      {&bare, {"a"}, "多出来的参数：a（要的话写成 键=值）", false},
      {&bare, {"a=1"}, "多出来的参数：a=1（要的话写成 键=值）", false},
  };
  for (const Case& c : cases) {
    const auto arguments = map_words(*c.tool, c.words);
    ASSERT_EQ(arguments.has_value(), c.ok) << ::testing::PrintToString(c.words);
    EXPECT_EQ(c.ok ? json::to_compact(json::Value(*arguments)) : arguments.error().message(), c.sent)
        << ::testing::PrintToString(c.words);
  }
}

TEST(CliToolCallTest, PicturesDecodeFromBothBase64Alphabets) {
  // Padding and white space are skipped wherever they stand, so aGVsbG8=a reads as eight
  // characters and its last group gives l, o and 0x1a. What counts is the number of characters
  // left: five or nine leave a single one over, too few bits for a byte, and the result is none.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"aGVsbG8=", "hello"},
      {"aGVs\r\nbG8=\n", "hello"},
      {"a G V s b G 8", "hello"},
      {"-_-_", "\xfb\xff\xbf"},
      {"+/+/", "\xfb\xff\xbf"},
      {"aGk", "hi"},
      {"aA==", "h"},
      {"", ""},
      {"aGVsbG8=a", "hello\x1a"},
      {"aGVsb", std::nullopt},
      {"aGVsbG8ab==", std::nullopt},
      {"aGV*", std::nullopt},
  };
  for (const auto& [data, bytes] : cases) EXPECT_EQ(decode_picture(data), bytes) << data;
}

TEST(CliToolCallTest, PicturePathsFollowOutOrTheCleanedToolName) {
  const fs::path temp = "/tmp/t";
  struct Case {
    std::optional<std::string> out;
    std::string tool;
    // k is the number of this picture, starting at 1, and count is how many the call returned.
    std::size_t k, count;
    std::string ext;
    std::string path;
  };
  // With an explicit path, a single picture takes it unchanged, even when the extension differs.
  // Several pictures get -k after the stem and their own extension; only the last extension is
  // replaced, and a leading dot does not start one. Without a path, the tool name is cleaned byte
  // by byte, so the three bytes of 中 give three underscores, and a name of just two dots becomes
  // two underscores.
  const std::vector<Case> cases = {
      {std::nullopt, "vexa_snapshot", 1, 1, "png", "/tmp/t/vexa_snapshot-S-1.png"},
      {std::nullopt, "plugin__x__a/../b", 2, 2, "jpg", "/tmp/t/plugin__x__a_.._b-S-2.jpg"},
      {std::nullopt, "..", 1, 1, "png", "/tmp/t/__-S-1.png"},
      {std::nullopt, "a b\\c:中", 1, 1, "svg", "/tmp/t/a_b_c____-S-1.svg"},
      {"shots/a.jpg", "t", 1, 1, "png", "shots/a.jpg"},
      {"shots/a.png", "t", 1, 2, "png", "shots/a-1.png"},
      {"shots/a.png", "t", 2, 2, "jpg", "shots/a-2.jpg"},
      {"shots/a.b.png", "t", 1, 2, "png", "shots/a.b-1.png"},
      {"shots/.hidden", "t", 1, 2, "png", "shots/.hidden-1.png"},
      {"shots/plain", "t", 2, 3, "png", "shots/plain-2.png"},
      {"shots/", "t", 1, 2, "png", "shots/-1.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(picture_path(c.out, temp, c.tool, "S", c.k, c.count, c.ext).string(), c.path) << c.tool;
  }
}

}  // namespace
}  // namespace vexa::server::cli
