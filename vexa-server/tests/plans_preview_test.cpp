/*
 * Checks what a preview reports for a requested change: its summary, errors, warnings and impact,
 * and whether a plan is kept for later execution. A request goes through preview(), which yields
 * either a failure or a PlanPreview, while previewed() hands back the PlanPreview directly. Only
 * an executable preview carries a plan id; the tests look that id up in the store that plans()
 * returns. Expected numbers depend on the project the fixture sets up, mainly screen line-1, tags
 * TT1 and TT2, channels sim1 and sim2 and rule r1. The push and plug-in tests put prepared answers
 * into push_ and plugins_ first, except one that uses the real push code.
 */
#include "vexa-server/src/plans/preview.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-design/src/layout.hpp"
#include "vexa-design/src/topology.hpp"
#include "vexa-design/src/validate.hpp"
#include "vexa-server/src/push/project_push.hpp"
#include "vexa-server/src/push/settings.hpp"
#include "vexa-server/src/push/target_store.hpp"
#include "vexa-server/tests/plan_fixture.hpp"

namespace vexa::server::plans {
namespace {

namespace j = core::json;
using project::testing::point;
using project::testing::unit;
using testing::at;
using testing::calc_tag;
using testing::plan_tag;
using testing::text_of;

// Collects the member keys in the order the object yields them, so that a comparison with a list
// checks the order as well as the names.
std::vector<std::string> keys(const j::Value& v) {
  std::vector<std::string> out;
  for (const j::Member& m : v.as_object()) out.push_back(m.key);
  return out;
}

// Adds nothing to PlanTest but gives these tests their own suite name; PushPreviewTest builds on
// it in turn.
class PlanPreviewTest : public testing::PlanTest {};

// --- the frame and the screen actions ---

TEST_F(PlanPreviewTest, AValidNewScreenIsStoredWithItsIdAndLifetime) {
  // The id new-1 is not in the project, so this is a creation with nothing to back up. The two
  // linked units carry no points, which gives 2 devices and 0 points in the summary.
  const PlanPreview p =
      previewed(SaveScreenRequest{testing::linked_screen("new-1", {unit("a", "泵"), unit("b", "泵二")}), true});
  ASSERT_TRUE(p.executable) << p.summary << " " << (p.errors.empty() ? "" : p.errors.front());
  EXPECT_FALSE(p.blocked);
  ASSERT_TRUE(p.plan_id.has_value());
  // 86400 seconds is 24 hours.
  EXPECT_EQ(p.expires_in_sec, 86400U);
  // Only the start of the summary is pinned here, so whatever text follows the counts can change
  // without breaking this test.
  EXPECT_TRUE(p.summary.starts_with("将新建画面「画面 new-1」(new-1)：2 台设备，0 个测点")) << p.summary;
  EXPECT_EQ(at(p.impact, "overwrite"), j::Value(false));
  EXPECT_EQ(at(p.impact, "will_backup_existing"), j::Value(false));

  const j::Value v = p.to_value();
  // The expected list is alphabetical and complete: adding, dropping or renaming a member of the
  // serialized preview fails here. The two optional members, expires_in_sec and plan_id, are
  // present because this preview is executable.
  EXPECT_EQ(keys(v), (std::vector<std::string>{"action", "blocked", "errors", "executable", "expires_in_sec", "impact",
                                               "plan_id", "requires_confirmation", "summary", "warnings"}));
  std::vector<std::string> impact_keys = keys(at(v, "impact"));
  EXPECT_TRUE(std::is_sorted(impact_keys.begin(), impact_keys.end()));
  // The id must lead to a plan that is really in the store, filed under the same action word as
  // the request, not just be a value printed in the preview.
  EXPECT_TRUE(plans().holds(*p.plan_id));
  EXPECT_EQ(plans().peek_action_label(*p.plan_id), "save_screen");
}

TEST_F(PlanPreviewTest, AnExistingScreenIsOverwrittenWithBeforeAndAfterCounts) {
  // line_1 is given one more unit than the stored screen has. That unit has no points, so devices
  // go from 2 to 3 while the point count stays at 1.
  model::Screen next = line_1({unit("p3", "泵三")});
  const PlanPreview p = previewed(SaveScreenRequest{next, false});
  ASSERT_TRUE(p.executable) << p.summary;
  EXPECT_TRUE(
      p.summary.starts_with("将覆盖已有画面「画面 line-1」(line-1)（覆盖前自动备份）：设备 2 -> 3 台，测点 1 -> 1 个"))
      << p.summary;
  EXPECT_EQ(at(p.impact, "will_backup_existing"), j::Value(true));
  // With nothing to create the impact still holds an empty array, so a reader of it need not
  // handle a missing key.
  EXPECT_EQ(at(p.impact, "new_tags_to_create"), j::Value(j::Array()));
}

TEST_F(PlanPreviewTest, SyncTagsListsOnlyTheTagsTheTableLacks) {
  // TT1 is already in the tag table and FT9 is not, so of the two points only FT9 may be listed.
  model::Screen next =
      project::testing::screen("new-2", {unit("p1", "泵", {point("pv", "TT1"), point("flow", "FT9")})});
  const PlanPreview with = previewed(SaveScreenRequest{next, true});
  EXPECT_EQ(text_of(at(with.impact, "new_tags_to_create")), R"(["FT9"])");
  // The same screen with sync_tags off: FT9 is still unknown to the table, but it will not be
  // created, so the list is empty.
  const PlanPreview without = previewed(SaveScreenRequest{next, false});
  EXPECT_EQ(text_of(at(without.impact, "new_tags_to_create")), "[]");
}

TEST_F(PlanPreviewTest, ABrokenScreenIsBlockedAndCountsTheErrorsOfAllThreeChecks) {
  // Two units share the id p1 and the title is empty, which gives more than one of the checks
  // something to report.
  model::Screen broken = project::testing::screen("bad-1", {unit("p1", "泵"), unit("p1", "泵")});
  broken.title.clear();
  // The expected count is the sum over the three checks, computed from the same screen, not a
  // fixed number. A new rule in one of them moves both sides together, while a preview that leaves
  // out a check or merges duplicate messages still fails.
  const std::size_t expected = design::validate_screen(broken).size() + design::topology_check(broken).errors.size() +
                               design::layout::layout_screen(broken).geometry.errors.size();
  // Taken before the preview so that the later comparison shows a blocked request adds no entry to
  // the plan store.
  const std::size_t before = plans().size();
  const PlanPreview p = previewed(SaveScreenRequest{broken, false});
  EXPECT_FALSE(p.executable);
  EXPECT_TRUE(p.blocked);
  EXPECT_FALSE(p.plan_id.has_value());
  EXPECT_FALSE(p.expires_in_sec.has_value());
  EXPECT_EQ(p.errors.size(), expected);
  // Guards the sum above: if topology and layout found nothing, the count would not show that
  // their errors are included.
  EXPECT_GT(expected, design::validate_screen(broken).size());
  EXPECT_EQ(p.summary, fmt::format("画面「」(bad-1) 预检未通过，共 {} 项错误，已阻断保存", expected));
  EXPECT_EQ(plans().size(), before);
  // Unset optionals are left out of the serialized object and not written as null, hence the
  // search for a null pointer. requires_confirmation stays true even though there is nothing to
  // confirm.
  const j::Value v = p.to_value();
  EXPECT_EQ(v.find("plan_id"), nullptr);
  EXPECT_EQ(v.find("expires_in_sec"), nullptr);
  EXPECT_EQ(at(v, "requires_confirmation"), j::Value(true));
}

TEST_F(PlanPreviewTest, AMissingScreenBlocksADeletionButFailsAPatchAndABinding) {
  // A deletion of an unknown screen still yields a preview, blocked and with an error, and its
  // impact shrinks to the id alone.
  const PlanPreview deletion = previewed(DeleteScreenRequest{"gone", false});
  EXPECT_TRUE(deletion.blocked);
  EXPECT_EQ(deletion.summary, "找不到监控画面：gone");
  EXPECT_EQ(deletion.errors, std::vector<std::string>{"画面 ID「gone」不存在"});
  EXPECT_EQ(text_of(deletion.impact), R"({"screen_id":"gone"})");

  // For the same unknown id, patch and binding return no preview at all, only an error. Callers
  // therefore have to handle both forms of refusal.
  for (PlanRequest r :
       {PlanRequest(PatchScreenRequest{"gone", {}, false}), PlanRequest(AutoBindRequest{.id = "gone"})}) {
    auto p = preview(r);
    ASSERT_FALSE(p.has_value()) << action_word(r);
    EXPECT_EQ(p.error().message(), "找不到画面：gone");
  }
}

TEST_F(PlanPreviewTest, AFailingPatchIsBlockedWithOnlyTheScreenIdAsImpact) {
  // The operation names no unit to remove, so applying the patch to line-1 fails although the
  // screen itself exists.
  auto op = j::parse_value(R"({"op":"remove_unit"})");
  ASSERT_TRUE(op);
  const PlanPreview p = previewed(PatchScreenRequest{"line-1", {*op}, false});
  EXPECT_TRUE(p.blocked);
  ASSERT_EQ(p.errors.size(), 1U);
  // The summary is built from the one error, so its wording is compared with that error and not
  // spelled out here.
  EXPECT_EQ(p.summary, "局部修改画面 line-1 预检失败：" + p.errors.front());
  EXPECT_TRUE(p.warnings.empty());
  EXPECT_EQ(text_of(p.impact), R"({"screen_id":"line-1"})");
}

TEST_F(PlanPreviewTest, APatchCountsUnitsLinksAndBoundPoints) {
  // The new unit p3 has one point whose tag is padded with spaces; it counts as bound, taking
  // bound points from 1 to 2. The link from p2 can only be resolved because the unit operation
  // comes first in the list.
  auto unit_op = j::parse_value(
      R"({"op":"upsert_unit","unit":{"id":"p3","name":"泵三","kind":"pump","points":[{"id":"t","label":"温度","unit":"℃","tag":" TT2 "}]}})");
  auto link_op = j::parse_value(R"({"op":"upsert_link","link":{"from":"p2","to":"p3","kind":"flow"}})");
  ASSERT_TRUE(unit_op && link_op);
  const PlanPreview p = previewed(PatchScreenRequest{"line-1", {*unit_op, *link_op}, true});
  ASSERT_TRUE(p.executable) << p.summary << (p.errors.empty() ? "" : p.errors.front());
  EXPECT_TRUE(p.summary.starts_with(
      "局部修改画面「画面 line-1」(line-1)：2 步操作，设备 2 -> 3 台，连线 1 -> 2 条，已绑点 1 -> 2 个"))
      << p.summary;
  EXPECT_EQ(at(p.impact, "bound_after"), j::Value(2));
}

TEST_F(PlanPreviewTest, ADeletionIsExecutableWhateverItTouches) {
  // The screen has 2 devices and a bound point, and related clean-up is requested. These show up
  // in the summary as information and do not turn into errors.
  const PlanPreview p = previewed(DeleteScreenRequest{"line-1", true});
  ASSERT_TRUE(p.executable);
  EXPECT_TRUE(p.errors.empty());
  EXPECT_TRUE(p.summary.starts_with("删除监控画面「画面 line-1」(line-1，含 2 台设备、1 个测点)")) << p.summary;
  EXPECT_EQ(at(p.impact, "title"), j::Value("画面 line-1"));
}

TEST_F(PlanPreviewTest, ABindingWithNothingToBindIsNeitherExecutableNorBlocked) {
  // A third state besides executable and blocked: no hits means there is nothing to run, yet
  // nothing is wrong either. Code that treats blocked as the opposite of executable would
  // misreport this case.
  const PlanPreview p = previewed(AutoBindRequest{.id = "line-1"});
  EXPECT_FALSE(p.executable);
  EXPECT_FALSE(p.blocked);
  EXPECT_TRUE(p.errors.empty());
  EXPECT_FALSE(p.plan_id.has_value());
  EXPECT_TRUE(p.summary.starts_with("画面「画面 line-1」(line-1) 自动绑点预检：高置信度命中 0 个测点")) << p.summary;
}

// --- tags, channels, alarm rules ---

TEST_F(PlanPreviewTest, TagUpserts) {
  // One upsert request with the errors it must give; total is the JSON text expected under
  // total_requested.
  struct Case {
    std::string name;
    std::vector<model::TagDef> tags;
    std::vector<std::string> errors;
    std::string total;
  };
  // The name is ordinary and only the kind marks it as a system tag, so this case fails if the
  // check looks at the name prefix alone.
  model::TagDef sys = plan_tag("Speed");
  sys.kind = model::TagKind::kSystem;
  // total_requested leaves out refused tags and is not the length of the request. In the repeat
  // case NEW1 is taken first, then the padded " NEW1" equals it after the trim and is refused, so
  // two entries give a total of 1. The last case shows that a formula may refer to a System_ name
  // that could not itself be written.
  const std::vector<Case> cases = {
      {"empty", {}, {"tags 列表不能为空"}, "0"},
      {"system name after the trim", {plan_tag(" System_x")}, {"变量「System_x」为系统保留名，不允许写入"}, "0"},
      {"system kind", {sys}, {"变量「Speed」为系统保留名，不允许写入"}, "0"},
      {"repeat", {plan_tag("NEW1"), plan_tag(" NEW1")}, {"请求内变量名「NEW1」重复"}, "1"},
      {"formula on a system tag", {calc_tag("C2", "System_Ch_sim2_Online + 1")}, {}, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlanPreview p = previewed(UpsertTagsRequest{c.tags});
    EXPECT_EQ(p.errors, c.errors);
    EXPECT_EQ(text_of(at(p.impact, "total_requested")), c.total);
    EXPECT_EQ(p.executable, c.errors.empty());
    if (!c.errors.empty()) {
      EXPECT_EQ(p.summary, fmt::format("批量写入点表预检未通过，共 {} 项错误", c.errors.size()));
    }
  }
}

TEST_F(PlanPreviewTest, ATagUpsertCountsAddedAndUpdated) {
  // TT2 exists and NEW1 does not, hence one updated and one added. The names keep the order of the
  // request, while the keys of the impact object are sorted.
  const PlanPreview p = previewed(UpsertTagsRequest{{plan_tag("TT2"), plan_tag("NEW1")}});
  ASSERT_TRUE(p.executable);
  EXPECT_EQ(p.summary, "将写入 2 个变量（新增 1、更新 1），全部通过协议地址与计算点校验");
  EXPECT_EQ(text_of(p.impact), R"({"added":1,"names":["TT2","NEW1"],"total_requested":2,"updated":1})");
}

TEST_F(PlanPreviewTest, TagRenamesAndDeletions) {
  // After the trim the old and new names are equal. This must not run into the check for a taken
  // name, which would otherwise find TT2 itself.
  const PlanPreview same = previewed(RenameTagRequest{" TT2 ", "TT2"});
  EXPECT_TRUE(same.executable) << same.summary;
  const PlanPreview taken = previewed(RenameTagRequest{"TT2", "TT1"});
  EXPECT_EQ(taken.errors, std::vector<std::string>{"目标变量名「TT1」已存在"});
  EXPECT_EQ(taken.summary, "改名变量预检未通过：目标变量名「TT1」已存在");
  // TT1 is referenced in 2 places. A rename carries those references along and stays executable,
  // whereas the deletion below is blocked by the same two.
  const PlanPreview renamed = previewed(RenameTagRequest{"TT1", "TT9"});
  ASSERT_TRUE(renamed.executable);
  EXPECT_EQ(renamed.summary, "改名变量「TT1」->「TT9」：将联动更新 2 处引用（画面/计算点/报警/历史/OEE）");
  EXPECT_EQ(at(renamed.impact, "action"), j::Value("rename"));

  const PlanPreview used = previewed(DeleteTagRequest{"TT1"});
  EXPECT_TRUE(used.blocked);
  EXPECT_EQ(used.errors, std::vector<std::string>{"变量「TT1」正在被 2 处引用，禁止直接删除，请先解绑或删除关联配置"});
  EXPECT_EQ(used.summary, "删除变量「TT1」已拦截：" + used.errors.front());
  EXPECT_EQ(at(used.impact, "references").as_array().size(), 2U);
  // Nothing refers to TT2, so it can go; the summary shows the name without the leading space.
  const PlanPreview unused = previewed(DeleteTagRequest{" TT2"});
  EXPECT_TRUE(unused.executable);
  EXPECT_EQ(unused.summary, "删除未使用变量「TT2」：无任何引用冲突，确认后可执行");
}

TEST_F(PlanPreviewTest, ChannelDeletions) {
  // The last channel with bound tags: both errors, the summary the first.
  project::testing::write_file(project() / "collect.json", R"({"channels":[{"id":"sim1","kind":"sim"}]})");
  // Started after collect.json is written, so that the app comes up with sim1 as its single
  // channel. The plug-in and push fakes are then set on its state.
  start_app();
  app_.state.plugin_plans = plugins_;
  app_.state.push = push_;
  // Without force both reasons are reported together. Their order matters, because the summary
  // quotes only the first.
  const PlanPreview last = previewed(DeleteChannelRequest{"sim1", false});
  EXPECT_EQ(last.errors, (std::vector<std::string>{"至少需保留 1 条通信通道，无法删除最后一条通道",
                                                   "通道「sim1」下仍有 1 个显式绑定变量，请先改绑或设置 force=true"}));
  EXPECT_EQ(last.summary, "删除通信通道「sim1」被拦截：至少需保留 1 条通信通道，无法删除最后一条通道");
}

TEST_F(PlanPreviewTest, AForcedChannelDeletionWarns) {
  // Here sim1 is not the last channel, and force turns the error about bound tags into a warning.
  // The impact still names the tags that fall back to the default channel.
  const PlanPreview forced = previewed(DeleteChannelRequest{"sim1", true});
  ASSERT_TRUE(forced.executable);
  EXPECT_EQ(forced.warnings, std::vector<std::string>{"通道「sim1」下仍有 1 个显式绑定变量，删除后将退回默认通道"});
  EXPECT_EQ(text_of(forced.impact), R"({"bound_tags":["TT1"],"channel_id":"sim1","force":true})");
  // Unlike tag names, a channel id is not trimmed: sim2 exists, but " sim2" is looked up as
  // written and not found.
  const PlanPreview unknown = previewed(DeleteChannelRequest{" sim2", false});
  EXPECT_EQ(unknown.errors, std::vector<std::string>{"找不到通信通道「 sim2」"});
}

TEST_F(PlanPreviewTest, ChannelUpserts) {
  // No name is set, so the summary falls back to the bare id, whereas the update below shows the
  // name followed by the id.
  model::ChannelConfig bad;
  bad.id = "9bad";
  const PlanPreview p = previewed(UpsertChannelRequest{bad});
  ASSERT_EQ(p.errors.size(), 1U);
  EXPECT_EQ(p.summary, "通信通道 「9bad」 预检未通过，共 1 项错误");
  EXPECT_EQ(at(p.impact, "is_update"), j::Value(false));
  EXPECT_TRUE(p.blocked);

  // sim2 is already configured, so the request counts as an update that reloads this channel only.
  model::ChannelConfig again;
  again.id = "sim2";
  again.name = "二号";
  const PlanPreview update = previewed(UpsertChannelRequest{again});
  ASSERT_TRUE(update.executable) << update.summary;
  EXPECT_EQ(update.summary, "将增量更新通信通道 「二号」(sim2)（仅重置本通道，不影响其他通道）");
  EXPECT_EQ(at(update.impact, "incremental_reload"), j::Value(true));
}

TEST_F(PlanPreviewTest, ARuleWithoutIdGetsAGeneratedOneAndIsNew) {
  // The id is empty and both name and tag are padded. The generated id comes from the trimmed,
  // lower-cased tag: " TT1 " gives alm_tt1_hi. The summary shows the trimmed name and tag too.
  model::AlarmRule rule = project::testing::alarm_rule("", " 高温 ", " TT1 ");
  rule.deadband = 0.5;
  const PlanPreview p = previewed(UpsertAlarmRuleRequest{rule});
  ASSERT_TRUE(p.executable) << p.summary;
  EXPECT_EQ(at(p.impact, "rule_id"), j::Value("alm_tt1_hi"));
  EXPECT_EQ(at(p.impact, "is_update"), j::Value(false));
  EXPECT_EQ(p.summary, "新增报警规则「高温」(alm_tt1_hi)：监控点 TT1，延时 0 秒，回差 0.5");

  // r1 is already a stored rule, so the wording changes from new to update.
  const PlanPreview existing = previewed(UpsertAlarmRuleRequest{project::testing::alarm_rule("r1", "温度高", "TT1")});
  EXPECT_TRUE(existing.summary.starts_with("更新报警规则「温度高」(r1)")) << existing.summary;
  // The tag NOPE is not in the table, which blocks the rule; only the fixed start of the message
  // is compared.
  const PlanPreview unknown = previewed(UpsertAlarmRuleRequest{project::testing::alarm_rule("r2", "x", "NOPE")});
  EXPECT_TRUE(unknown.blocked);
  EXPECT_TRUE(unknown.summary.starts_with("报警规则校验未通过：")) << unknown.summary;
}

// --- push and plug-ins ---

class PushPreviewTest : public PlanPreviewTest {
 protected:
  // Runs the base set-up first, then leaves exactly one target, so that lookups and error texts in
  // these tests have a known list to work on.
  void SetUp() override {
    PlanPreviewTest::SetUp();
    push_->targets = {std::make_shared<testing::FakePushTarget>("t1", "Line-B", "http://10.0.0.2:8620")};
  }
  // Sets the peer's precheck answer from JSON text. The assertion needs a void function and, on
  // failure, leaves only this helper, not the test that called it.
  void answer(std::string_view json) {
    auto v = j::parse_value(json);
    ASSERT_TRUE(v) << json;
    push_->precheck = std::move(*v);
  }
};

TEST_F(PushPreviewTest, SummariesOfThePeersAnswer) {
  struct Case {
    std::string name;
    std::string answer;
    std::string summary;
  };
  // The unchanged flag wins even over a listed change. Otherwise an item is dropped when before
  // equals after and added and removed are empty. In the last case the 3 is no object and is
  // skipped, a missing label leaves an empty name, a missing before prints as null, and 0→0 stays
  // because added is not empty.
  const std::vector<Case> cases = {
      {"unchanged", R"({"token":"k","unchanged":true,"changes":[{"label":"a","before":1,"after":2}]})",
       "下发到「Line-B」（http://10.0.0.2:8620）：对方工程和本机一样，下发不会改任何东西"},
      {"only equal items", R"({"token":"k","changes":[{"label":"a","before":1,"after":1,"added":[],"removed":[]}]})",
       "下发到「Line-B」（http://10.0.0.2:8620）：整体覆盖对方工程配置；对方会先自动备份，可撤销"},
      {"changes",
       R"({"token":"k","changes":[3,{"label":"画面","before":1,"after":2},{"after":"x"},{"before":0,"after":0,"added":[1]}]})",
       "下发到「Line-B」（http://10.0.0.2:8620）：整体覆盖对方工程配置（画面 1→2， null→\"x\"， 0→0）；对方会先自动备份，可撤销"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.answer);
    // The target is stored as Line-B, so finding it by line-b shows that the name match ignores
    // case.
    const PlanPreview p = previewed(PushProjectRequest{"line-b", true});
    EXPECT_EQ(p.summary, c.summary);
    EXPECT_TRUE(p.executable);
    EXPECT_EQ(at(at(p.impact, "target"), "key_tail"), j::Value("abcd"));
  }
}

TEST_F(PushPreviewTest, WarningsKeepOnlyStringsAndNoTokenBlocksWithoutErrors) {
  // The answer has no token, which alone is enough to block, with an empty error list. The number
  // and the null among the warnings are dropped, and the strings keep their order.
  answer(R"({"warnings":["a",1,null,"b"]})");
  // This time the target is found by its id t1, not by its name.
  const PlanPreview p = previewed(PushProjectRequest{"t1", false});
  EXPECT_EQ(p.warnings, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(p.blocked);
  EXPECT_TRUE(p.errors.empty());
  EXPECT_FALSE(p.plan_id.has_value());
  EXPECT_EQ(at(p.impact, "keep_comm"), j::Value(false));
}

TEST_F(PushPreviewTest, AMissingTargetListsTheStoredOnes) {
  // With a second target the message must list both, as name and address, in stored order.
  push_->targets.push_back(std::make_shared<testing::FakePushTarget>("t2", "C", "http://c"));
  auto p = preview(PushProjectRequest{"nowhere", true});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "下发目标里没有「nowhere」。现有：Line-B（http://10.0.0.2:8620）、C（http://c）");
  // With no targets at all the message tells the user where to add one, since there is nothing to
  // list.
  push_->targets.clear();
  p = preview(PushProjectRequest{"nowhere", true});
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().message().ends_with(
      "还没加过目标：先在设置页「工程备份与迁移 → 下发到其他机器」里添加（要对方的接收口令）"));
}

// The same previews with the stored targets and the real sends.
TEST_F(PlanPreviewTest, PushPreviewsReadTheStoredTargetsAndRecordAFailedPrecheck) {
  app_.state.push = push::project_push();
  auto none = preview(PushProjectRequest{"nowhere", true});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().message().ends_with(
      "还没加过目标：先在设置页「工程备份与迁移 → 下发到其他机器」里添加（要对方的接收口令）"))
      << none.error().message();

  // Port 1 on the local machine is used as an address where no peer answers, so the precheck fails
  // without leaving the host.
  ASSERT_TRUE(push::store_target(dir_, "http://127.0.0.1:1", "B5LC6YNE4GSA8ZUF", "Line-B"));
  ASSERT_TRUE(push::store_target(dir_, "http://10.0.0.3:8620", "B5LC6YNE4GSA8ZUF", "C"));
  auto missing = preview(PushProjectRequest{"nowhere", true});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "下发目标里没有「nowhere」。现有：Line-B（http://127.0.0.1:1）、C（http://10.0.0.3:8620）");

  // A peer that is not running: the preview fails with the send's message,
  // and the target records it.
  auto refused = preview(PushProjectRequest{"line-b", true});
  ASSERT_FALSE(refused);
  const std::string message = "连不上 http://127.0.0.1:1：对方没开机、服务没在跑，或地址 / 端口不对";
  EXPECT_EQ(refused.error().message(), message);
  // The targets are loaded again from the directory, which proves the failure was written to
  // storage. Index 0 is Line-B, as it was stored first.
  const auto last = push::load_targets(dir_).at(0).last;
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(at(*last, "action"), j::Value("预检"));
  EXPECT_EQ(at(*last, "detail"), j::Value(message));
  EXPECT_EQ(at(*last, "ok"), j::Value(false));
}

TEST_F(PlanPreviewTest, PluginPlans) {
  // The plan has a payload and an error at once; the error must win, so no id is given out.
  PluginPlan refused{"不能安装",  {"w"},           {"包已损坏"}, std::make_shared<testing::FakePayload>("x"),
                     j::Object(), "install_plugin"};
  refused.impact.as_object().insert_or_assign("plugin", "demo");
  plugins_->plan = refused;
  const PlanPreview blocked = previewed(InstallPluginRequest{"/tmp/p.zip"});
  EXPECT_TRUE(blocked.blocked);
  EXPECT_FALSE(blocked.plan_id.has_value());
  EXPECT_EQ(blocked.summary, "不能安装");
  EXPECT_EQ(text_of(blocked.impact), R"({"plugin":"demo"})");

  // A payload and no errors make the plan executable, and its action label is used both in the
  // preview and in the store.
  plugins_->plan =
      PluginPlan{"将卸载", {}, {}, std::make_shared<testing::FakePayload>("x"), j::Object(), "uninstall_plugin"};
  const PlanPreview ok = previewed(UninstallPluginRequest{"demo"});
  ASSERT_TRUE(ok.plan_id.has_value());
  EXPECT_EQ(ok.action, "uninstall_plugin");
  EXPECT_EQ(plans().peek_action_label(*ok.plan_id), "uninstall_plugin");

  // Without a payload there is nothing to execute, so the preview is blocked although the plan
  // lists no errors.
  plugins_->plan = PluginPlan{"无事可做", {}, {}, nullptr, j::Object(), "rollback_plugin"};
  EXPECT_TRUE(previewed(RollbackPluginRequest{"demo"}).blocked);
  // A failure from the planner itself is passed on as an error with its message unchanged, not
  // turned into a blocked preview.
  plugins_->plan = core::fail(core::Error("找不到插件：demo", core::ErrorKind::kInternal));
  auto failed = preview(RollbackPluginRequest{"demo"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "找不到插件：demo");
}

}  // namespace
}  // namespace vexa::server::plans
