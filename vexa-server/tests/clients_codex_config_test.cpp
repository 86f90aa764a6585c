/*
 * Checks the code that edits and reads one table, [mcp_servers."orvanta"], in a TOML
 * configuration. The first tests work on text alone: which lines count as table headers, then
 * whole-file rewrites against golden files and short literals. The fixture tests run the same edit
 * and the reader on a real file in a temporary home folder. A fixed clock makes the backup names
 * predictable.
 */
#include "vexa-server/src/clients/codex_config.hpp"

#include <gtest/gtest.h>

#include "vexa-server/tests/clients_fixture.hpp"

namespace vexa::server::clients {
namespace {

constexpr std::string_view kUrl = "http://127.0.0.1:8620/mcp";

TEST(TomlTableHeaderTest, OnlyPlainTableLinesAreHeaders) {
  struct Case {
    std::string_view line;
    std::optional<std::string> name;
  };
  // The name loses the brackets and the blanks just inside them but keeps its own quotes. Only a
  // comment may follow the closing bracket. An empty name is still a header, so "[]" gives "" and
  // not nullopt.
  const Case cases[] = {
      {"[mcp_servers.\"orvanta\"]", "mcp_servers.\"orvanta\""},
      {"  [ mcp_servers.\"orvanta\" ] # note", "mcp_servers.\"orvanta\""},
      {"[a]#x", "a"},
      {"[a] b", std::nullopt},
      {"[[mcp_servers]]", std::nullopt},
      {"[a", std::nullopt},
      {"a = [1]", std::nullopt},
      {"# [a]", std::nullopt},
      {"[]", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(toml_table_header(c.line), c.name) << c.line;
}

TEST(TomlSetEntryTest, GoldenFilesBeforeAndAfter) {
  struct Case {
    std::string_view name;
    bool remove;
  };
  const Case cases[] = {
      {"other_content", false}, {"single_quoted", false}, {"crlf", true},
      {"only_table", true},     {"header_forms", true},   {"no_entry", true},
  };
  for (const Case& c : cases) {
    const std::string before = golden_text(std::filesystem::path("codex") / (std::string(c.name) + ".before.toml"));
    const std::string after = golden_text(std::filesystem::path("codex") / (std::string(c.name) + ".after.toml"));
    // golden_text gives empty text for a file it cannot read. Without this check a removal case
    // whose two files were both missing would compare "" with "" and pass.
    ASSERT_FALSE(before.empty()) << c.name;
    EXPECT_EQ(toml_set_entry(before, kUrl, c.remove), after) << c.name;
  }
}

TEST(TomlSetEntryTest, TheTableIsTwoLinesWithTheAddressEscaped) {
  EXPECT_EQ(toml_set_entry("", kUrl, false), "[mcp_servers.\"orvanta\"]\nurl = \"http://127.0.0.1:8620/mcp\"\n");
  EXPECT_EQ(toml_set_entry("", "http://h/\"a\\b", false), "[mcp_servers.\"orvanta\"]\nurl = \"http://h/\\\"a\\\\b\"\n");
  EXPECT_EQ(toml_set_entry("", kUrl, true), "");
  EXPECT_EQ(toml_set_entry("\n\n", kUrl, true), "");
}

class CodexConfigTest : public ClientHomeTest {
 protected:
  // The base goes first because it sets home_. The folder is made here because the writer does not
  // make it, as the .codex-missing step below shows.
  void SetUp() override {
    ClientHomeTest::SetUp();
    file_ = home_ / ".codex" / "config.toml";
    std::filesystem::create_directories(file_.parent_path());
  }
  std::filesystem::path file_;
  EditSeams seams_{&fixed_now};
};

TEST_F(CodexConfigTest, TheFileIsCreatedOnInstallAndRewrittenWheneverItExists) {
  EXPECT_FALSE(write_codex_entry(file_, kUrl, true, seams_)->changed);
  EXPECT_FALSE(std::filesystem::exists(file_));

  const auto created = write_codex_entry(file_, kUrl, false, seams_);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->backup_path, std::nullopt);
  EXPECT_EQ(read(file_), "[mcp_servers.\"orvanta\"]\nurl = \"http://127.0.0.1:8620/mcp\"\n");

  // There is no entry to remove here, yet the file is still rewritten: "\r\n" becomes "\n",
  // changed is true and a backup is made. A JSON removal without an entry writes nothing.
  put(file_, "model = \"o3\"\r\n", 0600);
  const auto removed = write_codex_entry(file_, kUrl, true, seams_);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->changed);
  EXPECT_EQ(removed->backup_path, file_.parent_path() / "config.toml.vexa-bak-1700000000");
  EXPECT_EQ(read(file_), "model = \"o3\"\n");
  EXPECT_EQ(mode_of(file_), 0600u);
  EXPECT_EQ(mode_of(*removed->backup_path), 0600u);

  // The byte 0xff never occurs in UTF-8, so the edit stops at reading.
  put(file_, "bad = \"\xff\"\n");
  const auto unreadable = write_codex_entry(file_, kUrl, false, seams_);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "读取配置失败：" + file_.string());

  const auto no_home = home_ / ".codex-missing" / "config.toml";
  const auto failed = write_codex_entry(no_home, kUrl, false, seams_);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("创建临时文件失败：")) << failed.error().message();
}

TEST_F(CodexConfigTest, TheReaderTakesTheLastQuotedUrlOfTheEntryTable) {
  struct Case {
    std::string_view text;
    bool installed;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"[mcp_servers.'orvanta']\nurl='http://127.0.0.1:8620/mcp'\n", true, "http://127.0.0.1:8620/mcp"},
      {"[mcp_servers.orvanta]\r\nurl   =   \"http://127.0.0.1:8620/mcp/\"\r\n", true, "http://127.0.0.1:8620/mcp/"},
      {"[mcp_servers.\"orvanta\"]\nurls = \"x\"\n", true, std::nullopt},
      {"[mcp_servers.\"orvanta\"]\nurl = bare\n", true, std::nullopt},
      {"[mcp_servers.\"orvanta\"]\nurl = \"a\"\nurl = \"b\n", true, "b"},
      {"[mcp_servers.\"orvanta\"]\nurl = \"a\\\"b\"\n", true, "a\\"},
      {"[mcp_servers.\"orvanta\".env]\nurl = \"x\"\n", false, std::nullopt},
      {"[mcp_servers.\"orvanta\"]\n[[mcp_servers]]\nurl = \"elsewhere\"\n", true, std::nullopt},
      {"[other]\nurl = \"http://127.0.0.1:8620/mcp\"\n", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const Case& c : cases) {
    put(file_, c.text);
    const EntryStatus s = toml_entry_status(file_, kUrl);
    EXPECT_EQ(s.installed, c.installed) << c.text;
    EXPECT_EQ(s.configured_url, c.url) << c.text;
    // The configured address may be longer than kUrl, so the one with a trailing slash still
    // points here.
    EXPECT_EQ(s.points_here, c.url && c.url->starts_with(kUrl)) << c.text;
  }
  EXPECT_FALSE(toml_entry_status(home_ / "absent.toml", kUrl).installed);
}

}  // namespace
}  // namespace vexa::server::clients
