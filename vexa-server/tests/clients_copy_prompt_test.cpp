/*
 * Checks the instructions that copy_prompt builds for pasting into an AI client: where to merge
 * the entry, the address, and a fenced block with the entry in that client's format. Whole texts
 * are compared with golden files, then single fragments for further clients and edge cases.
 */
#include "vexa-server/src/clients/copy_prompt.hpp"

#include <gtest/gtest.h>

#include "vexa-server/tests/clients_fixture.hpp"

namespace vexa::server::clients {
namespace {

TEST(CopyPromptTest, GoldenInstructionsPerEntryFormat) {
  struct Case {
    std::string_view id;
    std::string_view name;
    std::string_view url;
    std::string_view file;
  };
  const Case cases[] = {
      {"workbuddy", "WorkBuddy", "http://127.0.0.1:8620/mcp", "workbuddy.txt"},
      {"codex", "Codex", "http://10.0.0.5:8620/mcp", "codex.txt"},
      {"opencode", "OpenCode", "http://127.0.0.1:8620/mcp", "opencode.txt"},
  };
  for (const Case& c : cases) {
    const std::string expected = golden_text(std::filesystem::path("prompts") / c.file);
    // A golden file that cannot be read gives empty text, so this reports the file's name instead
    // of a confusing comparison.
    ASSERT_FALSE(expected.empty()) << c.file;
    EXPECT_EQ(copy_prompt(c.id, c.name, c.url), expected) << c.file;
  }
}

TEST(CopyPromptTest, EachClientNamesItsFileAndEntry) {
  const std::string trae = copy_prompt("trae", "Trae CN", "http://h/mcp");
  EXPECT_NE(trae.find("合并写入 Trae CN 用户目录 mcp.json（"), std::string::npos);
  EXPECT_NE(
      trae.find("```\n{\n  \"mcpServers\": {\n    \"orvanta\": {\n      \"url\": \"http://h/mcp\"\n    }\n  }\n}\n```"),
      std::string::npos);
  EXPECT_TRUE(trae.ends_with("```"));

  // This client's entry holds its address under httpUrl, where the one above uses url.
  const std::string qwen = copy_prompt("qwen", "Qwen Code", "http://h/mcp");
  EXPECT_NE(qwen.find("\"httpUrl\": \"http://h/mcp\""), std::string::npos);

  // The address goes into the TOML text escaped, into the line as given.
  const std::string codex = copy_prompt("codex", "Codex", "http://h/\"x\\");
  EXPECT_NE(codex.find("接口地址：http://h/\"x\\\n"), std::string::npos);
  EXPECT_NE(codex.find("```\n[mcp_servers.\"orvanta\"]\nurl = \"http://h/\\\"x\\\\\"\n```"), std::string::npos);

  // An id without a format of its own still gets a usable text: a general name for the file, the
  // given client name, and an entry with a type key.
  const std::string unknown = copy_prompt("vscode", "VS Code", "http://h/mcp");
  EXPECT_NE(unknown.find("合并写入 MCP 配置文件（保留原有其他配置），完成后告诉我重启 VS Code 即可生效："),
            std::string::npos);
  EXPECT_NE(unknown.find("\"type\": \"http\""), std::string::npos);
}

}  // namespace
}  // namespace vexa::server::clients
