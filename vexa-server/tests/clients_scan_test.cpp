/*
 * Checks the client cards that scan_clients builds from configuration files and skill folders, and
 * those that remote_cards builds from an address and a count alone. The scan tests lay out files
 * under home_, scan, and compare the fields of the resulting ClientStatus values. No result is
 * kept in the fixture: status_of scans again on each call, so a test can change a file and ask
 * once more.
 */
#include "vexa-server/src/clients/scan.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/clients/catalogue.hpp"
#include "vexa-server/tests/clients_fixture.hpp"

namespace vexa::server::clients {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;
using Strings = std::vector<std::string>;

// Entries are compared with this address to decide mcp_points_here.
constexpr std::string_view kHere = "http://127.0.0.1:8620/mcp";

class ClientScanTest : public ClientHomeTest {
 protected:
  // Returns a copy, because the scanned list ends with the loop. An unknown id records a failure
  // and gives a default status, so the caller's remaining checks still run.
  ClientStatus status_of(std::string_view id, std::span<const PluginSkill> skills = {}) {
    for (ClientStatus& s : scan_clients(home_, kHere, skills)) {
      if (s.id == id) return s;
    }
    ADD_FAILURE() << "no status for " << id;
    return {};
  }
  void pack(const fs::path& skills, std::string_view name, std::string_view text) {
    put(skills / name / "SKILL.md", text);
  }
  // Writes the built-in texts unchanged, which makes the packs count as up to date and not just as
  // installed.
  void all_packs(const fs::path& skills) {
    for (const BuiltinPack& p : builtin_packs()) pack(skills, p.name, p.text);
  }
};

TEST_F(ClientScanTest, ElevenEntriesInCatalogueOrderWithTwentyKeysInOrder) {
  const std::vector<ClientStatus> list = scan_clients(home_, kHere, {});
  // The list goes through JSON and back because the key order under test is that of the written
  // text, which the struct alone cannot show.
  auto parsed = json::parse_content(json::to_compact(list));
  ASSERT_TRUE(parsed);
  const json::Array& entries = parsed->as_array();
  ASSERT_EQ(entries.size(), kClientIds.size());
  const Strings keys = {
      "id",           "name",          "recommended",    "primary",         "role_tag",         "desc",
      "detected",     "mcp_installed", "configured_url", "mcp_points_here", "skills_installed", "skills_up_to_date",
      "skills_total", "installed",     "needs_update",   "config_path",     "copy_prompt",      "can_launch",
      "launch_label", "launch_hint"};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Strings got;
    for (const auto& [k, v] : entries[i].as_object()) got.push_back(k);
    EXPECT_EQ(got, keys) << i;
    EXPECT_EQ(list[i].id, kClientIds[i]);
    EXPECT_EQ(list[i].skills_total, 3U);
    EXPECT_FALSE(list[i].detected) << list[i].id;
    EXPECT_FALSE(list[i].needs_update) << list[i].id;
    // A missing address is written as null and keeps its key, so a card has the same twenty keys
    // with or without an entry.
    EXPECT_TRUE(entries[i].as_object().find("configured_url")->is_null()) << list[i].id;
  }
  // The path is filled in although nothing was detected, so a card can name the file before it
  // exists.
  EXPECT_EQ(list[0].config_path, (home_ / ".workbuddy" / "mcp.json").string());
  EXPECT_EQ(list[0].launch_label, "打开 WorkBuddy");
  EXPECT_FALSE(list[0].can_launch);
  EXPECT_EQ(list[8].launch_label, "切到 Qwen Code 粘贴");
  EXPECT_EQ(list[8].launch_hint, "话术已复制，切到你的 Qwen Code 对话框粘贴发送即可。");
}

TEST_F(ClientScanTest, EntryStatesAndWhetherTheyNeedAnUpdate) {
  struct Case {
    std::string name;
    std::string_view file_url;  // empty: no entry
    bool packs;                 // all three packs current
    bool one_pack;              // only one pack left
    bool points_here;
    bool needs_update;
  };
  // An update is due when something of ours is there but incomplete or wrong: an entry for another
  // address, an entry without its packs, or a pack left without an entry. With neither entry nor
  // pack there is nothing to update. One trailing slash does not make an address count as
  // different.
  const Case cases[] = {
      {"here with packs", kHere, true, false, true, false},
      {"trailing slash", "http://127.0.0.1:8620/mcp/", true, false, true, false},
      {"elsewhere", "http://192.168.1.9:8620/mcp", true, false, false, true},
      {"here without packs", kHere, false, false, true, true},
      {"no entry, one pack left", "", false, true, false, true},
      {"no entry, nothing", "", false, false, false, false},
  };
  const fs::path skills = home_ / ".qwen" / "skills";
  for (const Case& c : cases) {
    // Clears the previous row's packs, which would otherwise be counted in this one.
    fs::remove_all(home_ / ".qwen");
    put(home_ / ".qwen" / "settings.json",
        c.file_url.empty() ? std::string("{}")
                           : "{\"mcpServers\":{\"orvanta\":{\"httpUrl\":\"" + std::string(c.file_url) + "\"}}}");
    if (c.packs) all_packs(skills);
    if (c.one_pack) pack(skills, "orvanta-modeling", builtin_packs()[0].text);
    const ClientStatus s = status_of("qwen");
    EXPECT_TRUE(s.detected) << c.name;
    EXPECT_EQ(s.mcp_installed, !c.file_url.empty()) << c.name;
    EXPECT_EQ(s.installed, s.mcp_installed) << c.name;
    EXPECT_EQ(s.mcp_points_here, c.points_here) << c.name;
    EXPECT_EQ(s.needs_update, c.needs_update) << c.name;
    // The address is reported as written, with its trailing slash; value_or turns a missing one
    // into the empty text the table uses for no entry.
    EXPECT_EQ(s.configured_url.value_or(""), c.file_url) << c.name;
  }
}

TEST_F(ClientScanTest, OpenCodeIsReadFromTheFirstFileHoldingTheEntry) {
  const fs::path oc = home_ / ".config" / "opencode";
  put(oc / "opencode.jsonc", "{}");
  put(oc / "config.json", R"({"mcp":{"orvanta":{"enabled":true,"type":"remote","url":"http://127.0.0.1:8620/mcp"}}})");
  ClientStatus s = status_of("opencode");
  EXPECT_EQ(s.config_path, (oc / "config.json").string());
  EXPECT_TRUE(s.mcp_installed);
  EXPECT_TRUE(s.mcp_points_here);
  // An entry without a url still counts as installed. Where opencode_entry_url gives an empty
  // string for such an entry, the card leaves configured_url unset.
  put(oc / "config.json", R"({"mcp":{"orvanta":{"type":"remote"}}})");
  s = status_of("opencode");
  EXPECT_TRUE(s.mcp_installed);
  EXPECT_FALSE(s.configured_url);
  EXPECT_FALSE(s.mcp_points_here);
  // With no file holding the entry, the card falls back to opencode.jsonc, the same file the
  // writer names when there is nothing to remove.
  fs::remove(oc / "config.json");
  s = status_of("opencode");
  EXPECT_EQ(s.config_path, (oc / "opencode.jsonc").string());
  EXPECT_FALSE(s.mcp_installed);
}

TEST_F(ClientScanTest, TheSharedFolderCountsOnlyForTheClientKeepingIt) {
  // Only Claude holds the entry, so the packs in .agents/skills are credited to it. Codex must see
  // 0 of them: three packs without an entry would read as leftovers and ask for an update, which
  // is what happens below once Claude's file is gone.
  put(home_ / ".claude.json", R"({"mcpServers":{"orvanta":{"type":"http","url":"http://127.0.0.1:8620/mcp"}}})");
  all_packs(home_ / ".agents" / "skills");
  put(home_ / ".codex" / "config.toml", "");
  const ClientStatus claude = status_of("claude");
  EXPECT_EQ(claude.skills_installed, 3U);
  EXPECT_EQ(claude.skills_up_to_date, 3U);
  EXPECT_FALSE(claude.needs_update);
  const ClientStatus codex = status_of("codex");
  EXPECT_EQ(codex.skills_installed, 0U);
  EXPECT_FALSE(codex.needs_update);
  // With nobody keeping it, the folder is every sharing client's own.
  fs::remove(home_ / ".claude.json");
  EXPECT_EQ(status_of("codex").skills_installed, 3U);
  EXPECT_TRUE(status_of("codex").needs_update);
}

TEST_F(ClientScanTest, PluginSkillsRaiseTheTotalAndAreCounted) {
  put(dir_ / "plug" / "SKILL.md", "# 插件\n");
  // Total is 3 built-in packs plus 1 plug-in skill, 4. The report folder is present, so 4 are
  // installed, but its text differs from the plug-in's, so 3 are up to date.
  const std::vector<PluginSkill> skills = {{"alpha", "report", dir_ / "plug"}};
  all_packs(home_ / ".workbuddy" / "skills");
  put(home_ / ".workbuddy" / "skills" / "report" / "SKILL.md", "# 旧版\n");
  const ClientStatus s = status_of("workbuddy", skills);
  EXPECT_EQ(s.skills_total, 4U);
  EXPECT_EQ(s.skills_installed, 4U);
  EXPECT_EQ(s.skills_up_to_date, 3U);
  EXPECT_TRUE(s.detected);
  EXPECT_TRUE(s.can_launch);
}

TEST(RemoteCardsTest, DisplayAndPasteInOnly) {
  // No home folder is passed, so the state flags stay false and the total is simply the 5 given
  // here.
  const std::vector<ClientStatus> cards = remote_cards("http://192.0.2.10:8620/mcp", 5);
  ASSERT_EQ(cards.size(), kClientIds.size());
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const ClientStatus& c = cards[i];
    EXPECT_EQ(c.id, kClientIds[i]);
    EXPECT_FALSE(c.detected || c.mcp_installed || c.installed || c.needs_update || c.can_launch) << c.id;
    EXPECT_EQ(c.skills_total, 5U);
    EXPECT_EQ(c.config_path, "");
    EXPECT_NE(c.copy_prompt.find("接口地址：http://192.0.2.10:8620/mcp"), std::string::npos) << c.id;
    EXPECT_EQ(c.launch_label, "切到 " + c.name + " 粘贴");
    EXPECT_EQ(c.launch_hint, "请复制指令或话术到本机 " + c.name + " 粘贴发送。");
  }
  // The lookup is by exact id: the id is codex in lower case, so the display form finds no card.
  EXPECT_FALSE(remote_card("Codex", "x", 3));
}

}  // namespace
}  // namespace vexa::server::clients
