/*
 * Pins down the stored text of a plan and how strictly it is read back. Plans are built in memory,
 * written as compact JSON and parsed again, and the outcome is compared as text, which covers the
 * nested action without a comparison for each type. The reader is lenient about layout, key order
 * and unknown keys, but refuses missing fields, repeated keys and numbers that are not plain
 * 64-bit integers. Further tests cover the conversion between live and stored actions and the
 * message for a plan whose screen cannot be read.
 */
#include "vexa-server/src/plans/files.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"

namespace vexa::server::plans {
namespace {

namespace j = core::json;

// The reference form: no blanks, keys in declared order and "kind" first within the action. It
// equals what `plan_of(RenameTagAction{"T1", "T2"})` is written as, so both directions can be
// checked against it.
constexpr std::string_view kRenameFile =
    R"({"id":"plan-153012-0001","action_label":"rename_tag","created_at_ms":1767000000000,)"
    R"("action":{"kind":"rename_tag","from":"T1","to":"T2"}})";

PersistedPlan plan_of(PersistedAction action, std::int64_t at = 1767000000000) {
  PersistedPlan p{"plan-153012-0001", "", at, std::move(action)};
  // Reads the kind from `p.action`, because `action` itself has been moved from by now.
  p.action_label = std::string(kind_word(p.action));
  return p;
}

model::Screen small_screen() {
  model::Screen s;
  s.id = "pump";
  s.title = "一号泵房";
  s.archetype = "process";
  return s;
}

// The plan read back, written compact; or "error: " and the message.
std::string read_back(std::string_view text) {
  // An error is turned into text, so a failed comparison prints the reader's message next to the
  // expected plan.
  auto p = deserialize_persisted_plan(text);
  return p ? serialize_persisted_plan(*p) : "error: " + p.error().message;
}

TEST(PlanFilesTest, RenamePlanIsWrittenCompactInDeclaredOrder) {
  EXPECT_EQ(serialize_persisted_plan(plan_of(RenameTagAction{"T1", "T2"})), kRenameFile);
  EXPECT_EQ(read_back(kRenameFile), kRenameFile);
  // Negative instants keep their sign.
  EXPECT_EQ(serialize_persisted_plan(plan_of(DeleteTagAction{"x"}, -5)),
            R"({"id":"plan-153012-0001","action_label":"delete_tag","created_at_ms":-5,)"
            R"("action":{"kind":"delete_tag","name":"x"}})");
}

// Twelve plans cover the ten stored kinds; patches and tag lists appear twice, once with content
// and once empty, since an empty list must survive as well.
TEST(PlanFilesTest, EveryKindReadsBackUnchanged) {
  design::autobind::AutoBindReport report;
  report.screen_id = "pump";
  report.total_points = 3;
  // The two matches differ where the form does: the first has no existing tag but a reason, the
  // second has the existing tag FT_OLD and an empty list of reasons.
  report.matched.push_back({"p1", "u1", "泵", "压力", "MPa", std::nullopt, "PT_101", 92, {"名称相近"}});
  report.matched.push_back({"p2", "u1", "泵", "流量", "m3/h", "FT_OLD", "FT_101", 88, {}});
  model::AlarmRule rule;
  rule.id = "alm_pt_101_hi";
  rule.name = "压力高";
  rule.tag = "PT_101";
  rule.threshold = 1.5;
  model::ChannelConfig channel;
  channel.id = "line_1";
  channel.name = "一号线";
  model::TagDef tag;
  tag.name = "PT_101";
  tag.desc = "出口压力";
  const PersistedAction actions[] = {
      SaveScreenAction{small_screen(), true},
      PatchScreenAction{"pump", {*j::parse_value(R"({"op":"set","path":"/title","value":"泵"})")}, false},
      PatchScreenAction{"pump", {}, true},
      DeleteScreenAction{"pump", true},
      AutoBindAction{"pump", report},
      RenameTagAction{"a", "b"},
      DeleteTagAction{"a"},
      UpsertAlarmRuleAction{rule},
      UpsertChannelAction{channel},
      DeleteChannelAction{"line_1", false},
      UpsertTagsAction{{tag}},
      UpsertTagsAction{{}},
  };
  for (const PersistedAction& a : actions) {
    const std::string text = serialize_persisted_plan(plan_of(a));
    SCOPED_TRACE(text);
    // Works as a test for compact output because no sample value contains a blank, tab or line
    // break. The Chinese names do not disturb it, as the bytes of such UTF-8 characters are all
    // above the ASCII range.
    EXPECT_EQ(text.find_first_of(" \n\t"), std::string::npos);
    auto back = deserialize_persisted_plan(text);
    ASSERT_TRUE(back) << back.error().message;
    // The index shows that the same kind came back, and the second writing shows that its fields
    // did.
    EXPECT_EQ(back->action.index(), a.index());
    EXPECT_EQ(serialize_persisted_plan(*back), text);
  }
}

// Without an existing tag the key is left out instead of being written as null, so
// "recommended_tag" follows "unit" directly. The counters are stored as they are: `total_points`
// stays 0 although one match is listed.
TEST(PlanFilesTest, StoredReportLeavesOutAbsentExistingTags) {
  design::autobind::AutoBindReport report;
  report.screen_id = "s";
  report.matched.push_back({"p1", "u1", "泵", "压力", "MPa", std::nullopt, "PT_101", 92, {"r"}});
  const std::string text = serialize_persisted_plan(plan_of(AutoBindAction{"s", report}));
  EXPECT_NE(text.find(R"("report":{"screen_id":"s","total_points":0,"already_bound":0,"candidate_count":0,)"
                      R"("matched":[{"point_id":"p1","owner_id":"u1","owner_name":"泵","label":"压力","unit":"MPa",)"
                      R"("recommended_tag":"PT_101","score":92,"reasons":["r"]}],"ambiguous":[],"unmatched":[],)"
                      R"("status_bindings":[]})"),
            std::string::npos)
      << text;
}

// Searches for a backslash followed by "u", the start of a JSON escape, which must not appear in
// place of the characters.
TEST(PlanFilesTest, TextOutsideAsciiIsStoredUnescaped) {
  const std::string text = serialize_persisted_plan(plan_of(SaveScreenAction{small_screen(), false}));
  EXPECT_NE(text.find(R"("title":"一号泵房")"), std::string::npos) << text;
  EXPECT_EQ(text.find("\\u"), std::string::npos);
  auto back = deserialize_persisted_plan(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<SaveScreenAction>(back->action).screen.title, "一号泵房");
}

// Indentation, reordered keys with "kind" last, and unknown keys at both levels all lead to the
// same plan. So do plain arrays, whose values are taken by position in declared order, with the
// kind ahead of the action's fields.
TEST(PlanFilesTest, LooserLayoutsReadBack) {
  const std::string_view layouts[] = {
      "{\n  \"id\": \"plan-153012-0001\",\n  \"action_label\": \"rename_tag\",\n  \"created_at_ms\": 1767000000000,\n"
      "  \"action\": {\n    \"kind\": \"rename_tag\",\n    \"from\": \"T1\",\n    \"to\": \"T2\"\n  }\n}\n",
      R"({"action": {"to": "T2", "from": "T1", "kind": "rename_tag"}, "created_at_ms": 1767000000000,)"
      R"( "action_label": "rename_tag", "id": "plan-153012-0001"})",
      R"({"note": [1, {"x": null}], "id": "plan-153012-0001", "action_label": "rename_tag",)"
      R"( "created_at_ms": 1767000000000, "action": {"kind": "rename_tag", "extra": {}, "from": "T1", "to": "T2"}})",
      R"(["plan-153012-0001", "rename_tag", 1767000000000, ["rename_tag", "T1", "T2"]])",
  };
  for (std::string_view text : layouts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_back(text), kRenameFile);
  }
}

TEST(PlanFilesTest, StrictReaderRefuses) {
  // `at` is inserted as raw text and not as a number, which lets a case supply a fraction, a
  // quoted value or one that is out of range.
  const auto with_action = [](std::string_view action, std::string_view at = "1767000000000") {
    return std::string(R"({"id":"p","action_label":"x","created_at_ms":)") + std::string(at) + R"(,"action":)" +
           std::string(action) + "}";
  };
  const std::string screen = R"({"id":"s","title":"t","archetype":"a"})";
  // Flags such as `sync_tags` and `force` have to be present, and arrays must have the exact
  // length. Instants may not use a fraction or exponent, not even "1767000000000.0", and
  // 9223372036854775808 is one above the largest 64-bit value. Kinds are case-sensitive, and text
  // after the closing brace spoils the plan.
  const std::string refused[] = {
      // No defaults in stored actions.
      with_action(R"({"kind":"save_screen","screen":)" + screen + "}"),
      with_action(R"({"kind":"patch_screen","id":"s","ops":[]})"),
      with_action(R"({"kind":"delete_screen","id":"s"})"),
      with_action(R"({"kind":"delete_channel","id":"c"})"),
      with_action(R"(["delete_channel","c"])"),
      with_action(R"(["delete_tag","a","b"])"),
      with_action(R"({"kind":"rename_tag","from":"a","to":"b"})", "1.7e12"),
      with_action(R"({"kind":"rename_tag","from":"a","to":"b"})", "1767000000000.0"),
      with_action(R"({"kind":"rename_tag","from":"a","to":"b"})", R"("1767000000000")"),
      with_action(R"({"kind":"rename_tag","from":"a","to":"b"})", "9223372036854775808"),
      with_action(R"({"kind":"install_plugin","path":"/p"})"),
      with_action(R"({"kind":"push_project","target":"t","keep_comm":true})"),
      with_action(R"({"kind":"Rename_tag","from":"a","to":"b"})"),
      with_action(R"({"kind":"rename_tag","from":"a","to":"b","kind":"rename_tag"})"),
      with_action(R"({"kind":"rename_tag","from":"a","to":"b","to":"c"})"),
      with_action(R"({"from":"a","to":"b"})"),
      with_action(R"({"kind":"rename_tag","from":"a","to":false})"),
      with_action(R"("rename_tag")"),
      with_action(R"(null)"),
      // A screen that repeats a key, which only a file can hold.
      with_action(
          R"({"kind":"save_screen","sync_tags":false,"screen":{"id":"s","id":"t","title":"t","archetype":"a"}})"),
      with_action(R"({"kind":"rename_tag","from":"a","to":"b"})") + R"({"id":"q"})",
      with_action(R"({"kind":"rename_tag","from":"a","to":"b"})") + " x",
      R"({"id":"p","action_label":"x","action":{"kind":"delete_tag","name":"a"}})",
      R"({"id":"p","id":"p","action_label":"x","created_at_ms":1,"action":{"kind":"delete_tag","name":"a"}})",
      R"(["p","x",1])",
      R"(["p","x",1,["delete_tag","a"],5])",
      "",
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(deserialize_persisted_plan(text).has_value());
  }
  // The counterpart to the first refused case: the same screen passes once `sync_tags` is given.
  // It also shows that the smallest 64-bit instant is accepted and that the label "x" is not
  // checked against the kind.
  EXPECT_TRUE(deserialize_persisted_plan(
      with_action(R"({"kind":"save_screen","sync_tags":false,"screen":)" + screen + "}", "-9223372036854775808")));
}

// An action can be read without the plan around it, under the same rules: blanks and key order are
// free, a missing field is refused.
TEST(PlanFilesTest, StandaloneActionReader) {
  auto a = deserialize_persisted_action(R"( {"to": "b", "kind": "rename_tag", "from": "a"} )");
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(std::get<RenameTagAction>(*a).to, "b");
  EXPECT_FALSE(deserialize_persisted_action(R"({"kind": "delete_tag"})"));
}

// Plugin and push actions give an empty result, so a caller must check before using it. These are
// also the kinds that the plan reader refuses by name.
TEST(PlanFilesTest, OnlyTheTenProjectChangesHaveAStoredForm) {
  EXPECT_FALSE(to_persisted(PlanAction{PluginAction{}}));
  EXPECT_FALSE(to_persisted(PlanAction{PushProjectAction{nullptr, "tok"}}));
  auto stored = to_persisted(PlanAction{DeleteChannelAction{"c1", true}});
  ASSERT_TRUE(stored);
  EXPECT_EQ(kind_word(*stored), "delete_channel");
  // The stored action is moved out here, so its kind has to be read beforehand.
  const PlanAction back = from_persisted(std::move(*stored));
  ASSERT_TRUE(std::holds_alternative<DeleteChannelAction>(back));
  EXPECT_TRUE(std::get<DeleteChannelAction>(back).force);
}

// Gives a message just for a plan that is complete JSON and saves a screen that does not parse,
// here for want of a title. Text cut off midway, another kind of action or a missing "screen" key
// yields nullopt, so the caller can fall back to its general error.
TEST(PlanFilesTest, UnreadableScreenIsToldApart) {
  const std::string bad_screen =
      R"({"id":"p","action_label":"save_screen","created_at_ms":1,)"
      R"("action":{"kind":"save_screen","screen":{"id":"s","archetype":"a"},"sync_tags":false}})";
  ASSERT_FALSE(deserialize_persisted_plan(bad_screen));
  EXPECT_EQ(unreadable_screen(bad_screen), "missing field `title`");
  EXPECT_EQ(unreadable_screen(R"({"id":"p","action":{"kind":"save_screen","screen":)"), std::nullopt);
  EXPECT_EQ(unreadable_screen(kRenameFile), std::nullopt);
  EXPECT_EQ(unreadable_screen(R"({"action":{"kind":"save_screen"}})"), std::nullopt);
}

}  // namespace
}  // namespace vexa::server::plans
