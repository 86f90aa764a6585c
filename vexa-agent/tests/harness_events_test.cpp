/*
 * Pins two JSON forms of the harness: the page context it reads and the agent events it writes.
 * Reading is tested for what is accepted, what is refused and which members stay unset; writing is
 * compared byte for byte, so a changed member order fails. Both event tests start from the plan
 * card that card() builds.
 */
#include "vexa-agent/src/harness.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"

namespace vexa::agent::harness {
namespace {

namespace json = core::json;

TEST(PageContextTest, ReadsWithDefaultsAndRefusals) {
  struct Case {
    std::string text;
    bool reads;
  };
  // Members may be missing and unknown ones are ignored, but a repeated key is refused. Null suits
  // the optional members, not `route`. The count must be a whole number of at least 0, not text.
  // An array fills the members by position, so seven elements are one too many for the six
  // members.
  const std::vector<Case> cases = {
      {R"({})", true},
      {R"({"active_alarm_count":3})", true},
      {R"({"route":"/screens","screen_id":null,"extra_note":null,"whatever":[1,{}]})", true},
      {R"(["/alarms","s1"])", true},
      {R"([])", true},
      {R"({"active_alarm_count":-1})", false},
      {R"({"active_alarm_count":2.5})", false},
      {R"({"active_alarm_count":"3"})", false},
      {R"({"route":null})", false},
      {R"({"route":"/a","route":"/b"})", false},
      {R"(["/a",null,null,null,null,null,"x"])", false},
      {R"("route")", false},
  };
  for (const Case& c : cases) EXPECT_EQ(json::read_text<PageContext>(c.text).has_value(), c.reads) << c.text;

  const auto only_count = json::read_text<PageContext>(R"({"active_alarm_count":3})");
  // Stops the test here, because the next check dereferences the optional.
  ASSERT_TRUE(only_count);
  EXPECT_EQ(*only_count, (PageContext{.route = "",
                                      .screen_id = {},
                                      .screen_title = {},
                                      .selected_unit = {},
                                      .active_alarm_count = 3,
                                      .extra_note = {}}));
  // The third element, null, leaves `screen_title` unset, and "U1" lands in the fourth member.
  // Members past the end of the array stay unset.
  const auto positional = json::read_text<PageContext>(R"(["/alarms","s1",null,"U1"])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->route, "/alarms");
  EXPECT_EQ(positional->screen_id, "s1");
  EXPECT_FALSE(positional->screen_title);
  EXPECT_EQ(positional->selected_unit, "U1");
  EXPECT_FALSE(positional->active_alarm_count);
}

// Leaves `blocked_reason` and `target_screen_id` unset, so neither key appears in the JSON
// expected of this card.
store::PlanCardRecord card() {
  store::PlanCardRecord c;
  c.plan_id = "p-1";
  c.action = "delete_tag";
  c.summary = "删除";
  c.status = "pending";
  return c;
}

TEST(AgentEventTest, WritesTypeFirstAndMembersInOrder) {
  // Members come in a fixed order, not sorted by key. In the delta case the input holds a real
  // newline, while the raw string expects a backslash and an "n". Usage given as {} is still
  // written, as three zeros.
  const std::vector<std::pair<AgentEvent, std::string>> cases = {
      {SessionEvent{"s-1", "新对话"}, R"({"type":"session","session_id":"s-1","title":"新对话"})"},
      {DeltaEvent{"第一行\n第二行"}, R"({"type":"delta","text":"第一行\n第二行"})"},
      {ToolStartEvent{"c1", "vexa_list_tags", "列出变量"},
       R"({"type":"tool_start","call_id":"c1","name":"vexa_list_tags","title":"列出变量"})"},
      {ToolDoneEvent{"c1", "vexa_list_tags", "列出变量", false, "失败"},
       R"({"type":"tool_done","call_id":"c1","name":"vexa_list_tags","title":"列出变量","ok":false,"summary":"失败"})"},
      {PlanCardEvent{card()},
       R"({"type":"plan_card","card":{"plan_id":"p-1","action":"delete_tag","summary":"删除","items":[],)"
       R"("warnings":[],"blocked":false,"status":"pending","result_text":""}})"},
      {WidgetEvent{{"w-1", "趋势"}}, R"({"type":"widget","widget":{"id":"w-1","title":"趋势"}})"},
      {DoneEvent{"s-1", "答案", 2, false, {}},
       R"({"type":"done","session_id":"s-1","content":"答案","rounds":2,"stopped":false,)"
       R"("usage":{"input":0,"output":0,"total":0}})"},
      {DoneEvent{"s-1", "", 0, true, {10, 5, 15}},
       R"({"type":"done","session_id":"s-1","content":"","rounds":0,"stopped":true,)"
       R"("usage":{"input":10,"output":5,"total":15}})"},
      {ErrorEvent{"请输入问题后再发送"}, R"({"type":"error","message":"请输入问题后再发送"})"},
  };
  for (const auto& [event, text] : cases) {
    const std::string written = write_event(event);
    EXPECT_EQ(written, text);
    // An event has to stay on one line whatever its text contains, so newlines may appear in
    // escaped form only.
    EXPECT_EQ(written.find('\n'), std::string::npos);
  }
}

TEST(AgentEventTest, CardWithReasonAndScreenKeepsTheirPlaces) {
  store::PlanCardRecord c = card();
  c.blocked = true;
  c.blocked_reason = "锁定";
  c.target_screen_id = "sc";
  // When set, `blocked_reason` stands between `blocked` and `status`, and `target_screen_id` comes
  // last.
  EXPECT_EQ(write_event(PlanCardEvent{c}),
            R"({"type":"plan_card","card":{"plan_id":"p-1","action":"delete_tag","summary":"删除","items":[],)"
            R"("warnings":[],"blocked":true,"blocked_reason":"锁定","status":"pending","result_text":"",)"
            R"("target_screen_id":"sc"}})");
}

}  // namespace
}  // namespace vexa::agent::harness
