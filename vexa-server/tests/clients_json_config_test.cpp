/*
 * Checks how one entry, mcpServers.orvanta, is written to and read from JSON configuration files
 * that may hold comments and trailing commas. The text tests cover the steps in between: stripping
 * comments, building an entry in each style, finding its address and comparing addresses. The
 * fixture tests then run whole edits in a temporary home folder and look at the content, the
 * modes, the backups and the leftover names. An edit must either succeed completely or leave the
 * file as it was.
 */
#include "vexa-server/src/clients/json_config.hpp"

#include <gtest/gtest.h>

#include "vexa-core/src/json_reader.hpp"
#include "vexa-server/tests/clients_fixture.hpp"

namespace vexa::server::clients {
namespace {

namespace j = core::json;

constexpr std::string_view kUrl = "http://127.0.0.1:8620/mcp";

TEST(StripJsonCommentsTest, DropsCommentsAndTrailingCommasOutsideStrings) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"{\"a\": 1, // note\n\"b\": 2}", "{\"a\": 1, \n\"b\": 2}"},
      {"{\"a\": 1 // note\r\n}", "{\"a\": 1 \r\n}"},
      {"{/* one */\"a\": /* two\nlines */ 1}", "{\"a\":  1}"},
      {"{\"u\": \"http://h//x\", \"c\": \"/* kept */\"}", "{\"u\": \"http://h//x\", \"c\": \"/* kept */\"}"},
      {"{\"q\": \"say \\\"//hi\\\"\" // gone\n}", "{\"q\": \"say \\\"//hi\\\"\" \n}"},
      {"{\"b\": \"a\\\\\" // gone\n}", "{\"b\": \"a\\\\\" \n}"},
      {"{\"a\": 1 /* never closed", "{\"a\": 1 "},
      {"/*/ still a comment */{}", "{}"},
      {"[1, 2, ]", "[1, 2 ]"},
      {"{\"a\": [1,\n],\n}", "{\"a\": [1\n]\n}"},
      {"[1, /* c */ ]", "[1  ]"},
      {"[\",]\", \",}\"]", "[\",]\", \",}\"]"},
      {"[1] ,  ", "[1] ,  "},
      {"{\"a\": 1 / 2}", "{\"a\": 1 / 2}"},
      {"1 /", "1 /"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_json_comments(c.in), c.out) << c.in;
}

TEST(JsonEntryTest, EachStyleHasItsShapeAndItsAddressKeys) {
  struct Case {
    EntryStyle style;
    std::string_view text;
  };
  const Case cases[] = {
      {EntryStyle::kTypeHttp, R"({"type":"http","url":"U"})"},
      {EntryStyle::kTransportHttp, R"({"transport":"http","url":"U"})"},
      {EntryStyle::kUrl, R"({"url":"U"})"},
      {EntryStyle::kHttpUrl, R"({"httpUrl":"U"})"},
      {EntryStyle::kServerUrl, R"({"serverUrl":"U"})"},
  };
  for (const Case& c : cases) {
    // Each style goes both ways: the entry built must equal the literal, and the reader must find
    // the address again under that style's key.
    const j::Value entry = json_entry_for_style(c.style, "U");
    EXPECT_EQ(entry, j::parse_value(c.text).value()) << c.text;
    EXPECT_EQ(entry_url(entry, c.style), "U") << c.text;
  }
  // With all three keys present, each style reads its own key first.
  const j::Value all = j::parse_value(R"({"httpUrl": "H", "serverUrl": "S", "url": "U"})").value();
  EXPECT_EQ(entry_url(all, EntryStyle::kHttpUrl), "H");
  EXPECT_EQ(entry_url(all, EntryStyle::kServerUrl), "S");
  EXPECT_EQ(entry_url(all, EntryStyle::kTypeHttp), "U");
  // A url that is not a string is passed over, so kTypeHttp goes on to serverUrl. kHttpUrl has no
  // such step to serverUrl and finds nothing.
  const j::Value odd = j::parse_value(R"({"url": 5, "serverUrl": "S"})").value();
  EXPECT_EQ(entry_url(odd, EntryStyle::kTypeHttp), "S");
  EXPECT_EQ(entry_url(odd, EntryStyle::kHttpUrl), std::nullopt);
}

TEST(SameMcpUrlTest, IgnoresBlanksAndTrailingSlashesOnly) {
  EXPECT_TRUE(same_mcp_url(" http://127.0.0.1:8620/mcp// ", "http://127.0.0.1:8620/mcp"));
  EXPECT_TRUE(same_mcp_url("http://h/mcp/", "\thttp://h/mcp"));
  EXPECT_FALSE(same_mcp_url("http://Host/mcp", "http://host/mcp"));
  EXPECT_FALSE(same_mcp_url("http://h/mcp", "http://h/mcp/x"));
}

class JsonConfigTest : public ClientHomeTest {
 protected:
  std::filesystem::path file_;
  EditSeams seams_{&fixed_now};

  void SetUp() override {
    ClientHomeTest::SetUp();
    file_ = home_ / ".workbuddy" / "mcp.json";
    std::filesystem::create_directories(file_.parent_path());
  }
};

TEST_F(JsonConfigTest, InstallRewritesTheDataSortedAndKeepsABackup) {
  // The input has comments, trailing commas, unsorted keys and an older entry with a headers key.
  // The entry is replaced as a whole and not merged, so headers is gone from the result, while the
  // neighbouring entry and the other settings stay.
  put(file_,
      "// settings\n{\"z\": 1, /* x */ \"a\": {\"y\": [1, 2.5, ], \"b\": null},\n"
      " \"mcpServers\": {\"other\": {\"command\": \"x\"}, \"orvanta\": {\"url\": \"old\", \"headers\": {}}},}\n",
      0600);
  const auto done = write_json_entry(file_, kUrl, EntryStyle::kTypeHttp, false, seams_);
  ASSERT_TRUE(done) << done.error().full();
  EXPECT_TRUE(done->changed);
  EXPECT_EQ(done->backup_path, home_ / ".workbuddy" / "mcp.json.vexa-bak-1700000000");
  EXPECT_EQ(read(file_),
            "{\n"
            "  \"a\": {\n"
            "    \"b\": null,\n"
            "    \"y\": [\n"
            "      1,\n"
            "      2.5\n"
            "    ]\n"
            "  },\n"
            "  \"mcpServers\": {\n"
            "    \"orvanta\": {\n"
            "      \"type\": \"http\",\n"
            "      \"url\": \"http://127.0.0.1:8620/mcp\"\n"
            "    },\n"
            "    \"other\": {\n"
            "      \"command\": \"x\"\n"
            "    }\n"
            "  },\n"
            "  \"z\": 1\n"
            "}\n");
  EXPECT_EQ(mode_of(file_), 0600u);
  EXPECT_EQ(mode_of(*done->backup_path), 0600u);
  // The rewritten file loses its comments, so the backup is the one place where they survive.
  EXPECT_TRUE(read(*done->backup_path).starts_with("// settings"));
}

TEST_F(JsonConfigTest, AMissingFileIsCreatedWithoutBackupButNoFolderIs) {
  const auto done = write_json_entry(file_, kUrl, EntryStyle::kServerUrl, false, seams_);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->backup_path, std::nullopt);
  EXPECT_EQ(read(file_), "{\n  \"mcpServers\": {\n    \"orvanta\": {\n      \"serverUrl\": \"" + std::string(kUrl) +
                             "\"\n    }\n  }\n}\n");
  EXPECT_EQ(names_in(file_.parent_path()), (std::vector<std::string>{"mcp.json"}));

  const auto no_folder = home_ / ".qwen" / "settings.json";
  const auto failed = write_json_entry(no_folder, kUrl, EntryStyle::kHttpUrl, false, seams_);
  ASSERT_FALSE(failed);
  // The temporary file belongs in the target's own folder, so a missing folder already stops the
  // edit there.
  EXPECT_TRUE(failed.error().message().starts_with("创建临时文件失败：" + no_folder.parent_path().string()));
  EXPECT_FALSE(std::filesystem::exists(no_folder.parent_path()));
}

TEST_F(JsonConfigTest, FilesThatAreNotUnderstoodAreLeftUntouched) {
  const std::string shown = file_.string();
  struct Case {
    std::string_view text;
    std::string message;
  };
  // A byte order mark is refused, not skipped. In the unclosed comment case the stripping also
  // takes the final brace, so the object never ends. A null mcpServers counts as present with the
  // wrong type, not as missing.
  const Case cases[] = {
      {"\xef\xbb\xbf{\"mcpServers\": {}}", shown + " 不是合法 JSON，已放弃修改以保护原配置"},
      {"{\"mcpServers\": {} /* never closed }", shown + " 不是合法 JSON，已放弃修改以保护原配置"},
      {"{\"a\": 1} {\"b\": 2}", shown + " 不是合法 JSON，已放弃修改以保护原配置"},
      {"[]", shown + " 顶层不是 JSON 对象，已放弃修改以保护原配置"},
      {"\"text\"", shown + " 顶层不是 JSON 对象，已放弃修改以保护原配置"},
      {"{\"mcpServers\": []}", shown + " 中的 mcpServers 不是对象，请手动处理后再重试"},
      {"{\"mcpServers\": null}", shown + " 中的 mcpServers 不是对象，请手动处理后再重试"},
  };
  for (const Case& c : cases) {
    put(file_, c.text);
    // A removal must refuse these texts just as an installation does, since both would rewrite the
    // whole file.
    for (bool remove : {false, true}) {
      const auto failed = write_json_entry(file_, kUrl, EntryStyle::kTypeHttp, remove, seams_);
      ASSERT_FALSE(failed) << c.text;
      EXPECT_EQ(failed.error().message(), c.message) << c.text;
    }
    EXPECT_EQ(read(file_), c.text);
    EXPECT_FALSE(json_entry_status(file_, kUrl, EntryStyle::kTypeHttp).installed) << c.text;
  }
  // No backup appears either: the text is judged before anything is written.
  EXPECT_EQ(names_in(file_.parent_path()), (std::vector<std::string>{"mcp.json"}));
}

TEST_F(JsonConfigTest, BlankFilesAndFoldersStartFromAnEmptyObject) {
  // Text of blanks alone is not valid JSON, but it is taken as an empty object.
  put(file_, " \n\t");
  ASSERT_TRUE(write_json_entry(file_, kUrl, EntryStyle::kUrl, false, seams_));
  EXPECT_EQ(json_entry_status(file_, kUrl, EntryStyle::kUrl).configured_url, kUrl);

  const auto folder = home_ / ".kimi-code" / "mcp.json";
  std::filesystem::create_directories(folder);
  // A folder at the path gets as far as the last step, and the error comes from the replacement.
  // read_config_text by itself would refuse a folder.
  const auto failed = write_json_entry(folder, kUrl, EntryStyle::kUrl, false, seams_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "替换文件失败：" + folder.string());
}

TEST_F(JsonConfigTest, RemovalWritesOnlyWhenTheEntryIsThere) {
  const std::string without = "{\"mcpServers\": {\"other\": {}}, // mine\n}";
  put(file_, without);
  // With no entry to remove, the bytes must stay as they are, comment and blanks included; a
  // rewrite would drop the comment and sort the keys.
  for (const std::string& text : {without, std::string("{}"), std::string("")}) {
    put(file_, text);
    const auto nothing = write_json_entry(file_, kUrl, EntryStyle::kTypeHttp, true, seams_);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->changed);
    EXPECT_EQ(read(file_), text);
  }
  const auto missing = home_ / ".workbuddy" / "absent.json";
  EXPECT_FALSE(write_json_entry(missing, kUrl, EntryStyle::kTypeHttp, true, seams_)->changed);
  EXPECT_EQ(names_in(file_.parent_path()), (std::vector<std::string>{"mcp.json"}));

  put(file_, "{\"mcpServers\": {\"orvanta\": {\"url\": \"x\"}}}");
  const auto removed = write_json_entry(file_, kUrl, EntryStyle::kTypeHttp, true, seams_);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->changed);
  // mcpServers stays as an empty object after its last entry is gone.
  EXPECT_EQ(read(file_), "{\n  \"mcpServers\": {}\n}\n");
}

// The first backup holds the user's text, the second the result of the installation. If both edits
// used the same name, the second would destroy the only copy of the original with its comment.
TEST_F(JsonConfigTest, TwoChangesInOneSecondKeepBothBackups) {
  const std::string original = "{\"mine\": true} // the user's own\n";
  put(file_, original, 0600);
  ASSERT_TRUE(write_json_entry(file_, kUrl, EntryStyle::kTypeHttp, false, seams_));
  ASSERT_TRUE(write_json_entry(file_, kUrl, EntryStyle::kTypeHttp, true, seams_));
  const auto dir = file_.parent_path();
  EXPECT_EQ(names_in(dir),
            (std::vector<std::string>{"mcp.json", "mcp.json.vexa-bak-1700000000", "mcp.json.vexa-bak-1700000000-2"}));
  EXPECT_EQ(read(dir / "mcp.json.vexa-bak-1700000000"), original);
  EXPECT_EQ(mode_of(dir / "mcp.json.vexa-bak-1700000000-2"), 0600u);
  EXPECT_EQ(read(file_), "{\n  \"mcpServers\": {},\n  \"mine\": true\n}\n");
}

TEST_F(JsonConfigTest, TheReaderReportsTheEntryAndWhereItPoints) {
  struct Case {
    std::string_view text;
    bool installed;
    std::optional<std::string> url;
    bool points_here;
  };
  // An entry counts as installed when it is an object, even without an address, as the command
  // entry shows; a plain string in its place does not count. A trailing slash does not keep an
  // address from pointing here. Text that cannot be parsed reads as not installed, with no error.
  const Case cases[] = {
      {R"({"mcpServers": {"orvanta": {"type": "http", "url": "http://127.0.0.1:8620/mcp/"}}})", true,
       "http://127.0.0.1:8620/mcp/", true},
      {"// c\n{\"mcpServers\": {\"orvanta\": {\"url\": \"http://10.0.0.9:8620/mcp\"},},}", true,
       "http://10.0.0.9:8620/mcp", false},
      {R"({"mcpServers": {"orvanta": {"command": "npx"}}})", true, std::nullopt, false},
      {R"({"mcpServers": {"orvanta": "http://127.0.0.1:8620/mcp"}})", false, std::nullopt, false},
      {R"({"mcpServers": {"other": {}}})", false, std::nullopt, false},
      {R"({"mcpServers": []})", false, std::nullopt, false},
      {"", false, std::nullopt, false},
      {"{", false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    put(file_, c.text);
    const EntryStatus s = json_entry_status(file_, kUrl, EntryStyle::kTypeHttp);
    EXPECT_EQ(s.installed, c.installed) << c.text;
    EXPECT_EQ(s.configured_url, c.url) << c.text;
    EXPECT_EQ(s.points_here, c.points_here) << c.text;
  }
  EXPECT_FALSE(json_entry_status(home_ / "absent.json", kUrl, EntryStyle::kTypeHttp).installed);
}

}  // namespace
}  // namespace vexa::server::clients
