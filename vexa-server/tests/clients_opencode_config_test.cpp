/*
 * Drives the writer and the reader of the orvanta entry in OpenCode's configuration against real
 * files under home_. Tests put text into .config/opencode, call write_opencode_entry with the home
 * folder, then compare the chosen path, the outcome, the bytes on disk or the error message. The
 * third argument sets the direction: false writes the entry, true removes it. opencode_entry_url
 * takes the path of a single file instead, so it can be tried on a file of another name.
 */
#include "vexa-server/src/clients/opencode_config.hpp"

#include <gtest/gtest.h>

#include "vexa-server/tests/clients_fixture.hpp"

namespace vexa::server::clients {
namespace {

constexpr std::string_view kUrl = "http://127.0.0.1:8620/mcp";

class OpenCodeConfigTest : public ClientHomeTest {
 protected:
  void SetUp() override {
    ClientHomeTest::SetUp();
    dir_oc_ = home_ / ".config" / "opencode";
    // The folder has to exist before a write; the refusal test deletes it at its end and expects
    // the write to fail.
    std::filesystem::create_directories(dir_oc_);
  }
  static std::string golden(std::string_view name) { return golden_text(std::filesystem::path("opencode") / name); }
  std::filesystem::path dir_oc_;
  // The clock is fixed, so a backup name ends in a known number and can be spelled out in full.
  EditSeams seams_{&fixed_now};
};

TEST_F(OpenCodeConfigTest, TheFormFollowsTheFileGoldenBeforeAndAfter) {
  for (std::string_view name : {"nested", "flat", "providers", "moved"}) {
    const std::string before = golden(std::string(name) + ".before.jsonc");
    ASSERT_FALSE(before.empty()) << name;
    put(dir_oc_ / "opencode.jsonc", before);
    const auto edit = write_opencode_entry(home_, kUrl, false, seams_);
    ASSERT_TRUE(edit) << name << ": " << edit.error().full();
    EXPECT_EQ(edit->path, dir_oc_ / "opencode.jsonc") << name;
    EXPECT_TRUE(edit->outcome.changed) << name;
    EXPECT_EQ(read(dir_oc_ / "opencode.jsonc"), golden(std::string(name) + ".after.jsonc")) << name;
    EXPECT_EQ(opencode_entry_url(dir_oc_ / "opencode.jsonc"), kUrl) << name;
  }
}

TEST_F(OpenCodeConfigTest, TheFileHoldingTheEntryIsTheOneEdited) {
  put(dir_oc_ / "opencode.jsonc", "{\"theme\": \"dark\"}");
  // Here opencode.jsonc exists but lacks the entry, so removal has to choose the file by content.
  // The emptied servers object stays in config.json, which is laid out again, while opencode.jsonc
  // keeps its exact bytes.
  put(dir_oc_ / "config.json", "{\"mcp\": {\"servers\": {\"orvanta\": {\"url\": \"http://x/mcp\"}}}}");
  const auto removed = write_opencode_entry(home_, kUrl, true, seams_);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->path, dir_oc_ / "config.json");
  EXPECT_EQ(removed->outcome.backup_path, dir_oc_ / "config.json.vexa-bak-1700000000");
  EXPECT_EQ(read(dir_oc_ / "config.json"), "{\n  \"mcp\": {\n    \"servers\": {}\n  }\n}\n");
  EXPECT_EQ(read(dir_oc_ / "opencode.jsonc"), "{\"theme\": \"dark\"}");

  // Nothing holds the entry now: removal names the file installing would use.
  const auto nothing = write_opencode_entry(home_, kUrl, true, seams_);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->path, dir_oc_ / "opencode.jsonc");
  EXPECT_FALSE(nothing->outcome.changed);
  // Still one backup: a removal that changes nothing does not write another.
  EXPECT_EQ(names_in(dir_oc_),
            (std::vector<std::string>{"config.json", "config.json.vexa-bak-1700000000", "opencode.jsonc"}));

  // The entry in both places is removed from both.
  put(dir_oc_ / "opencode.json", R"({"mcp": {"orvanta": {}, "servers": {"orvanta": {}}}})");
  const auto both = write_opencode_entry(home_, kUrl, true, seams_);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->path, dir_oc_ / "opencode.json");
  EXPECT_EQ(read(dir_oc_ / "opencode.json"), "{\n  \"mcp\": {\n    \"servers\": {}\n  }\n}\n");
}

TEST_F(OpenCodeConfigTest, ShapesThatCannotHoldTheEntryAreRefused) {
  const std::string path = (dir_oc_ / "opencode.json").string();
  struct Case {
    std::string_view text;
    std::string message;
  };
  // The second row has a providers key and a valid mcp object, so the complaint moves down to
  // mcp.servers.
  const Case cases[] = {
      {R"({"mcp": []})", path + " 中的 mcp 不是对象，请手动处理后再重试"},
      {R"({"providers": 1, "mcp": {"servers": "x"}})", "mcp.servers 不是对象"},
      {"{\"mcp\": ", path + " 不是合法 JSON，已放弃修改以保护原配置"},
      {"[{}]", path + " 顶层不是 JSON 对象，已放弃修改以保护原配置"},
  };
  for (const Case& c : cases) {
    put(dir_oc_ / "opencode.json", c.text);
    const auto failed = write_opencode_entry(home_, kUrl, false, seams_);
    ASSERT_FALSE(failed) << c.text;
    EXPECT_EQ(failed.error().message(), c.message) << c.text;
    EXPECT_EQ(read(dir_oc_ / "opencode.json"), c.text);
  }
  // A single name shows that the refusals left neither a backup nor a temporary file behind.
  EXPECT_EQ(names_in(dir_oc_), (std::vector<std::string>{"opencode.json"}));

  std::filesystem::remove_all(dir_oc_);
  const auto no_folder = write_opencode_entry(home_, kUrl, false, seams_);
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().message().starts_with("创建临时文件失败：")) << no_folder.error().message();
}

TEST_F(OpenCodeConfigTest, TheReaderLooksUnderMcpThenMcpServers) {
  struct Case {
    std::string_view text;
    std::optional<std::string> url;
  };
  // An object directly under mcp wins over mcp.servers, but a string there is passed over, so the
  // second row gives B. An entry whose url is missing or not a string gives an empty string, which
  // keeps it apart from nullopt, meaning no entry. Comments and trailing commas are accepted.
  const Case cases[] = {
      {R"({"mcp": {"orvanta": {"url": "A"}, "servers": {"orvanta": {"url": "B"}}}})", "A"},
      {R"({"mcp": {"orvanta": "A", "servers": {"orvanta": {"url": "B"}}}})", "B"},
      {"// c\n{\"mcp\": {\"servers\": {\"orvanta\": {\"url\": \"B\"},},}}", "B"},
      {R"({"mcp": {"orvanta": {"url": 5}}})", ""},
      {R"({"mcp": {"orvanta": {}}})", ""},
      {R"({"mcp": {"servers": {}}})", std::nullopt},
      {R"({"mcp": "x"})", std::nullopt},
      {R"({"orvanta": {"url": "A"}})", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    put(dir_oc_ / "x.json", c.text);
    EXPECT_EQ(opencode_entry_url(dir_oc_ / "x.json"), c.url) << c.text;
  }
  EXPECT_EQ(opencode_entry_url(dir_oc_ / "absent.json"), std::nullopt);
}

}  // namespace
}  // namespace vexa::server::clients
