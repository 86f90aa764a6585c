/*
 * Tests the skill folders given to AI clients: the text of the built-in packs, and installing,
 * counting and removing packs and plug-in skills on disk. Plug-in skills start under data/plugins,
 * and install_skills copies them into the client's folder with a kPluginMarker file holding the
 * plug-in's id. That marker decides which plug-in copies a later run may replace or delete. The
 * number install_skills returns counts the folders it wrote or deleted, not those present
 * afterwards.
 */
#include "vexa-server/src/clients/skill_packs.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/write_atomic.hpp"
#include "vexa-server/tests/clients_fixture.hpp"

namespace vexa::server::clients {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The lines of `text` (split at "\n"; the empty piece after the final line
// feed is left out).
Strings lines_of(std::string_view text) {
  Strings lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // A last line without a line feed is still kept. Blank lines are kept too, as the front matter
    // check needs: "a\n\nb" gives "a", "" and "b", while "a\n" gives just "a".
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(BuiltinPacksTest, FrontMatterTitleAndHeadingsInTheirOrder) {
  struct Case {
    std::string_view name;
    std::string_view description_start;
    std::string_view title;
    Strings headings;  // the level-two headings in order
  };
  // Compared by index, so the rows must stand in the order of builtin_packs(). Other tests rely on
  // that order as well, taking modeling as 0 and governance as 1.
  const Case cases[] = {
      {"orvanta-modeling",
       "description: 面向无源码的现场实施与工程人员，提供 Orvanta 工业监控画面",
       "# Orvanta 画面建模与绑点实施手册（自包含版）",
       {"## 一、必须严守的安全红线与工程原则", "## 二、标准 6 步建模工作流", "## 三、沟通汇报风格（大白话）"}},
      {"orvanta-governance",
       "description: 面向现场运维与实施工程师，提供 Orvanta 全局点表治理",
       "# Orvanta 点表、报警、历史与 OEE 治理手册（自包含版）",
       {"## 一、核心原则（任何改动前必须遵守）", "## 二、四大日常治理场景"}},
      {"orvanta-plugin-dev",
       "description: 面向实施工程师和 AI 助手，给 Orvanta 开发插件的完整手册",
       "# Orvanta 插件开发手册（自包含版）",
       {"## 一、红线（任何时候都不能破）", "## 二、先判断做哪种", "## 三、流程", "## 四、说明书要点",
        "## 五、插件页面（`ui`）", "## 六、发布到订阅源", "## 七、排错"}},
  };
  const auto packs = builtin_packs();
  ASSERT_EQ(packs.size(), std::size(cases));
  for (std::size_t i = 0; i < packs.size(); ++i) {
    const Case& c = cases[i];
    const BuiltinPack& p = packs[i];
    EXPECT_EQ(p.name, c.name);
    // Has to stop the test here, since back() on an empty view is undefined.
    ASSERT_FALSE(p.text.empty()) << c.name;
    EXPECT_EQ(p.text.back(), '\n') << c.name;
    // lines_of splits only at line feeds, so a carriage return would stay at the end of a line; a
    // byte order mark would likewise sit in front of the opening "---".
    EXPECT_EQ(p.text.find('\r'), std::string_view::npos) << c.name;
    EXPECT_FALSE(p.text.starts_with("\xEF\xBB\xBF")) << c.name;
    const Strings lines = lines_of(p.text);
    ASSERT_GE(lines.size(), 6U) << c.name;
    EXPECT_EQ(lines[0], "---") << c.name;
    EXPECT_EQ(lines[1], fmt::format("name: {}", c.name));
    EXPECT_TRUE(lines[2].starts_with(c.description_start)) << lines[2];
    EXPECT_EQ(lines[3], "---") << c.name;
    EXPECT_EQ(lines[4], "") << c.name;
    EXPECT_EQ(lines[5], c.title) << c.name;
    Strings headings;
    for (const std::string& l : lines) {
      // The space in the prefix matters: it keeps the "### " scene headings out of the list.
      if (l.starts_with("## ")) headings.push_back(l);
    }
    EXPECT_EQ(headings, c.headings) << c.name;
    EXPECT_NE(p.text.find("`orvanta`"), std::string_view::npos) << c.name;
    EXPECT_NE(p.text.find("`vexa <工具名>`"), std::string_view::npos) << c.name;
  }
}

TEST(BuiltinPacksTest, GovernanceScenesComeInOrder) {
  const Strings lines = lines_of(builtin_packs()[1].text);
  Strings scenes;
  for (const std::string& l : lines) {
    if (l.starts_with("### ")) scenes.push_back(l);
  }
  EXPECT_EQ(scenes, (Strings{"### 场景 1：工程全局盘点与健康体检", "### 场景 2：点表清理、改名与引用排查",
                             "### 场景 3：报警诊断与防误报治理", "### 场景 4：多天历史趋势与班次 OEE 复盘"}));
}

class SkillPacksTest : public ClientHomeTest {
 protected:
  void SetUp() override {
    ClientHomeTest::SetUp();
    // Only the path is set; the folder is not created here, so a first install has to make it.
    skills_ = home_ / ".claude" / "skills";
    plugins_ = dir_ / "data" / "plugins";
  }

  fs::path skills_;
  fs::path plugins_;

  // A plug-in skill folder with `SKILL.md` = `text` and one more file.
  PluginSkill plugin_skill(const std::string& plugin, const std::string& name, std::string_view text = "# 插件技能\n") {
    const fs::path d = plugins_ / plugin / "skills" / name;
    put(d / "SKILL.md", text);
    // A file in a subfolder shows whether the copy takes the whole tree and not just SKILL.md.
    put(d / "ref" / "notes.md", "附注");
    return PluginSkill{plugin, name, d};
  }

  // Reports a failure through EXPECT, as ASSERT cannot be used in a function that returns a value.
  // The 999 is a count that no test expects, so the caller's comparison fails too.
  static std::size_t install(const fs::path& folder, std::span<const PluginSkill> skills, bool remove = false) {
    auto done = install_skills(folder, remove, skills);
    EXPECT_TRUE(done) << (done ? "" : done.error().message());
    return done ? *done : 999;
  }
};

TEST_F(SkillPacksTest, InstallingTwiceTouchesEveryPackBothTimesAndLeavesTheSameContent) {
  const std::vector<PluginSkill> skills = {plugin_skill("alpha", "report"), plugin_skill("beta", "trend")};
  // 3 built-in packs plus 2 plug-in skills make 5. The second run returns 5 again, so folders
  // whose content is already right are counted as well.
  EXPECT_EQ(install(skills_, skills), 5U);
  const Strings first = names_in(skills_);
  EXPECT_EQ(install(skills_, skills), 5U);
  EXPECT_EQ(names_in(skills_), first);
  EXPECT_EQ(first, (Strings{"orvanta-governance", "orvanta-modeling", "orvanta-plugin-dev", "report", "trend"}));
  for (const BuiltinPack& p : builtin_packs()) EXPECT_EQ(file_text(skills_ / p.name / "SKILL.md"), p.text);
  EXPECT_EQ(file_text(skills_ / "report" / "SKILL.md"), "# 插件技能\n");
  EXPECT_EQ(file_text(skills_ / "report" / "ref" / "notes.md"), "附注");
  EXPECT_EQ(file_text(skills_ / "trend" / std::string(kPluginMarker)), "beta");
  EXPECT_EQ(check_skills(skills_, skills).present, 5U);
  EXPECT_EQ(check_skills(skills_, skills).current, 5U);
}

TEST_F(SkillPacksTest, AFileInAPacksPlaceBecomesItsFolder) {
  // A plain file occupies the pack's name; the install must replace it rather than stop, and still
  // count all 3.
  put(skills_ / "orvanta-modeling", "不是文件夹");
  EXPECT_EQ(install(skills_, {}), 3U);
  EXPECT_TRUE(fs::is_directory(skills_ / "orvanta-modeling"));
  EXPECT_EQ(file_text(skills_ / "orvanta-modeling" / "SKILL.md"), builtin_packs()[0].text);
}

TEST_F(SkillPacksTest, AUsersFolderWithoutTheMarkerIsNeverTouched) {
  // This folder has the plug-in skill's name but no marker, so it belongs to the user. Installing
  // skips it without an error and returns 3 for the built-in packs alone, and removal deletes
  // those 3 and leaves it in place.
  put(skills_ / "report" / "SKILL.md", "我自己的");
  const std::vector<PluginSkill> skills = {plugin_skill("alpha", "report", "# 插件的\n")};
  EXPECT_EQ(install(skills_, skills), 3U);
  EXPECT_EQ(file_text(skills_ / "report" / "SKILL.md"), "我自己的");
  EXPECT_FALSE(fs::exists(skills_ / "report" / std::string(kPluginMarker)));
  EXPECT_EQ(install(skills_, skills, true), 3U);
  EXPECT_EQ(file_text(skills_ / "report" / "SKILL.md"), "我自己的");
  EXPECT_EQ(names_in(skills_), (Strings{"report"}));
}

TEST_F(SkillPacksTest, TheCopyOfAPluginDisabledSinceGoesAtTheNextInstall) {
  const PluginSkill report = plugin_skill("alpha", "report");
  const PluginSkill trend = plugin_skill("beta", "trend");
  // The vector is a temporary, which is fine for the span parameter because it lives until the
  // whole call has finished.
  EXPECT_EQ(install(skills_, std::vector{report, trend}), 5U);
  // beta disabled: 3 packs, its copy deleted, alpha's copy written again.
  EXPECT_EQ(install(skills_, std::vector{report}), 5U);
  EXPECT_FALSE(fs::exists(skills_ / "trend"));
  EXPECT_TRUE(fs::exists(skills_ / "report" / "SKILL.md"));
  // Removal takes the packs and every marked copy.
  EXPECT_EQ(install(skills_, std::vector{report}, true), 4U);
  EXPECT_EQ(names_in(skills_), Strings{});
  // A second removal finds nothing to delete and returns 0 instead of an error.
  EXPECT_EQ(install(skills_, {}, true), 0U);
}

TEST_F(SkillPacksTest, CountsTellPresentFromCurrent) {
  const PluginSkill report = plugin_skill("alpha", "report", "# 新版\n");
  install(skills_, std::vector{report});
  put(skills_ / "orvanta-governance" / "SKILL.md", "用户改过的");
  fs::remove_all(skills_ / "orvanta-plugin-dev");
  // Changes the plug-in's source after the copy was made. The installed report is then compared
  // with the new text, so it stays present but is no longer current.
  put(report.dir / "SKILL.md", "# 插件升级后\n");
  const SkillCounts counts = check_skills(skills_, std::vector{report});
  EXPECT_EQ(counts.present, 3U);  // modeling, governance (edited), report
  EXPECT_EQ(counts.current, 1U);  // modeling only
  // A skills folder that does not exist counts as empty and is not a failure.
  EXPECT_EQ(check_skills(dir_ / "nowhere", std::vector{report}).present, 0U);
}

TEST_F(SkillPacksTest, APluginSkillNamedDotDotIsLeftOut) {
  put(plugins_ / "alpha" / "plugin.json",
      R"({"id":"alpha","name":"演示","description":"一句话","version":"1.0.0","skills":["skills/report","skills/.."]})");
  put(plugins_ / "alpha" / "skills" / "report" / "SKILL.md", "# 报表\n");
  // Here "skills/.." leads back to the plug-in's root. Giving that folder its own SKILL.md makes
  // sure the entry is dropped for its name and not for a missing file.
  put(plugins_ / "alpha" / "SKILL.md", "# 插件根\n");
  const std::vector<PluginSkill> skills = plugin_skill_dirs(dir_ / "data");
  ASSERT_EQ(skills.size(), 1U);
  EXPECT_EQ(skills[0].name, "report");
  EXPECT_EQ(skills[0].plugin_id, "alpha");
  // Without a data folder there are no plug-in skills, so the list is empty.
  EXPECT_TRUE(plugin_skill_dirs(std::nullopt).empty());
  // Handed one anyway, the writer does not follow it out of the folder.
  const PluginSkill up{"alpha", "..", plugins_ / "alpha"};
  EXPECT_EQ(install(skills_, std::vector{up}), 3U);
  // Joined to skills_, the name ".." would mean the parent folder, so a marker there would show
  // that the writer had left its own folder.
  EXPECT_FALSE(fs::exists(skills_.parent_path() / std::string(kPluginMarker)));
  EXPECT_EQ(check_skills(skills_, std::vector{up}).present, 3U);
}

TEST_F(SkillPacksTest, FailuresNameTheirStep) {
  // A plain file cannot be a parent folder, so creating the first pack's folder fails. The message
  // names orvanta-modeling because it comes first in builtin_packs().
  put(dir_ / "blocked", "a file where a folder must go");
  auto made = install_skills(dir_ / "blocked" / "skills", false, {});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(),
            fmt::format("创建技能目录失败：{}", (dir_ / "blocked" / "skills" / "orvanta-modeling").string()));

  // The source folder does not exist, so the copy fails and the message carries the skill's name.
  const PluginSkill gone{"alpha", "gone", dir_ / "no-such-skill"};
  auto copied = install_skills(skills_, false, std::vector{gone});
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message(), "同步插件技能失败：gone");
}

TEST_F(SkillPacksTest, TheSharedFolderIsKeptWhileAnotherSharingClientHasTheEntry) {
  struct Case {
    std::string_view removing;
    std::string_view codex_toml;   // empty: no file
    std::string_view claude_json;  // empty: no file
    std::string_view gemini_json;  // empty: no file
    bool elsewhere;
  };
  const std::string_view entry = R"({"mcpServers":{"orvanta":{"url":"http://elsewhere/mcp"}}})";
  const std::string_view table = "[mcp_servers.\"orvanta\"]\nurl = \"http://x/mcp\"\n";
  // The client being removed is left out of the search: with only its own entry the answer is
  // false, as in the second and third rows. In the antigravity row both files hold an entry, and
  // the one in .claude.json is enough for true. The entry's address plays no part, and in the last
  // row the files exist but none has an orvanta entry.
  const Case cases[] = {
      {"claude", table, "", "", true},
      {"claude", "", entry, "", false},  // only its own entry
      {"codex", table, "", "", false},
      {"codex", "", "", entry, true},
      {"antigravity", "", entry, entry, true},
      {"claude", "[other]\nurl = \"x\"\n", R"({"mcpServers":{}})", R"({"mcpServers":{"other":{}}})", false},
  };
  for (const Case& c : cases) {
    // Starts from an empty home, so an empty column really means that the file is absent.
    fs::remove_all(home_);
    fs::create_directories(home_);
    if (!c.codex_toml.empty()) put(home_ / ".codex" / "config.toml", c.codex_toml);
    if (!c.claude_json.empty()) put(home_ / ".claude.json", c.claude_json);
    if (!c.gemini_json.empty()) put(home_ / ".gemini" / "config" / "mcp_config.json", c.gemini_json);
    EXPECT_EQ(shared_entry_elsewhere(home_, c.removing), c.elsewhere) << c.removing << " " << c.codex_toml;
  }
}

}  // namespace
}  // namespace vexa::server::clients
