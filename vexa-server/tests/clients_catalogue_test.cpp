/*
 * Checks the fixed data kept for each client and the functions that find a client's home,
 * configuration file, folders and desktop program. The catalogue tests need only ids, while the
 * location tests combine the fixture's temporary folders with environment variables set through
 * ScopedEnv. Those variables last for one scope, so a nested block can change the environment and
 * the outer values return after it. Path results depend on two things together: which home is
 * passed in, and whether it is the user's own according to HOME or USERPROFILE.
 */
#include "vexa-server/src/clients/catalogue.hpp"

#include <gtest/gtest.h>

#include "vexa-server/src/clients/locations.hpp"
#include "vexa-server/tests/clients_fixture.hpp"

namespace vexa::server::clients {
namespace {

using vexa::testing::ScopedEnv;

TEST(ClientCatalogueTest, EveryIdHasItsDisplayDataAndIdsAreExact) {
  int recommended = 0;
  std::vector<std::string_view> primary;
  for (std::string_view id : kClientIds) {
    const auto info = client_info(id);
    ASSERT_TRUE(info) << id;
    ASSERT_TRUE(client_entry(id)) << id;
    EXPECT_FALSE(info->name.empty()) << id;
    EXPECT_NE(info->desc.find("「一键加入」"), std::string_view::npos) << id;
    // Adds the flag as 0 or 1, so the total is the number of recommended clients.
    recommended += info->recommended;
    if (info->primary) primary.push_back(id);
  }
  EXPECT_EQ(recommended, 1);
  EXPECT_TRUE(client_info("workbuddy")->recommended);
  // The ids were collected in kClientIds order, so this fixes their order as well as which ones
  // are primary.
  EXPECT_EQ(primary, (std::vector<std::string_view>{"workbuddy", "codex", "claude"}));
  EXPECT_EQ(client_info("workbuddy")->desc,
            "实施主推桌面端：点「一键加入」→ 重启 WorkBuddy → 在「MCP 服务管理」找到 orvanta 点一次「信任」即可使用");
  EXPECT_EQ(client_info("trae")->desc,
            "桌面 IDE 助手：点击「一键加入」自动配齐 VEXA 工具与实施手册 → 退出并重开 Trae CN 即可使用");
  EXPECT_EQ(client_info("claude")->role_tag, "研发常用");
  EXPECT_EQ(client_info("qwen")->role_tag, "");

  // Lookups neither trim nor change case, so " codex" and "CODEX" are unknown here. Callers taking
  // free input must normalise it first, as apply_client does.
  for (std::string_view unknown : {"Codex", "CODEX", " codex", "", "vscode"}) {
    EXPECT_FALSE(client_info(unknown)) << unknown;
    EXPECT_FALSE(client_entry(unknown)) << unknown;
  }
}

TEST(ClientCatalogueTest, EntryFormatsFollowTheClients) {
  struct Case {
    std::string_view id;
    EntryFormat format;
    EntryStyle style;
  };
  const Case cases[] = {
      {"workbuddy", EntryFormat::kJson, EntryStyle::kTypeHttp},
      {"codex", EntryFormat::kCodexToml, EntryStyle::kTypeHttp},
      {"commandcode", EntryFormat::kJson, EntryStyle::kTransportHttp},
      {"kimi", EntryFormat::kJson, EntryStyle::kUrl},
      {"qwen", EntryFormat::kJson, EntryStyle::kHttpUrl},
      {"antigravity", EntryFormat::kJson, EntryStyle::kServerUrl},
      {"opencode", EntryFormat::kOpenCode, EntryStyle::kTypeHttp},
  };
  for (const Case& c : cases) {
    const auto entry = client_entry(c.id);
    EXPECT_EQ(entry->format, c.format) << c.id;
    // The style matters only for plain JSON entries; the kTypeHttp given in the codex and opencode
    // rows just fills the field and is not compared.
    if (c.format == EntryFormat::kJson) {
      EXPECT_EQ(entry->style, c.style) << c.id;
    }
  }
  EXPECT_EQ(client_entry("trae")->paste_in_path, "Trae CN 用户目录 mcp.json");
}

class ClientLocationsTest : public ClientHomeTest {};

// The order is VEXA_CLIENT_HOME, HOME, USERPROFILE. A variable that is unset, blank or not UTF-8
// is passed over for the next one, and the error comes only when none is left.
TEST_F(ClientLocationsTest, HomeComesFromTheFirstUsableVariableTrimmed) {
  const std::string padded = "  " + home_.string() + "\t";
  {
    ScopedEnv client("VEXA_CLIENT_HOME", padded.c_str());
    EXPECT_EQ(client_home_dir().value(), home_);
  }
  {
    ScopedEnv client("VEXA_CLIENT_HOME", "   ");
    ScopedEnv home("HOME", "/home/ops");
    EXPECT_EQ(client_home_dir().value(), "/home/ops");
  }
  {
    ScopedEnv client("VEXA_CLIENT_HOME", nullptr);
    ScopedEnv home("HOME", "");
    ScopedEnv profile("USERPROFILE", "/profiles/ops");
    EXPECT_EQ(client_home_dir().value(), "/profiles/ops");
  }
  {
    ScopedEnv client("VEXA_CLIENT_HOME", "\xff\xfe");  // not UTF-8
    ScopedEnv home("HOME", nullptr);
    ScopedEnv profile("USERPROFILE", " ");
    const auto failed = client_home_dir();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "无法定位当前用户主目录（未设置 HOME / USERPROFILE）");
  }
}

// Paths match when their components do: "/home//ops" and "/home/ops/" both split into root, home,
// ops. Backslashes count as separators, case matters, and a relative path never equals an absolute
// one. USERPROFILE is consulted only when HOME is unset; an empty HOME still counts as set and
// matches nothing, unlike in client_home_dir, which skips it.
TEST_F(ClientLocationsTest, OwnHomeIsComparedByComponents) {
  struct Case {
    const char* home_env;
    const char* profile_env;
    std::string home;
    bool own;
  };
  const Case cases[] = {
      {"/home/ops", nullptr, "/home/ops", true},
      {"/home/ops/", nullptr, "/home/ops", true},
      {"/home//ops", nullptr, "/home/ops/", true},
      {"\\home\\ops", nullptr, "/home/ops", true},
      {"/home/ops", nullptr, "/home/ops2", false},
      {"/home/ops", nullptr, "home/ops", false},
      {"/home/ops", nullptr, "/home/Ops", false},
      // HOME is taken untrimmed.
      {" /home/ops", nullptr, "/home/ops", false},
      {nullptr, "/home/ops", "/home/ops", true},
      {"", "/home/ops", "/home/ops", false},
      {nullptr, nullptr, "/home/ops", false},
  };
  for (const Case& c : cases) {
    ScopedEnv home("HOME", c.home_env);
    ScopedEnv profile("USERPROFILE", c.profile_env);
    EXPECT_EQ(is_own_home(c.home), c.own) << (c.home_env ? c.home_env : "-") << " vs " << c.home;
  }
}

TEST_F(ClientLocationsTest, OverridesApplyOnlyToTheOwnHome) {
  const std::string codex = (dir_ / "codex-elsewhere").string();
  const std::string kimi = (dir_ / "kimi-elsewhere").string();
  const std::string appdata = (dir_ / "Roaming").string();
  // The override is expected without these spaces, so its value is trimmed before use.
  const std::string padded_codex = " " + codex + " ";
  ScopedEnv codex_env("CODEX_HOME", padded_codex.c_str());
  ScopedEnv kimi_env("KIMI_CODE_HOME", kimi.c_str());
  ScopedEnv appdata_env("APPDATA", appdata.c_str());

  EXPECT_EQ(codex_home(home_), codex);
  EXPECT_EQ(kimi_home(home_), kimi);
  // APPDATA takes the place of the home's AppData/Roaming; the rest of the path is the same with
  // or without it.
  EXPECT_EQ(trae_config_path(home_), dir_ / "Roaming" / "Trae CN" / "User" / "mcp.json");
  EXPECT_EQ(client_config_path(home_, "codex"), std::filesystem::path(codex) / "config.toml");

  // VEXA_CLIENT_HOME pointing at another folder than HOME.
  const std::filesystem::path other = dir_ / "other home";
  // The variables are still set here, yet they describe the own user's setup, so a foreign home
  // gets the default folders inside itself.
  EXPECT_EQ(codex_home(other), other / ".codex");
  EXPECT_EQ(kimi_home(other), other / ".kimi-code");
  EXPECT_EQ(trae_dir(other), other / "AppData" / "Roaming" / "Trae CN");
  EXPECT_EQ(client_config_path(other, "codex"), other / ".codex" / "config.toml");

  {
    // An empty HOME beside USERPROFILE: the home is USERPROFILE's, but it is
    // not the own home, so every override is off.
    ScopedEnv client("VEXA_CLIENT_HOME", nullptr);
    ScopedEnv home("HOME", "");
    ScopedEnv profile("USERPROFILE", home_.c_str());
    ASSERT_EQ(client_home_dir().value(), home_);
    EXPECT_EQ(codex_home(home_), home_ / ".codex");
    EXPECT_EQ(kimi_home(home_), home_ / ".kimi-code");
    EXPECT_EQ(trae_dir(home_), home_ / "AppData" / "Roaming" / "Trae CN");
  }
  {
    // HOME is back to the own home in this block, so the default comes from the blank value alone:
    // it counts as unset.
    ScopedEnv blank("CODEX_HOME", " \t ");
    EXPECT_EQ(codex_home(home_), home_ / ".codex");
  }
}

TEST_F(ClientLocationsTest, TheFirstExistingFileWinsAndFoldersAreNoCandidates) {
  // With no candidate on disk the path for a new file is returned, so callers get a usable path
  // even before the first install.
  EXPECT_EQ(codebuddy_config_path(home_), home_ / ".codebuddy" / ".mcp.json");
  put(home_ / ".codebuddy.json", "{}");
  EXPECT_EQ(codebuddy_config_path(home_), home_ / ".codebuddy.json");
  // Files are added from lower to higher priority, so each new one must take over:
  // .codebuddy/mcp.json beats .codebuddy.json.
  put(home_ / ".codebuddy" / "mcp.json", "{}");
  EXPECT_EQ(codebuddy_config_path(home_), home_ / ".codebuddy" / "mcp.json");
  // The first candidate's name now exists, but as a folder. Choosing it would make reading the
  // configuration fail, so the search moves on to mcp.json.
  std::filesystem::create_directories(home_ / ".codebuddy" / ".mcp.json");
  EXPECT_EQ(codebuddy_config_path(home_), home_ / ".codebuddy" / "mcp.json");

  const auto oc = home_ / ".config" / "opencode";
  EXPECT_EQ(opencode_config_path(home_), oc / "opencode.json");
  put(oc / "config.json", "{}");
  EXPECT_EQ(opencode_config_path(home_), oc / "config.json");
  // opencode.jsonc is a folder here and is skipped, leaving config.json as the answer until
  // opencode.json appears and outranks it.
  std::filesystem::create_directories(oc / "opencode.jsonc");
  EXPECT_EQ(opencode_config_path(home_), oc / "config.json");
  put(oc / "opencode.json", "{}");
  EXPECT_EQ(opencode_config_path(home_), oc / "opencode.json");
  EXPECT_EQ(client_config_path(home_, "opencode"), oc / "opencode.json");
}

TEST_F(ClientLocationsTest, PresenceFollowsEachClientsFolders) {
  // Baseline: on an empty home no client is present, so the checks below succeed because of what
  // the test creates.
  for (std::string_view id : kClientIds) EXPECT_FALSE(client_present(home_, id)) << id;
  struct Case {
    std::string_view id;
    std::filesystem::path made;
    bool folder;
  };
  // Paths are relative to home_. For claude and codebuddy the configuration file directly in the
  // home is enough, without their folder.
  const Case cases[] = {
      {"workbuddy", ".workbuddy", true},       {"claude", ".claude.json", false},
      {"codebuddy", ".codebuddy.json", false}, {"trae", ".trae-cn", true},
      {"antigravity", ".gemini/config", true}, {"opencode", ".config/opencode", true},
  };
  for (const Case& c : cases) {
    if (c.folder) {
      std::filesystem::create_directories(home_ / c.made);
    } else {
      put(home_ / c.made, "{}");
    }
    EXPECT_TRUE(client_present(home_, c.id)) << c.id;
  }
  // A file where a folder is expected does not count.
  put(home_ / ".qwen", "x");
  EXPECT_FALSE(client_present(home_, "qwen"));
  // An unknown id is simply absent rather than an error.
  EXPECT_FALSE(client_present(home_, "unknown"));
}

TEST_F(ClientLocationsTest, DesktopProgramsAreFoundOnlyUnderLocalAppData) {
  const auto local = dir_ / "Local";
  std::filesystem::create_directories(local / "WorkBuddy");
  std::filesystem::create_directories(local / "AnthropicClaude");
  std::filesystem::create_directories(local / "Programs" / "Trae CN");
  std::filesystem::create_directories(local / "Programs" / "Codex");
  // The program folders already exist, but LOCALAPPDATA does not point at them yet, so nothing is
  // found.
  for (std::string_view id : kClientIds) EXPECT_FALSE(desktop_app_installed(id)) << id;

  ScopedEnv env("LOCALAPPDATA", local.c_str());
  // The three folders differ in form: WorkBuddy directly under the root, claude under the name
  // AnthropicClaude, and Trae CN one level down in Programs.
  for (std::string_view id : {"workbuddy", "claude", "trae"}) EXPECT_TRUE(desktop_app_installed(id)) << id;
  // codex stays false although Programs/Codex exists: that folder is not taken as a sign of its
  // desktop program. codebuddy is false only until its folder is made below.
  for (std::string_view id : {"codebuddy", "codex", "kimi", "opencode", "unknown"}) {
    EXPECT_FALSE(desktop_app_installed(id)) << id;
  }
  // The answer changes within the same test, so each call must look at the disk anew instead of
  // keeping an earlier result.
  std::filesystem::create_directories(local / "CodeBuddy");
  EXPECT_TRUE(desktop_app_installed("codebuddy"));
}

}  // namespace
}  // namespace vexa::server::clients
