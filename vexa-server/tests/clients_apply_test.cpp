/*
 * Installs and removes client entries through apply_client on a temporary home, then checks both
 * the returned ClientMutateResult and the files left on disk. Successful runs go through the apply
 * helper, while the refusal cases call apply_client directly because they expect an error. The
 * home starts empty, so tests create the client folders they need first, and later calls in a test
 * build on what earlier ones wrote.
 */
#include "vexa-server/src/clients/apply.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-server/src/clients/catalogue.hpp"
#include "vexa-server/tests/clients_fixture.hpp"

namespace vexa::server::clients {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

constexpr std::string_view kUrl = "http://127.0.0.1:8620/mcp";
// Compared with whole directory listings as ordered vectors, so these names must stay in sorted
// order.
const Strings kPacks = {"orvanta-governance", "orvanta-modeling", "orvanta-plugin-dev"};

class ApplyClientTest : public ClientHomeTest {
 protected:
  ClientMutateResult apply(std::string_view id, bool remove, std::span<const PluginSkill> skills = {},
                           std::string_view url = kUrl) {
    // A failed call is recorded but does not stop the test: the caller gets an empty result, and
    // its later checks fail as well.
    auto done = apply_client(home_, id, url, remove, skills);
    EXPECT_TRUE(done) << id << ": " << (done ? "" : done.error().message());
    return done ? std::move(*done) : ClientMutateResult{};
  }
  // Returns a reference into r, so the result must outlive it; bind the result to a named variable
  // first.
  static const ClientStatus& status(const ClientMutateResult& r, std::string_view id) {
    for (const ClientStatus& s : r.clients) {
      if (s.id == id) return s;
    }
    static const ClientStatus none;
    ADD_FAILURE() << "no status for " << id;
    return none;
  }
};

TEST_F(ApplyClientTest, InstallingClaudeWritesItsEntryAndPacksIntoBothFolders) {
  fs::create_directories(home_ / ".claude");
  const ClientMutateResult r = apply(" CLAUDE ", false, {}, " http://127.0.0.1:8620/ ");
  EXPECT_EQ(r.client, "claude");
  EXPECT_EQ(r.client_name, "Claude Code");
  EXPECT_EQ(r.action, "installed");
  EXPECT_EQ(r.mcp_url, kUrl);
  EXPECT_EQ(r.config_path, (home_ / ".claude.json").string());
  // No .claude.json existed before, so there was nothing to back up.
  EXPECT_FALSE(r.backup_path);
  // Counts folder writes, not distinct skills: 3 packs in 2 folders make 6.
  EXPECT_EQ(r.skills_touched, 6U);
  EXPECT_EQ(r.message, "已成功加入 Claude Code（写入连接配置与 3 项实施技能），重启 Claude Code 后即可生效。");
  EXPECT_NE(file_text(home_ / ".claude.json").find(R"("orvanta": {)"), std::string::npos);
  EXPECT_EQ(names_in(home_ / ".claude" / "skills"), kPacks);
  EXPECT_EQ(names_in(home_ / ".agents" / "skills"), kPacks);
  ASSERT_EQ(r.clients.size(), kClientIds.size());
  const ClientStatus& s = status(r, "claude");
  EXPECT_TRUE(s.installed && s.mcp_points_here);
  EXPECT_EQ(s.skills_up_to_date, 3U);
  EXPECT_FALSE(s.needs_update);
}

TEST_F(ApplyClientTest, MessagesByClientAndAction) {
  fs::create_directories(home_ / ".workbuddy");
  fs::create_directories(home_ / ".codex");
  put(dir_ / "p1" / "SKILL.md", "# 1\n");
  put(dir_ / "p2" / "SKILL.md", "# 2\n");
  const std::vector<PluginSkill> two = {{"a", "one", dir_ / "p1"}, {"b", "two", dir_ / "p2"}};
  EXPECT_EQ(apply("workbuddy", false).message,
            "已成功加入 WorkBuddy！请重启 WorkBuddy，并在「MCP 服务管理」找到 orvanta 点击一次「信任」确认。");
  // The message counts skills once, 3 packs + 2 plugin skills = 5, while skills_touched counts
  // them per folder, 5 x 2 = 10.
  const ClientMutateResult codex = apply("codex", false, two);
  EXPECT_EQ(codex.message, "已成功加入 Codex（写入连接配置与 5 项实施技能），重启 Codex 后即可生效。");
  EXPECT_EQ(codex.skills_touched, 10U);
  EXPECT_EQ(names_in(home_ / ".agents" / "skills").size(), 5U);
  const ClientMutateResult removed = apply("workbuddy", true);
  EXPECT_EQ(removed.action, "removed");
  EXPECT_EQ(removed.message, "已从 WorkBuddy 移除 Orvanta 的接入配置与实施技能，重启 WorkBuddy 后生效。");
  // WorkBuddy has one skills folder, so 3 packs count once; the shared .agents folder is not part
  // of it.
  EXPECT_EQ(removed.skills_touched, 3U);
  EXPECT_TRUE(removed.backup_path);
  EXPECT_FALSE(status(removed, "workbuddy").installed);
}

TEST_F(ApplyClientTest, RemovingOneSharingClientKeepsTheSharedFolderForTheOther) {
  fs::create_directories(home_ / ".claude");
  fs::create_directories(home_ / ".codex");
  apply("claude", false);
  apply("codex", false);
  const ClientMutateResult r = apply("claude", true);
  EXPECT_EQ(r.skills_touched, 3U);  // its own folder only
  EXPECT_EQ(names_in(home_ / ".agents" / "skills"), kPacks);
  EXPECT_TRUE(names_in(home_ / ".claude" / "skills").empty());
  // No other client uses the shared folder now, so it is emptied too: 3 in Codex's own folder + 3
  // shared = 6.
  const ClientMutateResult last = apply("codex", true);
  EXPECT_EQ(last.skills_touched, 6U);
  EXPECT_TRUE(names_in(home_ / ".agents" / "skills").empty());
}

TEST_F(ApplyClientTest, RemovingWhatWasNeverInstalledSucceedsTouchingNothing) {
  // Removal only trims the address and does not check its form, so an entry can be removed
  // whatever address is passed.
  const ClientMutateResult r = apply("qwen", true, {}, " not an address ");
  EXPECT_EQ(r.mcp_url, "not an address");
  EXPECT_FALSE(r.backup_path);
  EXPECT_EQ(r.skills_touched, 0U);
  EXPECT_FALSE(fs::exists(home_ / ".qwen"));
}

TEST_F(ApplyClientTest, RefusalsChangeNothing) {
  struct Case {
    std::string_view id;
    std::string_view url;
    std::string message;
  };
  const Case cases[] = {
      {"abc", kUrl,
       "不支持的 AI 助手「abc」，可选：workbuddy, codex, claude, codebuddy, commandcode, qoder, trae, kimi, qwen, "
       "antigravity, opencode"},
      {"qwen", "127.0.0.1:8620", "MCP 地址必须以 http:// 或 https:// 开头"},
      // The configuration folder is missing: the atomic writer cannot
      // start its temporary file, and no folder is made for it.
      {"workbuddy", kUrl,
       fmt::format("创建临时文件失败：{}", (home_ / ".workbuddy" / fmt::format(".mcp.json.{}.", ::getpid())).string())},
  };
  for (const Case& c : cases) {
    auto done = apply_client(home_, c.id, c.url, false, {});
    ASSERT_FALSE(done) << c.id;
    EXPECT_EQ(done.error().kind(), core::ErrorKind::kInvalid) << c.id;
    // Only the beginning is compared, since the temporary file's name goes on after the process id
    // with a part the test cannot predict.
    EXPECT_TRUE(done.error().message().starts_with(c.message)) << done.error().message();
    // All cases share one home, so this also guarantees that each starts from an empty folder.
    EXPECT_TRUE(names_in(home_).empty()) << c.id;
  }
}

}  // namespace
}  // namespace vexa::server::clients
