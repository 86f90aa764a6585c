/*
 * Tests renaming at three levels: the preview for one tag, the functions that rewrite references
 * in project records, and the batch plan with its JSON forms. A plan only reports new names,
 * reference counts and errors; rename_map turns an accepted one into the map that rename_tags
 * applies to tags and references in one pass. Most tests work on a fresh Project, since the
 * rewriting functions change it in place. Names that contain one another, such as FT1 and FT10,
 * show that whole names are matched.
 */
#include "vexa-tags/src/batch_rename.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-tags/tests/project_sample.hpp"

namespace vexa::tags::batch {
namespace {

using model::AlarmCondition;
using namespace vexa::tags::testing;

// The order is names, prefix, suffix, find, replace, so find and replace need the two before them
// spelled out, even if empty.
BatchRenameRequest rq(std::vector<std::string> names, std::string prefix = {}, std::string suffix = {},
                      std::string find = {}, std::string replace = {}) {
  return BatchRenameRequest{std::move(names), std::move(prefix), std::move(suffix), std::move(find),
                            std::move(replace)};
}

// FT1 is used on a screen (three times), in a formula, an alarm rule, a
// history group and an OEE equipment; FT2 exists and is used nowhere.
Project sample() {
  // FT1 has 9 references here: points a and c and the status tag on s1, the link point on s3, the
  // formula, rule r1 once, the history group, and two roles of e1. The repeats in r1's snapshot
  // list do not count, being the monitored tag itself. "ft1" and FT10 are other names.
  Project p;
  p.tags = {io_tag("FT1"), io_tag("FT2"), io_tag("FT10"), calc_tag("Sum", "FT1+FT10")};
  p.screens = {
      screen("s1", "一号",
             {unit("u1", "泵", {bound_point("a", " FT1\u3000"), bound_point("b", "ft1"), bound_point("c", "FT1")},
                   "FT1")}),
      screen("s2", "二号", {unit("u1", "阀", {bound_point("a", "FT10")})}),
      screen("s3", "三号", {}, {link("P1", "T1", "", {bound_point("流量", "FT1")})}),
  };
  p.alarms = {alarm_rule("r1", "高", "FT1", AlarmCondition::kHigh, 80, {"FT1", " FT1 ", "FT10"}),
              alarm_rule("r2", "低", "FT10", AlarmCondition::kLow, 1)};
  p.history = {history_group("h1", "组", {"FT1", "FT2", "FT10"})};
  p.oee = {equipment("e1", "机"), equipment("e2", "机2")};
  p.oee[0].run_tag = "FT1";
  p.oee[0].reject_tag = "FT1";
  return p;
}

TagImpact preview(const Project& p, std::string_view from, std::string_view to) {
  return rename_preview(from, to, p.tags, p.screens, p.alarms, p.history, p.oee);
}

// A blocked preview lists no references, even for a tag that has some. The new name is trimmed
// before it is checked and shown. Renaming FT1 to itself is no clash with the table, and an
// unknown source such as Ghost is not refused here.
TEST(RenamePreview, RefusalsAndReasons) {
  struct Case {
    const char* from;
    const char* to;
    bool blocked;
    const char* reason;
    std::size_t refs;
  };
  const Case cases[] = {
      {"FT1", " FT3\u3000", false, "变量「FT1」改名为「FT3」后，将自动联动更新以下 9 处引用", 9},
      {"FT1", "clamp", true, "新变量名「clamp」格式无效", 0},
      {"FT1", "  ", true, "新变量名「」格式无效", 0},
      {"FT1", "1FT", true, "新变量名「1FT」格式无效", 0},
      {"FT1", "FT2", true, "目标变量名「FT2」已存在", 0},
      {"FT1", "FT1", false, "变量「FT1」改名为「FT1」后，将自动联动更新以下 9 处引用", 9},
      {"Ghost", "New", false, "变量「Ghost」将改名为「New」，无外部引用需要联动更新", 0},
  };
  const Project p = sample();
  for (const Case& c : cases) {
    const TagImpact impact = preview(p, c.from, c.to);
    EXPECT_EQ(impact.tag, c.from);
    EXPECT_EQ(impact.action, "rename");
    EXPECT_EQ(impact.blocked, c.blocked) << c.to;
    EXPECT_EQ(impact.reason, c.reason);
    EXPECT_EQ(impact.references.size(), c.refs) << c.to;
  }
}

TEST(RenameInFormulas, RewritesScreensAndFormulasByWholeIdentifier) {
  Project p = sample();
  auto touched = rename_in_formulas("FT1", "FT2", p.tags, p.screens);
  ASSERT_TRUE(touched) << touched.error().message();
  // Only screens that changed are named: s2 uses FT10 alone and is left out, and s1 appears once
  // despite three changes.
  EXPECT_EQ(*touched, (std::vector<std::string>{"s1", "s3"}));
  const model::Unit& u = p.screens[0].units[0];
  EXPECT_EQ(u.points[0].tag, "FT2");  // white space around the old name goes
  EXPECT_EQ(u.points[1].tag, "ft1");
  EXPECT_EQ(u.points[2].tag, "FT2");
  EXPECT_EQ(u.status_tag, "FT2");
  EXPECT_EQ(p.screens[1].units[0].points[0].tag, "FT10");
  EXPECT_EQ(p.screens[2].links[0].points[0].tag, "FT2");
  // The formula is rewritten by identifier, not by text; a plain replacement would have turned
  // FT10 into FT20.
  EXPECT_EQ(p.tags[3].expression, "FT2+FT10");
  EXPECT_EQ(p.tags[0].name, "FT1");  // the record itself is the caller's to rename
}

// The bad formula does not use FT1 at all, yet its '#' stops the rename, because every formula has
// to be tokenized to find the name. Columns count from 1, so '#' in "FT10 # 2" is at column 6.
TEST(RenameInFormulas, AnUnreadableFormulaFailsTheWholeRename) {
  Project p = sample();
  p.tags.push_back(calc_tag("Bad", "FT10 # 2"));
  auto r = rename_in_formulas("FT1", "FT2", p.tags, p.screens);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "第 6 列出现不支持的字符 '#'");
}

// The return values count records, not replacements: r1 changes in three places and e1 in two, but
// each counts as 1.
TEST(RenameInRecords, CountsEachChangedRecordOnce) {
  Project p = sample();
  EXPECT_EQ(rename_in_alarm_rules("FT1", "FT2", p.alarms), 1u);
  EXPECT_EQ(p.alarms[0].tag, "FT2");
  EXPECT_EQ(p.alarms[0].snapshot_tags, (std::vector<std::string>{"FT2", "FT2", "FT10"}));
  EXPECT_EQ(rename_in_history_groups("FT1", "FT2", p.history), 1u);
  EXPECT_EQ(p.history[0].tags, (std::vector<std::string>{"FT2", "FT2", "FT10"}));  // not de-duplicated
  EXPECT_EQ(rename_in_oee_equipment("FT1", "FT2", p.oee), 1u);
  EXPECT_EQ(p.oee[0].run_tag, "FT2");
  EXPECT_EQ(p.oee[0].reject_tag, "FT2");
  EXPECT_EQ(p.oee[0].stop_tag, std::nullopt);
}

// With equal names the functions return before they look at anything, which is why the unreadable
// formula "#" causes no error here.
TEST(RenameInRecords, EqualNamesChangeNothing) {
  Project p = sample();
  p.tags.push_back(calc_tag("Bad", "#"));  // not even tokenized
  const Project before = p;
  auto touched = rename_in_formulas("FT1", "FT1", p.tags, p.screens);
  ASSERT_TRUE(touched);
  EXPECT_TRUE(touched->empty());
  EXPECT_EQ(rename_in_alarm_rules("FT1", "FT1", p.alarms), 0u);
  EXPECT_EQ(rename_in_history_groups("FT1", "FT1", p.history), 0u);
  EXPECT_EQ(rename_in_oee_equipment("FT1", "FT1", p.oee), 0u);
  EXPECT_EQ(p.screens, before.screens);
  EXPECT_EQ(p.alarms, before.alarms);
  EXPECT_EQ(p.history, before.history);
}

// A and B exchange their names: every record must follow its own tag, which
// two renames one after the other cannot do (both would end up as A).
TEST(RenameTags, ExchangeInOnePass) {
  Project p;
  p.tags = {io_tag("A"), io_tag("B"), calc_tag("C", "A - B")};
  // The description marks the record, to show that the tag itself is renamed and stays in its
  // place.
  p.tags[0].desc = "原A";
  p.screens = {screen("s1", "画面", {unit("u1", "泵", {bound_point("a", "A"), bound_point("b", " B")}, "B")})};
  p.alarms = {alarm_rule("r1", "规则", "A", AlarmCondition::kHigh, 1, {"B"})};
  p.history = {history_group("h1", "组", {"B", "A"})};
  p.oee = {equipment("e1", "机")};
  p.oee[0].run_tag = "A";
  p.oee[0].stop_tag = "B";
  auto out = rename_tags({{"A", "B"}, {"B", "A"}}, p.tags, p.screens, p.alarms, p.history, p.oee);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(p.tags[0].name, "B");
  EXPECT_EQ(p.tags[0].desc, "原A");
  EXPECT_EQ(p.tags[1].name, "A");
  // Subtraction makes the exchange visible, since "A - B" and "B - A" differ in meaning as well as
  // in text.
  EXPECT_EQ(p.tags[2].expression, "B - A");
  const model::Unit& u = p.screens[0].units[0];
  EXPECT_EQ(u.points[0].tag, "B");
  EXPECT_EQ(u.points[1].tag, "A");
  EXPECT_EQ(u.status_tag, "A");
  EXPECT_EQ(p.alarms[0].tag, "B");
  EXPECT_EQ(p.alarms[0].snapshot_tags, (std::vector<std::string>{"A"}));
  EXPECT_EQ(p.history[0].tags, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(p.oee[0].run_tag, "B");
  EXPECT_EQ(p.oee[0].stop_tag, "A");
  // The screen had three references changed and is named once.
  EXPECT_EQ(out->touched_screens, (std::vector<std::string>{"s1"}));
  EXPECT_EQ(out->touched_alarms, 1u);
  EXPECT_EQ(out->touched_history_groups, 1u);
  EXPECT_EQ(out->touched_oee_equipment, 1u);
}

// The plan T1 -> T11, T11 -> T1111 (find "1", replace "11") chains two
// renames; applied as one map each reference moves exactly one step.
TEST(RenameTags, ChainFromAnAcceptedPlan) {
  Project p;
  p.tags = {io_tag("T1"), io_tag("T11"), calc_tag("C", "T1 + T11")};
  p.screens = {screen("s1", "画面", {unit("u1", "泵", {bound_point("a", "T1"), bound_point("b", "T11")})})};
  p.alarms = {alarm_rule("r1", "规则", "T1", AlarmCondition::kHigh, 1, {"T11"})};
  const BatchRenamePlan plan =
      batch_rename(rq({"T1", "T11"}, "", "", "1", "11"), p.tags, p.screens, p.alarms, p.history, p.oee);
  ASSERT_TRUE(plan.ok);
  auto out = rename_tags(rename_map(plan), p.tags, p.screens, p.alarms, p.history, p.oee);
  ASSERT_TRUE(out);
  EXPECT_EQ(p.tags[0].name, "T11");
  EXPECT_EQ(p.tags[1].name, "T1111");
  EXPECT_EQ(p.tags[2].expression, "T11 + T1111");
  EXPECT_EQ(p.screens[0].units[0].points[0].tag, "T11");
  EXPECT_EQ(p.screens[0].units[0].points[1].tag, "T1111");
  EXPECT_EQ(p.alarms[0].tag, "T11");
  EXPECT_EQ(p.alarms[0].snapshot_tags, (std::vector<std::string>{"T1111"}));
}

TEST(RenameTags, FormulaErrorIsReturned) {
  Project p;
  p.tags = {io_tag("A"), calc_tag("C", "A $")};
  // The formula does use A, but the '$' at column 3 cannot be tokenized, so rename_tags returns
  // the tokenizer's message.
  auto out = rename_tags({{"A", "B"}}, p.tags, p.screens, p.alarms, p.history, p.oee);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "第 3 列出现不支持的字符 '$'");
}

// One request with the plan expected for it; `what` names the case in a failure message.
struct PlanCase {
  const char* what;
  BatchRenameRequest request;
  std::vector<BatchRenameItem> items;
  bool ok;
};

// The project is only read, so all cases share it. FT1 has 2 references, one from each rule, FT2
// has 1 from the snapshot list, and FT11 and aaa have none.
TEST(BatchRename, PlanLines) {
  Project p;
  p.tags = {io_tag("FT1"), io_tag("FT2"), io_tag("FT11"), io_tag("aaa")};
  p.alarms = {alarm_rule("r1", "规则", "FT1", AlarmCondition::kHigh, 1, {"FT2"}),
              alarm_rule("r2", "规则", "FT1", AlarmCondition::kLow, 0)};
  const std::nullopt_t none = std::nullopt;
  // Prefix and suffix are trimmed, but find and replace are not: FT1 with "FT" replaced by a space
  // and suffix "_a" becomes " 1_a", which is invalid. A target may be an existing name if the same
  // plan moves that tag away, as FT11 to FT1111 does. When two lines end at one name, the later
  // line carries the error. Source names are matched exactly, so " FT1" does not exist and keeps
  // its text with 0 references.
  const PlanCase cases[] = {
      {"identity", rq({"FT1", "FT2"}), {{"FT1", "FT1", 2, none}, {"FT2", "FT2", 1, none}}, true},
      {"replace without find", rq({"FT1"}, "", "", "", "X"), {{"FT1", "FT1", 2, none}}, true},
      {"trimmed prefix",
       rq({"FT1", "FT2"}, "L1_ ", ""),
       {{"FT1", "L1_FT1", 2, none}, {"FT2", "L1_FT2", 1, none}},
       true},
      {"trimmed suffix, untrimmed find",
       rq({"FT1"}, "", "\u3000_a ", "FT", " "),
       {{"FT1", " 1_a", 2, "新变量名格式无效"}},
       false},
      {"non-overlapping from the left", rq({"aaa"}, "", "", "aa", "b"), {{"aaa", "ba", 0, none}}, true},
      {"removed text", rq({"FT1"}, "", "", "FT", ""), {{"FT1", "1", 2, "新变量名格式无效"}}, false},
      {"clash with unselected", rq({"FT1"}, "", "", "1", "2"), {{"FT1", "FT2", 2, "与未选中的已有变量重名"}}, false},
      {"target kept by its own line",
       rq({"FT1", "FT2"}, "", "", "FT1", "FT2"),
       {{"FT1", "FT2", 2, none}, {"FT2", "FT2", 1, "批量改名后出现重名冲突"}},
       false},
      {"chain accepted",
       rq({"FT1", "FT11"}, "", "", "1", "11"),
       {{"FT1", "FT11", 2, none}, {"FT11", "FT1111", 0, none}},
       true},
      {"selected twice",
       rq({"FT1", "FT1"}, "X"),
       {{"FT1", "XFT1", 2, none}, {"FT1", "XFT1", 2, "批量改名后出现重名冲突"}},
       false},
      {"missing source",
       rq({"Ghost", " FT1"}, "X"),
       {{"Ghost", "Ghost", 0, "源变量不存在"}, {" FT1", " FT1", 0, "源变量不存在"}},
       false},
      {"reserved word", rq({"aaa"}, "", "", "aaa", "if"), {{"aaa", "if", 0, "新变量名格式无效"}}, false},
      {"empty selection", rq({}), {}, true},
  };
  for (const PlanCase& c : cases) {
    const BatchRenamePlan plan = batch_rename(c.request, p.tags, p.screens, p.alarms, p.history, p.oee);
    EXPECT_EQ(plan.items, c.items) << c.what;
    EXPECT_EQ(plan.ok, c.ok) << c.what;
    // Refused lines count in the total too: selecting FT1 twice gives 2 + 2 = 4, although the
    // second line is an error.
    std::uint64_t total = 0;
    for (const BatchRenameItem& i : c.items) total += i.ref_count;
    EXPECT_EQ(plan.total_refs_affected, total) << c.what;
  }
}

TEST(BatchRename, EmptyTableHasNoSource) {
  const BatchRenamePlan plan = batch_rename(rq({"A", "B"}), {}, {}, {}, {}, {});
  EXPECT_FALSE(plan.ok);
  // Asserted before the index below, which would read past the end of a shorter list.
  ASSERT_EQ(plan.items.size(), 2u);
  EXPECT_EQ(plan.items[1].error, "源变量不存在");
}

// A line without an error has an explicit null. The plan fails because of X, but the total still
// holds FT1's one reference.
TEST(BatchRename, PlanCompactJson) {
  Project p;
  p.tags = {io_tag("FT1")};
  p.alarms = {alarm_rule("r1", "规则", "FT1", AlarmCondition::kHigh, 1)};
  const BatchRenamePlan plan = batch_rename(rq({"FT1", "X"}, "L_"), p.tags, p.screens, p.alarms, p.history, p.oee);
  EXPECT_EQ(core::json::to_compact(plan, core::NumberForm::kApi),
            R"({"ok":false,"items":[{"old_name":"FT1","new_name":"L_FT1","ref_count":1,"error":null},)"
            R"({"old_name":"X","new_name":"X","ref_count":0,"error":"源变量不存在"}],"total_refs_affected":1})");
}

// A body may be an object or an array whose elements follow the order names, prefix, suffix, find,
// replace, with trailing ones left out. Unknown members are ignored, and names keep their spaces
// and repeats.
TEST(BatchRenameRequest, AcceptedBodies) {
  struct Case {
    const char* body;
    BatchRenameRequest expected;
  };
  const Case cases[] = {
      {R"({"names":["A"]})", rq({"A"})},
      {R"({"names":[]})", rq({})},
      {R"({"replace":"r","names":["A","A"," B "],"extra":{"x":[null]},"prefix":" p","suffix":"s","find":"f"})",
       rq({"A", "A", " B "}, " p", "s", "f", "r")},
      {R"(  [["A"],"p"] )", rq({"A"}, "p")},
      {R"([["A"],"p","s","f","r"])", rq({"A"}, "p", "s", "f", "r")},
  };
  for (const Case& c : cases) {
    auto r = BatchRenameRequest::deserialize(c.body);
    ASSERT_TRUE(r) << c.body << ": " << r.error().text();
    EXPECT_EQ(*r, c.expected) << c.body;
  }
}

// `names` is required in both forms. A member may be left out but not be null, must have the right
// type and must not occur twice. An array with more than five elements and text after the end of
// the body are refused as well.
TEST(BatchRenameRequest, RefusedBodies) {
  const char* bodies[] = {
      R"({})",
      R"({"prefix":"p"})",
      R"({"names":["A"],"prefix":null})",
      R"({"names":null})",
      R"({"names":["A",1]})",
      R"({"names":["A"],"find":true})",
      R"({"names":["A"],"names":["B"]})",
      R"({"names":["A"]} x)",
      R"([])",
      R"([["A"],"p","s","f","r","extra"])",
      R"("names")",
      R"({"names":["A"])",
  };
  for (const char* body : bodies) EXPECT_FALSE(BatchRenameRequest::deserialize(body)) << body;
}

TEST(BatchRenameRequest, RefusalNamesTheMember) {
  auto r = BatchRenameRequest::deserialize(R"({"names":["A"],"prefix":null})");
  ASSERT_FALSE(r);
  // The path lets a caller be told which member was wrong.
  EXPECT_EQ(r.error().path, "prefix");
}

}  // namespace
}  // namespace vexa::tags::batch
