/*
 * Runs the connect-ai command in process through main_dispatch and checks what it prints, returns
 * and leaves in a user's home folder. Each run yields an exit code and the text of both output
 * streams, which the tests compare with the client configuration files and skill folders under the
 * fixture's home. Installing and removing are checked on the files themselves, and the listing is
 * checked against clients put into different states beforehand. The data directory also holds a
 * plug-in with a skill of its own, so an install that wrote plug-in packs would show up as an
 * extra folder name.
 */
#include "vexa-server/src/process/connect_ai_command.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "vexa-core/src/text.hpp"
#include "vexa-server/src/clients/locations.hpp"
#include "vexa-server/src/clients/skill_packs.hpp"
#include "vexa-server/src/process/dispatch.hpp"
#include "vexa-server/tests/clients_fixture.hpp"

namespace vexa::server::process {
namespace {

namespace fs = std::filesystem;
using clients::ClientHomeTest;

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

class ConnectAiTest : public ClientHomeTest {
 protected:
  void SetUp() override {
    ClientHomeTest::SetUp();
    // A data directory holding a plug-in with a skill: the command line runs
    // no server, so its packs must not be written.
    put(dir_ / "data" / "plugins" / "alpha" / "plugin.json",
        R"({"id":"alpha","name":"演示","description":"一句话","version":"1.0.0","skills":["skills/report"]})");
    put(dir_ / "data" / "plugins" / "alpha" / "skills" / "report" / "SKILL.md", "# 报表\n");
    // Optional, because the variable can be set only here, once the folder path is known; its
    // destructor ends the override after the test.
    data_dir_.emplace("VEXA_DATA_DIR", (dir_ / "data").c_str());
  }

  // Puts the program name and the subcommand in front, so callers pass only the options.
  static Outcome connect(std::vector<std::string> args) {
    args.insert(args.begin(), {"orvanta", "connect-ai"});
    std::ostringstream out, err;
    const int code = main_dispatch(args, out, err);
    return {code, out.str(), err.str()};
  }

  std::string config_of(std::string_view id) const {
    return core::display_path(*clients::client_config_path(home_, id));
  }

  static std::vector<std::string> pack_names() {
    std::vector<std::string> names;
    for (const auto& p : clients::builtin_packs()) names.emplace_back(p.name);
    // Sorted because the result is compared element by element with folder listings.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::optional<vexa::testing::ScopedEnv> data_dir_;
};

TEST_F(ConnectAiTest, CodexGetsItsTomlTableTheThreePacksAndABackupOfItsFile) {
  const fs::path toml = home_ / ".codex" / "config.toml";
  put(toml, "model = \"o3\"\n");
  const Outcome r = connect({"--client", "codex", "--url", "http://127.0.0.1:8620/mcp"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The user's setting stays in front, and the new table follows after a blank line.
  EXPECT_EQ(clients::file_text(toml),
            "model = \"o3\"\n\n[mcp_servers.\"orvanta\"]\nurl = \"http://127.0.0.1:8620/mcp\"\n");
  const std::string backup_line = "原配置备份：";
  const auto at = r.out.find(backup_line);
  ASSERT_NE(at, std::string::npos) << r.out;
  // Cuts the path out of the last line, without the newline at its end. The label is 18 bytes in
  // UTF-8, so with `at` = 100 and 150 bytes of output the path has 150 - 100 - 18 - 1 = 31 bytes.
  const std::string backup = r.out.substr(at + backup_line.size(), r.out.size() - at - backup_line.size() - 1);
  EXPECT_EQ(clients::file_text(backup), "model = \"o3\"\n");
  EXPECT_EQ(
      r.out.substr(0, at),
      "已成功加入 Codex（写入连接配置与 3 项实施技能），重启 Codex 后即可生效。\n配置文件：" + toml.string() + "\n");
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(names_in(home_ / ".codex" / "skills"), pack_names());
  EXPECT_EQ(names_in(home_ / ".agents" / "skills"), pack_names());

  // Removal: the entry goes, the other settings and a fresh backup stay.
  const Outcome removed = connect({"--client", "codex", "--uninstall"});
  ASSERT_EQ(removed.code, 0) << removed.err;
  EXPECT_EQ(removed.out.rfind("已从 Codex 移除 Orvanta 的接入配置与实施技能，重启 Codex 后生效。\n配置文件：" +
                                  toml.string() + "\n原配置备份：",
                              0),
            0u)
      << removed.out;
  EXPECT_EQ(clients::file_text(toml).find("orvanta"), std::string::npos);
  EXPECT_TRUE(names_in(home_ / ".codex" / "skills").empty());
}

TEST_F(ConnectAiTest, AnInstallFromTheCommandLineClearsPluginCopiesAndLeavesTheUsersFolders) {
  const fs::path skills = home_ / ".workbuddy" / "skills";
  put(skills / "report" / "SKILL.md", "# 报表\n");
  // The marker file is what sets a plug-in's copy apart from a folder of the user's: "report"
  // carries it and is cleared, "mine" does not and stays.
  put(skills / "report" / ".orvanta-plugin", "alpha");
  put(skills / "mine" / "SKILL.md", "# 自己的\n");
  const Outcome r = connect({"--client", "workbuddy"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> expected = pack_names();
  // Placing "mine" first keeps the list sorted only as long as the names of the built-in packs
  // sort after it.
  expected.insert(expected.begin(), "mine");
  EXPECT_EQ(names_in(skills), expected);
}

TEST_F(ConnectAiTest, TheListingNamesEachClientsState) {
  fs::create_directories(home_ / ".workbuddy");
  ASSERT_EQ(connect({"--client", "workbuddy"}).code, 0);
  // One pack gone: installed, but out of date.
  fs::remove_all(*clients::client_skills_dir(home_, "workbuddy") / std::string(clients::builtin_packs()[0].name));
  fs::create_directories(home_ / ".codex");
  ASSERT_EQ(connect({"--client", "codex"}).code, 0);
  fs::create_directories(home_ / ".claude");  // present, no entry

  // Spaces around the address are trimmed, and a bare trailing slash becomes the /mcp endpoint
  // shown in the first line.
  const Outcome r = connect({"--url", " http://127.0.0.1:8620/ "});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // One line for the endpoint and one for each of the eleven clients. Asserted, since the indexing
  // below would otherwise run past the end.
  ASSERT_EQ(lines.size(), 12u) << r.out;
  EXPECT_EQ(lines[0], "目标 MCP 端点：http://127.0.0.1:8620/mcp");
  EXPECT_EQ(lines[1], "  - WorkBuddy    [待更新] 技能 2/3 (" + config_of("workbuddy") + ")");
  EXPECT_EQ(lines[2], "  - Codex        [已接入] 技能 3/3 (" + config_of("codex") + ")");
  EXPECT_EQ(lines[3], "  - Claude Code  [已检测到·未接入] 技能 0/3 (" + config_of("claude") + ")");
  EXPECT_EQ(lines[4], "  - CodeBuddy    [未检测到] 技能 0/3 (" + config_of("codebuddy") + ")");
  EXPECT_EQ(lines[11], "  - OpenCode     [未检测到] 技能 0/3 (" + config_of("opencode") + ")");
}

TEST_F(ConnectAiTest, RefusalsEndWithTheirMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--url", "ftp://x"}, "Error: MCP 地址必须以 http:// 或 https:// 开头\n"},
      {{"--client", "codex", "--url", ""}, "Error: MCP 地址不能为空\n"},
      {{"--client", "nobody"},
       "Error: 不支持的 AI 助手「nobody」，可选：workbuddy, codex, claude, codebuddy, commandcode, qoder, trae, kimi, "
       "qwen, antigravity, opencode\n"},
  };
  for (const Case& c : cases) {
    const Outcome r = connect(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
  // A refused command must not have created anything in the home folder first.
  EXPECT_EQ(names_in(home_), std::vector<std::string>{});
  // Both variables have to go: with either one set, the command could still find a home to work
  // in.
  vexa::testing::ScopedEnv no_client_home("VEXA_CLIENT_HOME", nullptr);
  vexa::testing::ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(connect({}).err, "Error: 无法定位当前用户主目录（未设置 HOME / USERPROFILE）\n");
}

}  // namespace
}  // namespace vexa::server::process
