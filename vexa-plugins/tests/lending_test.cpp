// The lending rule: a person's override first, then the boolean read-only
// hint; switched-off and broken plug-ins lend nothing; ids in byte order.
#include "vexa-plugins/src/lending.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"

namespace vexa::plugins::host {
namespace {

namespace j = core::json;

// The name is put in last and replaces any `name` in `extra_json`, which must be a JSON object.
j::Value tool(std::string name, std::string_view extra_json = "{}") {
  j::Value t = j::parse_value(extra_json).value();
  t.as_object().insert_or_assign("name", std::move(name));
  return t;
}

store::PluginSetting setting(bool enabled, std::map<std::string, bool> tools) {
  store::PluginSetting s;
  s.enabled = enabled;
  s.tools = std::move(tools);
  return s;
}

TEST(LendToolsTest, SettingsFirstThenTheBooleanReadOnlyHint) {
  // Without a saved setting only the hint decides, and it has to be the boolean true: the text
  // "true", false and no hint lend nothing.
  PluginToolEntry b{"b-plugin",
                    "乙",
                    true,
                    std::nullopt,
                    {tool("read", R"({"annotations":{"readOnlyHint":true}})"),
                     tool("string_hint", R"({"annotations":{"readOnlyHint":"true"}})"), tool("plain"),
                     tool("write", R"({"annotations":{"readOnlyHint":false}})")}};
  // The overrides go against the hints both ways: `plain` is lent without one, `read` is held back
  // despite one, and `other`, which has no override, follows its hint.
  PluginToolEntry a{"a-plugin",
                    "甲",
                    true,
                    setting(true, {{"plain", true}, {"read", false}}),
                    {tool("read", R"({"annotations":{"readOnlyHint":true}})"), tool("plain"),
                     tool("other", R"({"annotations":{"readOnlyHint":true}})")}};
  // Switched off as a whole, which outweighs both the tool's own override and the hint.
  PluginToolEntry off{"c-off",
                      "丙",
                      true,
                      setting(false, {{"plain", true}}),
                      {tool("plain"), tool("read", R"({"annotations":{"readOnlyHint":true}})")}};
  PluginToolEntry broken{
      "d-broken", "丁", false, std::nullopt, {tool("read", R"({"annotations":{"readOnlyHint":true}})")}};
  // Passed in as b, c, d, a, so a-plugin coming first shows the sorting by id. Within a plug-in
  // the tools keep their own order: `plain` stays before `other`.
  const std::vector<ExposedTool> lent = lend_tools({b, off, broken, a});
  std::vector<std::string> names;
  for (const ExposedTool& t : lent) names.push_back(t.plugin_id + "/" + std::string(tool_name(t.tool)));
  EXPECT_EQ(names, (std::vector<std::string>{"a-plugin/plain", "a-plugin/other", "b-plugin/read"}));
  EXPECT_EQ(lent[0].plugin_name, "甲");
}

TEST(LendToolsTest, AToolWithoutATextNameIsJudgedUnderTheEmptyName) {
  // A number is no text name, so the tool is looked up under "" and an override stored there
  // applies to it.
  const j::Value nameless = j::parse_value(R"({"name":5,"annotations":{"readOnlyHint":true}})").value();
  EXPECT_EQ(tool_name(nameless), "");
  EXPECT_TRUE(tool_lent({}, nameless));
  EXPECT_FALSE(tool_lent({{"", false}}, nameless));
  EXPECT_FALSE(tool_lent({}, j::parse_value(R"({"annotations":{"readOnlyHint":1}})").value()));
  // Annotations that are not an object are read as giving no hint.
  EXPECT_FALSE(tool_lent({}, j::parse_value(R"({"annotations":[true]})").value()));
}

}  // namespace
}  // namespace vexa::plugins::host
