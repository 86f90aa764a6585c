/*
 * Checks what the agent can call and where each call ends up. Catalogue entries are turned into
 * tool descriptors and raw plugin results into an ok flag with a text, both tested as plain
 * functions. The fixture then builds an AgentToolbox over a fake plugin executor and a fake pair
 * of drawing tools. A call is offered to the drawing tools by name, and what they decline goes to
 * the executor, whose recorded calls show which way it went.
 */
#include "vexa-server/src/api/agent_toolbox.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-server/tests/fake_plugin_tools.hpp"

namespace vexa::server::api {
namespace {

namespace json = core::json;
using agent::harness::AgentToolDescriptor;
using agent::harness::ToolOutcome;

// Text that does not parse records a test failure and gives a default value, so the caller carries
// on instead of dereferencing an empty result.
json::Value json_of(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

TEST(AgentToolboxTest, CatalogueEntriesWithDefaults) {
  // Six entries go in and three come out: an entry without a name, one whose name is the number 5
  // and a bare string are dropped. Fields of the wrong type do not cost an entry its place, so c
  // survives with a numeric title and a null description.
  const std::vector<json::Value> catalogue = {
      json_of(
          R"({"name":"a","title":"甲","description":"说明","inputSchema":{"type":"object","required":["x"]},"annotations":{}})"),
      json_of(R"({"name":"b"})"),
      json_of(R"({"name":"c","title":7,"description":null,"inputSchema":"odd"})"),
      json_of(R"({"title":"没有名字"})"),
      json_of(R"({"name":5})"),
      json_of(R"("d")"),
  };
  const auto tools = descriptors_of(catalogue);
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0].title, "甲");
  EXPECT_EQ(tools[0].description, "说明");
  // Compact text has its keys in sorted order, so required comes before type although the input
  // has them the other way round.
  EXPECT_EQ(json::to_compact(tools[0].input_schema), R"({"required":["x"],"type":"object"})");
  EXPECT_EQ(tools[1].title, "b");
  EXPECT_EQ(tools[1].description, "");
  // A missing schema becomes an object schema without properties, while a schema that is present
  // goes through unchanged, even the string "odd" of entry c.
  EXPECT_EQ(json::to_compact(tools[1].input_schema), R"({"properties":{},"type":"object"})");
  EXPECT_EQ(tools[2].title, "c");
  EXPECT_EQ(json::to_compact(tools[2].input_schema), R"("odd")");
  // What the model gets of them.
  EXPECT_EQ(
      json::to_compact(agent::harness::model_tools(tools).as_array()[1]),
      R"({"function":{"description":"","name":"b","parameters":{"properties":{},"type":"object"}},"type":"function"})");
}

TEST(AgentToolboxTest, ResultsBecomeOkAndText) {
  struct Case {
    const char* result;
    ToolOutcome outcome;
  };
  // Only the boolean true in isError makes a failure; a missing flag or the string "true" counts
  // as success. The text is that of the first text block, so 一 wins and 二 is dropped. With no text
  // block at all, as for an image or an empty list, the whole result in compact JSON becomes the
  // text.
  const std::vector<Case> cases = {
      {R"({"content":[{"type":"text","text":"答"}],"isError":false})", {true, "答"}},
      {R"({"content":[{"type":"text","text":"错"}],"isError":true})", {false, "错"}},
      {R"({"content":[{"type":"text","text":"答"}]})", {true, "答"}},
      {R"({"content":[{"type":"text","text":"答"}],"isError":"true"})", {true, "答"}},
      {R"({"content":[{"type":"text","text":"一"},{"type":"text","text":"二"}]})", {true, "一"}},
      {R"({"content":[{"type":"image","data":"QUJD","mimeType":"image/png"}],"isError":false})",
       {true, R"({"content":[{"data":"QUJD","mimeType":"image/png","type":"image"}],"isError":false})"}},
      {R"({"content":[],"isError":true})", {false, R"({"content":[],"isError":true})"}},
      {R"({"isError":false})", {true, R"({"isError":false})"}},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome_of(json_of(c.result)), c.outcome) << c.result;
}

// The fake executor is shared between state_ and the test, so what the toolbox sends it can be
// read back through plugins_. Its one plugin, meter with the tool read, is listed as
// plugin__meter__read.
class ToolboxWithExecutorTest : public ::testing::Test {
 protected:
  ToolboxWithExecutorTest() {
    plugins_->descriptors = testing::eight_management_descriptors();
    mcp::PluginToolEntry entry;
    entry.id = "meter";
    entry.name = "电表";
    entry.tools = {json_of(R"({"name":"read","annotations":{"readOnlyHint":true}})")};
    plugins_->entries = {entry};
    state_.plugin_tools = plugins_;
    // The folder need not exist: the fake drawing tools only note the path they are given, which
    // should be this one with widgets appended.
    state_.data_dir = "/nonexistent-agent-toolbox";
    drawing_.descriptors = [] {
      return std::vector<AgentToolDescriptor>{{"widget_guidelines", "画图规范", "", json::Object{}},
                                              {"show_widget", "画图", "", json::Object{}}};
    };
    // Returning nullopt means the name is not a drawing tool, and the toolbox then passes the call
    // on; a failed outcome would end it here. The lambda writes to drawn_dir_ through this, so a
    // box must not be used after the fixture is gone.
    drawing_.run = [this](const std::filesystem::path& dir, std::string_view name,
                          const json::Value&) -> std::optional<ToolOutcome> {
      if (name != "show_widget" && name != "widget_guidelines") return std::nullopt;
      drawn_dir_ = dir;
      return ToolOutcome{true, "drew " + std::string(name)};
    };
  }

  ToolOutcome call(const AgentToolbox& box, std::string name, std::string args = "{}") {
    return runtime_.block_on(box.call(std::move(name), json_of(args)));
  }

  core::AsyncRuntime runtime_{1, 1};
  std::shared_ptr<testing::FakePluginTools> plugins_ = std::make_shared<testing::FakePluginTools>();
  net::AppState state_;
  DrawingTools drawing_;
  std::filesystem::path drawn_dir_;
};

TEST_F(ToolboxWithExecutorTest, PluginToolsSitBetweenBuiltInsAndDrawingTools) {
  const AgentToolbox box(state_, true, drawing_);
  std::vector<std::string> names;
  for (const AgentToolDescriptor& d : box.tools()) names.push_back(d.name);
  ASSERT_GE(names.size(), 12u);
  EXPECT_EQ(names.front(), "vexa_reference");
  // Positions are counted from the end, so the check holds however many built-in tools come first.
  EXPECT_EQ(names[names.size() - 3], "plugin__meter__read");
  EXPECT_EQ(names[names.size() - 2], "widget_guidelines");
  EXPECT_EQ(names.back(), "show_widget");
  EXPECT_NE(std::find(names.begin(), names.end(), "vexa_apply_plan"), names.end());
  const json::Value defs = agent::harness::model_tools(box.tools());
  const std::string text = json::to_compact(defs);
  // vexa_apply_plan is in the toolbox's own list but is held back from the definitions given to
  // the model, which is why those are exactly one fewer.
  EXPECT_EQ(text.find("\"vexa_apply_plan\""), std::string::npos);
  EXPECT_EQ(defs.as_array().size(), names.size() - 1);
}

TEST_F(ToolboxWithExecutorTest, DrawingToolsNeverReachTheExecutor) {
  const AgentToolbox box(state_, true, drawing_);
  EXPECT_EQ(call(box, "show_widget"), (ToolOutcome{true, "drew show_widget"}));
  EXPECT_EQ(call(box, "widget_guidelines"), (ToolOutcome{true, "drew widget_guidelines"}));
  EXPECT_EQ(drawn_dir_, std::filesystem::path("/nonexistent-agent-toolbox/widgets"));
  EXPECT_TRUE(plugins_->calls().empty());
}

TEST_F(ToolboxWithExecutorTest, OtherCallsGoToTheExecutorWithTheLocalFlag) {
  for (const bool local : {true, false}) {
    const AgentToolbox box(state_, local, drawing_);
    EXPECT_EQ(call(box, "plugin__meter__read", R"({"a":1})"), (ToolOutcome{true, "ran plugin__meter__read"}));
    ASSERT_FALSE(plugins_->calls().empty());
    // Recorded calls pile up over both rounds, so only the last one belongs to the current box.
    EXPECT_EQ(plugins_->calls().back().local, local);
    EXPECT_EQ(json::to_compact(plugins_->calls().back().arguments), R"({"a":1})");
  }
  // A default DrawingTools has neither function set, and the box must still answer. The capital S
  // makes the name unknown, and the answer is a failed outcome whose text is an indented JSON
  // error naming the tool as it was asked for.
  const AgentToolbox box(state_, true, DrawingTools{});
  const ToolOutcome unknown = call(box, "Show_widget");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.text, "{\n  \"error\": \"未知的 MCP 工具：Show_widget\"\n}");
}

// The server's own drawing tools: listed after the catalogue, a guideline
// call answers its text, any other name is handed on.
TEST_F(ToolboxWithExecutorTest, TheServersDrawingToolsAreTheWidgetModule) {
  const AgentToolbox box(state_, true, server_drawing_tools());
  const std::vector<AgentToolDescriptor> tools = box.tools();
  // Stops the test before size() - 2 could wrap round on a shorter list.
  ASSERT_GE(tools.size(), 2u);
  EXPECT_EQ(tools[tools.size() - 2].name, "widget_guidelines");
  EXPECT_EQ(tools[tools.size() - 2].title, "读取画图规范");
  EXPECT_EQ(tools.back().name, "show_widget");
  const ToolOutcome rules = call(box, "widget_guidelines", R"({"modules":["chart"]})");
  EXPECT_TRUE(rules.ok) << rules.text;
  EXPECT_NE(rules.text.find("# 画图通则"), std::string::npos);
  EXPECT_TRUE(plugins_->calls().empty());
}

}  // namespace
}  // namespace vexa::server::api
