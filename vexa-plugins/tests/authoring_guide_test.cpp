// The authoring guide: its members in order, the limits written into its
// texts, and its example manifest, which must pass the manifest rules.

#include "vexa-plugins/src/authoring_guide.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-plugins/src/rules.hpp"
#include "vexa-plugins/tests/plugin_fixture.hpp"

namespace vexa::plugins::host {
namespace {

namespace json = core::json;
using Strings = std::vector<std::string>;

// Neither lookup is checked for null, so the member and the key must both exist and the value must
// be a string.
std::string text_at(const json::Value& guide, const char* member, const char* key) {
  return guide.find(member)->find(key)->as_string();
}

TEST(AuthoringGuideTest, TheMembersComeInOrderWithTheVersionPassedIn) {
  const json::Value guide = authoring_guide("0.2.0");
  EXPECT_EQ(guide.find("app_version")->as_string(), "0.2.0");
  // A second call with the same version must build an equal guide.
  EXPECT_EQ(authoring_guide("0.2.0"), guide);
  Strings keys;
  for (const json::Member& m : guide.as_object()) keys.push_back(m.key);
  // The whole list is compared, so adding, dropping or renaming a top-level member means editing
  // it here, in alphabetical order.
  EXPECT_EQ(keys, (Strings{"app_version", "batch", "data_api", "example_manifest", "extension_points", "layout",
                           "manifest_fields", "registry", "runtime", "safety", "summary", "ui_bridge", "workflow"}));
  const std::string text = json::to_pretty(guide);
  // The order must survive printing too, as it is the text that gets read; two pairs of neighbours
  // stand for the rest.
  EXPECT_LT(text.find("\"app_version\""), text.find("\"batch\""));
  EXPECT_LT(text.find("\"ui_bridge\""), text.find("\"workflow\""));
  EXPECT_EQ(guide.find("safety")->as_array().size(), 5u);
  EXPECT_EQ(guide.find("workflow")->as_array().size(), 7u);
  EXPECT_EQ(guide.find("registry")->find("rules")->as_array().size(), 4u);
}

// Looks for fragments, so the wording around a limit may change freely while the number or list
// itself may not.
TEST(AuthoringGuideTest, TheTextsStateTheLimitsTheRulesEnforce) {
  const json::Value guide = authoring_guide("0.2.0");
  const struct {
    const char* member;
    const char* key;
    const char* holds;
  } cases[] = {
      {"manifest_fields", "id", "2–24 字符"},
      {"manifest_fields", "tools", "2–30 字符"},
      {"manifest_fields", "data_access", "history / alarms / tags / oee"},
      {"manifest_fields", "provides.ask", "最多 6 个"},
      {"manifest_fields", "name", "30"},
      {"manifest_fields", "description", "200"},
      {"ui_bridge", "limits", "10 秒超时"},
  };
  for (const auto& c : cases) {
    // find returns npos when the fragment is absent, so any other position passes.
    EXPECT_NE(text_at(guide, c.member, c.key).find(c.holds), std::string::npos) << c.member << "." << c.key;
  }
  EXPECT_EQ(guide.find("runtime")->find("timeout_sec")->as_unsigned(), 10u);
  // 1,048,576 is 1024 times 1024 bytes, one MiB.
  EXPECT_EQ(guide.find("runtime")->find("output_cap_bytes")->as_unsigned(), 1'048'576u);
  EXPECT_EQ(guide.find("registry")->find("index_json")->find("plugins")->as_array().at(0).as_object().size(), 13u);
}

class ExampleManifestTest : public vexa::testing::TempDirTest {};

TEST_F(ExampleManifestTest, PassesTheManifestRulesBesideItsProgramAndSkill) {
  // Held as a copy, because find points into a temporary guide that is gone after this statement.
  const json::Value example = *authoring_guide("0.2.0").find("example_manifest");
  // Goes through text and the manifest parser, the way a written plugin.json would.
  auto m = manifest::parse(json::to_compact(example));
  ASSERT_TRUE(m) << m.error().message();
  // Both files must be in place before the check, which looks at the folder as well as the
  // manifest.
  testing::put(dir_ / "server.py", "print('hi')\n");
  testing::put(dir_ / "skills/alarm-daily-report/SKILL.md",
               "---\nname: alarm-daily-report\ndescription: 报警日报怎么用\n---\n\n# 报警日报\n");
  const manifest::CheckReport report = manifest::check(*m, dir_, "0.2.0");
  EXPECT_EQ(report.errors, Strings{});
  // Warnings must be empty too: an author who copies the example should start from a manifest that
  // draws no remark.
  EXPECT_EQ(report.warnings, Strings{});
}

}  // namespace
}  // namespace vexa::plugins::host
