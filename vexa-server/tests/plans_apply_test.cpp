/*
 * Applies stored change plans to a real project on disk and checks the answer, the files and the
 * running collection. Most tests put an action straight into the plan store, often change the
 * project afterwards, and then apply it, because applying checks the project as it stands at that
 * moment and not as it was at the preview. An id can be used once, whether or not the application
 * succeeds. The last fixture holds the gateway's reads back, to show that the project's write lock
 * is released before the plan finishes waiting for a collection pass.
 */
#include "vexa-server/src/plans/apply.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "vexa-core/src/async_lock.hpp"
#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/detached.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-project/src/change.hpp"
#include "vexa-server/src/backup/package_read.hpp"
#include "vexa-server/src/backup/snapshots.hpp"
#include "vexa-server/src/follow_up/write_follow_up.hpp"
#include "vexa-server/tests/backup_test_support.hpp"
#include "vexa-server/tests/live_server_fixture.hpp"
#include "vexa-server/tests/plan_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::server::plans {
namespace {

namespace j = core::json;
using project::testing::point;
using project::testing::unit;
using testing::at;
using testing::calc_tag;
using testing::plan_tag;
using testing::text_of;

class PlanApplyTest : public testing::PlanTest {
 protected:
  // Blocks the test thread until the whole plan is done, including its wait for the collection
  // loop that the fixture starts.
  core::Result<PlanApplyResponse> apply(std::string id) {
    return runtime_.block_on(apply_plan(app_.state, std::move(id)));
  }

  // Skips the preview, so a test can store an action that no longer fits the project or never did.
  std::string plan(std::string label, PlanAction action) {
    return create_plan(plans(), std::move(label), std::move(action));
  }

  // The failure text of applying `id`, which must fail.
  std::string refusal(std::string id) {
    // An unexpected success records a failure and returns empty text, so callers can compare the
    // result without checking it first.
    auto done = apply(std::move(id));
    EXPECT_FALSE(done.has_value()) << (done ? done->summary : "");
    return done ? std::string() : done.error().message();
  }

  std::string screen_file(std::string_view id) { return read(project() / "screens" / id / "screen.json"); }
};

// --- the frame and the screen kinds ---

TEST_F(PlanApplyTest, ASavePlanWritesTheScreenReportsTheBackupAndAppliesOnce) {
  // Kept for two checks: the screen file must differ from it, and the backup must equal it.
  const std::string before = screen_file("line-1");
  const PlanPreview preview = previewed(SaveScreenRequest{line_1({unit("p3", "泵三")}), false});
  ASSERT_TRUE(preview.plan_id) << preview.summary;
  auto done = apply(*preview.plan_id);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(done->ok);
  EXPECT_EQ(done->action, "save_screen");
  EXPECT_EQ(done->summary, "已保存画面「画面 line-1」(line-1)");
  EXPECT_NE(screen_file("line-1"), before);
  const j::Value& backup = at(done->details, "backup");
  // Stops here if there is no path, since as_string below needs a string; a new screen has null in
  // this place.
  ASSERT_EQ(backup.kind(), j::Kind::kString) << text_of(done->details);
  EXPECT_EQ(read(backup.as_string()), before);
  EXPECT_TRUE(done->serialize().starts_with(R"({"ok":true,"plan_id":")")) << done->serialize();
  // The successful application used the id up.
  EXPECT_EQ(refusal(*preview.plan_id), kPlanGone);
}

TEST_F(PlanApplyTest, AFailedRecheckConsumesThePlanAndWritesNothing) {
  // Unlike linked_screen, this builds units without links between them, and the title is emptied
  // as well, so the screen cannot pass the second check.
  model::Screen broken = project::testing::screen("line-1", {unit("p1", "泵"), unit("p2", "泵二")});
  broken.title.clear();
  const std::string before = screen_file("line-1");
  const std::string id = plan("save_screen", SaveScreenAction{broken, false});
  EXPECT_EQ(refusal(id), "二次校验失败：画面拓扑或几何体检未通过");
  EXPECT_EQ(screen_file("line-1"), before);
  // The failed attempt used up the plan too, so the second try reports a missing plan and not the
  // same check again.
  EXPECT_EQ(refusal(id), kPlanGone);
}

TEST_F(PlanApplyTest, PlansForAScreenDeletedSinceThePreview) {
  // The two actions name their screen by id only and need the stored one to work on, so both end
  // with the same message.
  for (PlanAction a : {PlanAction(PatchScreenAction{"gone", {}, false}), PlanAction(AutoBindAction{"gone", {}})}) {
    EXPECT_EQ(refusal(plan("x", std::move(a))), "目标画面已不存在：gone");
  }
}

TEST_F(PlanApplyTest, ANewScreenHasNoBackupAndAPaddedIdAnswersTheStoredOne) {
  const std::string id = plan(
      "save_screen", SaveScreenAction{testing::linked_screen("new-1", {unit("a", "泵"), unit("b", "泵二")}), true});
  // Blanks around the id are trimmed, the ideographic space U+3000 included, and the answer gives
  // the id in its stored form.
  auto done = apply(" \t" + id + "\u3000");
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->plan_id, id);
  EXPECT_EQ(at(done->details, "backup"), j::Value());
  EXPECT_FALSE(screen_file("new-1").empty());
}

// The sender that a screen's live WebSocket registers; closing it ends the
// connection.
class RecordingSender final : public collect::FrameSender {
 public:
  void send(collect::ScreenSnapshot) override {}
  void close() override { closed = true; }
  // Atomic because the application may close the sender on a thread other than the test's.
  std::atomic<bool> closed{false};
};

TEST_F(PlanApplyTest, ADeletionNamesItsSnapshotClosesTheLiveSenderAndDropsTheFrame) {
  auto sender = std::make_shared<RecordingSender>();
  collect::runtime::set_frame_sender(*app_.state.runtime, "line-1", sender);
  // One pass gives line-1 a live frame, and the assertion after it makes sure of that; otherwise
  // the later check that the frame is gone would prove nothing.
  runtime_.block_on(collect::runtime::collect_now(app_.state.runtime));
  ASSERT_TRUE(app_.state.runtime->live.has_frame("line-1"));
  const std::string id = plan("delete_screen", DeleteScreenAction{"line-1", false});
  auto done = apply(id);
  ASSERT_TRUE(done) << done.error().message();
  const std::vector<backup::SnapshotInfo> snapshots = backup::list_snapshots(dir_ / "backups");
  // Exactly one snapshot, so its name can be compared with both the summary and the details.
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].kind, backup::BackupKind::kManual);
  EXPECT_EQ(done->summary, "已安全删除监控画面「画面 line-1」(line-1)，已自动生成备份 " + snapshots[0].name);
  EXPECT_EQ(at(done->details, "backup_snapshot"), j::Value(snapshots[0].name));
  auto manifest = backup::read_package_manifest(dir_ / "backups" / snapshots[0].name);
  ASSERT_TRUE(manifest.has_value());
  EXPECT_TRUE(backup::manifest_project_entries(manifest->files).contains("screens/line-1/screen.json"))
      << "the snapshot is taken before the screen goes";
  EXPECT_FALSE(exists(project() / "screens" / "line-1"));
  EXPECT_FALSE(app_.state.runtime->live.has_frame("line-1"));
  EXPECT_TRUE(sender->closed.load());
}

TEST_F(PlanApplyTest, ADeletionWhoseBackupFailedEndsAtTheParenthesisAndStillDeletes) {
  const server::testing::BackupTestEnv env;
  // A regular file used as the parent of the configured backup directory makes creating that
  // directory fail.
  project::testing::write_file(dir_ / "blocker", "x");
  project::testing::write_file(dir_ / "backup.json", R"({"dir": ")" + (dir_ / "blocker" / "sub").string() + R"("})");
  const std::string id = plan("delete_screen", DeleteScreenAction{"line-1", false});
  auto done = apply(id);
  ASSERT_TRUE(done) << done.error().message();
  // The summary simply ends before the part that would name the backup, and the details hold null.
  EXPECT_EQ(done->summary, "已安全删除监控画面「画面 line-1」(line-1)");
  EXPECT_EQ(at(done->details, "backup_snapshot"), j::Value());
  EXPECT_FALSE(exists(project() / "screens" / "line-1"));
  const std::vector<std::string> warnings = env.log().warnings();
  // The failed backup must leave one warning and no more, since the deletion itself goes through.
  ASSERT_EQ(warnings.size(), 1u) << fmt::format("{}", fmt::join(warnings, "\n"));
  EXPECT_TRUE(warnings[0].starts_with("删除画面「line-1」前自动备份失败（继续执行删除）：创建备份目录失败"))
      << warnings[0];
}

TEST_F(PlanApplyTest, ASaveWhoseTagSyncFailsKeepsTheScreenAndStillCollects) {
  // The tag file can no longer be parsed, so the step that follows the screen's own write fails.
  // The caller gets an error although the screen is already on disk.
  project::testing::write_file(project() / "tags.json", "[{broken");
  auto sender = std::make_shared<RecordingSender>();
  collect::runtime::set_frame_sender(*app_.state.runtime, "new-1", sender);
  const std::string id = plan(
      "save_screen", SaveScreenAction{testing::linked_screen("new-1", {unit("a", "泵"), unit("b", "泵二")}), true});
  EXPECT_FALSE(refusal(id).empty());
  EXPECT_FALSE(screen_file("new-1").empty());
  // The test asks for no pass itself, so this frame shows that collection took in the new screen
  // despite the error.
  EXPECT_TRUE(app_.state.runtime->live.has_frame("new-1"));
}

// --- tags, rules, channels ---

TEST_F(PlanApplyTest, ARenameToItselfWritesTheWholeBatch) {
  // Written by hand in a shape the project's own writer would not produce, so any rewrite changes
  // the bytes. That reveals the write even though no alarm rule uses TT2.
  project::testing::write_file(project() / "alarms.json",
                               R"([{"id":"r1","name":"温度高","tag":"TT1","threshold":80}])");
  const std::string before = project_file("alarms.json");
  // The new name already exists, but as the very tag being renamed, so it is not a conflict.
  auto done = apply(plan("rename_tag", RenameTagAction{"TT2", "TT2"}));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->summary, "已将变量「TT2」改名为「TT2」，联动更新 0 张画面、0 条报警、0 个历史组、0 台 OEE 设备");
  EXPECT_NE(project_file("alarms.json"), before);
}

TEST_F(PlanApplyTest, ARenameFollowsTheProjectOfTheMoment) {
  const std::string id = plan("rename_tag", RenameTagAction{"TT2", "TT9"});
  // TT9 appears after the plan was stored, so only a check made at application time can notice it.
  // The refusal must leave tags.json as it was.
  ASSERT_TRUE(project::save_tags(store(), {plan_tag("TT1", " sim1 "), plan_tag("TT2"), plan_tag("TT9")}));
  const std::string tags = project_file("tags.json");
  EXPECT_EQ(refusal(id), "目标变量名「TT9」已存在");
  EXPECT_EQ(project_file("tags.json"), tags);

  // TT1 is used by rule r1 and by the pump on line-1, which gives one alarm and one screen; the
  // fixture has no history groups or OEE equipment to touch.
  auto done = apply(plan("rename_tag", RenameTagAction{"TT1", "TT5"}));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(
      text_of(done->details),
      R"({"from":"TT1","to":"TT5","touched_alarms":1,"touched_history_groups":0,"touched_oee_equipments":0,"touched_screens":["line-1"]})");
}

// ONLINE reads a System_* tag that is not in the tag list, and the formula check after a rename
// must accept that.
TEST_F(PlanApplyTest, ARenameBesideAFormulaOnASystemTagSucceeds) {
  auto done = apply(plan("rename_tag", RenameTagAction{"TT2", "TT3"}));
  ASSERT_TRUE(done) << done.error().message();
}

TEST_F(PlanApplyTest, AFormulaThatFailsAfterTheRenameWritesNothing) {
  // NOPE does not exist, so C1 is invalid before the rename as well as after it; the check covers
  // all formulas, not just the renamed tag.
  ASSERT_TRUE(project::save_tags(store(), {plan_tag("TT1"), plan_tag("TT2"), calc_tag("C1", "TT2 + NOPE")}));
  const auto broken = project::testing::tree_of(project());
  EXPECT_TRUE(refusal(plan("rename_tag", RenameTagAction{"TT2", "TT7"})).starts_with("改名后计算点校验失败："));
  // The whole project tree is compared, since a rename can reach screens, alarms, history and OEE
  // files besides the tags.
  EXPECT_EQ(project::testing::tree_of(project()), broken);
}

TEST_F(PlanApplyTest, AnUnreadableHistoryFileStaysAndIsNamed) {
  project::testing::write_file(project() / "history.json", "{not json");
  // Has to exist before the plan is applied, or the warning would not be captured.
  const core::log::ScopedCapture log;
  auto done = apply(plan("rename_tag", RenameTagAction{"TT1", "TT5"}));
  ASSERT_TRUE(done) << done.error().message();
  // A file that cannot be read is left byte for byte as it is, while the rename goes on in the
  // others and a warning names the one left out.
  EXPECT_EQ(project_file("history.json"), "{not json");
  EXPECT_TRUE(log.contains(core::log::Level::kWarn, "orvanta::mcp_plan", "history.json"));
}

TEST_F(PlanApplyTest, ATagThatBecameReferencedIsKept) {
  const std::string id = plan("delete_tag", DeleteTagAction{"TT2"});
  // The new screen binds TT2 after the plan was stored, so the reference count is 1 on applying
  // and the deletion is refused.
  ASSERT_TRUE(
      project::save_screen(store(), project::testing::screen("line-2", {unit("p1", "泵", {point("pv", "TT2")})})));
  EXPECT_EQ(refusal(id), "二次检查发现变量「TT2」现已被 1 处引用，已阻断删除");
  EXPECT_NE(project_file("tags.json").find("\"TT2\""), std::string::npos);
}

TEST_F(PlanApplyTest, TagUpserts) {
  // Entries are taken in order: the first NEW1 is added and the second updates it. The total is
  // the fixture's three tags plus one.
  auto twice = apply(plan("upsert_tags", UpsertTagsAction{{plan_tag("NEW1"), plan_tag("NEW1")}}));
  ASSERT_TRUE(twice) << twice.error().message();
  EXPECT_EQ(twice->summary, "已写入 2 个点表变量（新增 1、更新 1）");
  EXPECT_EQ(text_of(twice->details), R"({"added":1,"total_tags":4,"updated":1})");

  const std::string tags = project_file("tags.json");
  const std::string text =
      refusal(plan("upsert_tags", UpsertTagsAction{{plan_tag("A1"), plan_tag("A2"), plan_tag("9bad")}}));
  EXPECT_TRUE(text.starts_with("二次校验失败：")) << text;
  EXPECT_NE(text.find("9bad"), std::string::npos) << text;
  EXPECT_EQ(project_file("tags.json"), tags);
}

TEST_F(PlanApplyTest, RuleUpsertsAppendARuleDeletedSinceThePreview) {
  // Removes the fixture's r1, so what was an update when planned becomes an addition, with
  // "updated" false.
  ASSERT_TRUE(project::save_alarm_rules(store(), {}));
  auto done =
      apply(plan("upsert_alarm_rule", UpsertAlarmRuleAction{project::testing::alarm_rule("r1", "温度高", "TT1")}));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->summary, "已新增报警规则「温度高」(r1)");
  EXPECT_EQ(text_of(done->details), R"({"rule_id":"r1","updated":false})");
}

TEST_F(PlanApplyTest, ChannelDeletions) {
  // The tag's channel is stored as " sim1 " and still counts as bound, so ids are compared without
  // the blanks around them. With the flag false, one bound tag is enough to refuse.
  EXPECT_EQ(refusal(plan("delete_channel", DeleteChannelAction{"sim1", false})),
            "二次校验失败：通道「sim1」下仍有 1 个绑定变量");
  EXPECT_EQ(refusal(plan("delete_channel", DeleteChannelAction{"nope", true})),
            "二次校验失败：通道「nope」不存在或是最后一条通道");
  // The flag allows the deletion despite the bound tag. The tag stays and keeps its channel text,
  // blanks included.
  auto done = apply(plan("delete_channel", DeleteChannelAction{"sim1", true}));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(text_of(done->details), R"({"deleted":"sim1","remaining_channels":1})");
  EXPECT_NE(project_file("tags.json").find("\" sim1 \""), std::string::npos);
  // sim2 is now the last channel, which is refused even with the flag set.
  EXPECT_EQ(refusal(plan("delete_channel", DeleteChannelAction{"sim2", true})),
            "二次校验失败：通道「sim2」不存在或是最后一条通道");
}

TEST_F(PlanApplyTest, AChannelUpsertOnALegacyConfigurationKeepsTheLegacyChannel) {
  project::testing::write_file(project() / "collect.json", R"({"mode":"sim"})");
  // Started again so that the application runs on the configuration just written and not on the
  // fixture's two channels.
  start_app();
  model::ChannelConfig added;
  added.id = "sim9";
  added.name = "九号";
  auto done = apply(plan("upsert_channel", UpsertChannelAction{added}));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->summary, "已新增通信通道「九号」(sim9)");
  // The legacy file lists no channels, yet its single implied one is kept beside sim9, which makes
  // two.
  EXPECT_EQ(at(done->details, "total_channels"), j::Value(2));
  auto file = model::read_collect_config(project_file("collect.json"));
  ASSERT_TRUE(file) << project_file("collect.json");
  EXPECT_EQ(file->channels.size(), 2U);
}

// --- push, plug-ins, concurrency ---

TEST_F(PlanApplyTest, APushWithoutSnapshotLeavesTheGapEmpty) {
  auto target = std::make_shared<testing::FakePushTarget>("t1", "B", "http://b");
  // The snapshot is a number where a name is expected, so the summary has nothing to put after "为"
  // while the details pass the answer on unchanged.
  auto answer = j::parse_value(R"({"result":{"preimport_snapshot":7}})");
  ASSERT_TRUE(answer);
  push_->apply = *answer;
  auto done = apply(plan("push_project", PushProjectAction{target, "tok"}));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->summary, "已下发到「B」（http://b）；对方下发前的工程备份为 ，要撤销可在设置页下发弹窗里点撤销");
  EXPECT_EQ(push_->applied_tokens, std::vector<std::string>{"tok"});
  EXPECT_EQ(at(done->details, "result"), *answer);
}

TEST_F(PlanApplyTest, ARefusedPluginChangeFailsWithItsMessageAndThePlanIsGone) {
  plugins_->applied = core::fail(core::Error("插件包在预检后已变化", core::ErrorKind::kInternal));
  const std::string id = plan("install_plugin", PluginAction{std::make_shared<testing::FakePayload>("p")});
  EXPECT_EQ(refusal(id), "插件包在预检后已变化");
  // The plan leaves the store even though the plug-in service refused the change, so another
  // attempt needs a new plan.
  EXPECT_FALSE(plans().holds(id));
  EXPECT_EQ(refusal(id), kPlanGone);
}

TEST_F(PlanApplyTest, OfTwoConcurrentAppliesOfOneIdExactlyOneApplies) {
  const std::string id = plan("upsert_tags", UpsertTagsAction{{plan_tag("NEW1")}});
  std::atomic<int> applied{0};
  std::atomic<int> gone{0};
  // Captures the test's locals by reference, so the test has to stay in scope until both tasks
  // have counted themselves. Any outcome other than success or a missing plan is not counted and
  // would fail the totals.
  auto one = [&]() -> asio::awaitable<void> {
    auto done = co_await apply_plan(app_.state, id);
    if (done) {
      ++applied;
    } else if (done.error().message() == kPlanGone) {
      ++gone;
    }
  };
  auto both = [&]() -> asio::awaitable<void> {
    // Held while both tasks are spawned and released when this coroutine ends, so neither can
    // finish its write before the other has been queued.
    auto guard = co_await app_.state.write_lock->lock();  // both wait behind one writer
    asio::co_spawn(runtime_.executor(), one(), core::logged_detached("apply-a"));
    asio::co_spawn(runtime_.executor(), one(), core::logged_detached("apply-b"));
  };
  runtime_.block_on(both());
  // Waits up to 200 × 10 ms = 2 s for both tasks, as they are detached and nothing else reports
  // their end.
  for (int i = 0; i < 200 && applied + gone < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(applied.load(), 1);
  EXPECT_EQ(gone.load(), 1);
}

// The gateway holds every read until the test lets it go, so that a
// collection pass can be caught while it runs.
class PlanLockTest : public testing::FakeGatewayBase, public PlanApplyTest {
 protected:
  void SetUp() override {
    // A shared future can be copied into the handler and waited on by several reads, all released
    // by one set_value.
    std::shared_future<void> let_go = release_.get_future().share();
    // Reads answer at once until the test holds them (the loop's first pass
    // reads before the test starts).
    gateway_.answer(collect::zentra_paths::kRead, [this, let_go](const vexa::testing::FakeRequest&) {
      if (hold_) {
        // Counted before the wait, so a value above zero tells the test that a read is being held.
        ++reads_;
        // The limit of ten seconds keeps a test that never lets go from blocking the gateway for
        // good.
        let_go.wait_for(std::chrono::seconds(10));
      }
      return vexa::testing::FakeAnswer{
          .status = 200, .headers = {{"Content-Type", "application/json"}}, .body = R"({"tagDatas":{}})"};
    });
    // Runs last, because it starts the application, whose first reads need the answer above to be
    // registered.
    PlanApplyTest::SetUp();
  }
  void TearDown() override {
    // A test that stopped at a failed assertion has not released the reads, so that is done before
    // the application is taken down. The flag prevents a second set_value, which would throw.
    if (!released_) release_.set_value();
    PlanApplyTest::TearDown();
  }
  // PlanTest::SetUp calls this while writing the project, so the application is pointed at the
  // fake gateway from its start. The doubled braces are fmt's escape for literal ones.
  std::string collect_json() const override {
    return fmt::format(R"({{"mode":"zentra","zentra_url":"{}"}})", gateway_.url());
  }
  // May be called once per test, since the promise can be fulfilled only once.
  void let_go() {
    released_ = true;
    release_.set_value();
  }

  std::promise<void> release_;
  bool released_ = false;
  std::atomic<int> reads_{0};
  std::atomic<bool> hold_{false};
};

TEST_F(PlanLockTest, TheWriteLockIsFreeWhileTheCollectionPassRuns) {
  const std::string id = plan("delete_tag", DeleteTagAction{"TT2"});
  // Set after the application has started and before the plan is applied, so start-up is not held
  // back but the pass the plan waits for is.
  hold_ = true;
  std::atomic<bool> done{false};
  auto run = [&]() -> asio::awaitable<void> {
    auto applied = co_await apply_plan(app_.state, id);
    EXPECT_TRUE(applied) << (applied ? "" : applied.error().message());
    done = true;
  };
  // Spawned rather than run with block_on, because the test thread has to watch the lock while the
  // plan is still waiting.
  asio::co_spawn(runtime_.executor(), run(), core::logged_detached("apply"));
  for (int i = 0; i < 500 && reads_ == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(reads_.load(), 0);
  // The held read may belong to a scheduled pass that began before the
  // plan's write: the lock comes free once the write is done, while the
  // application still waits for a pass that the held read keeps back.
  bool free = false;
  for (int i = 0; i < 500 && !free; ++i) {
    // A lock obtained here is a temporary and is given back at the end of the statement, so the
    // polling does not itself keep the plan out.
    free = app_.state.write_lock->try_lock().has_value();
    if (!free) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(free);
  EXPECT_FALSE(done.load());
  let_go();
  // The task refers to done and id, so the test waits for it to end before they go out of scope.
  for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done.load());
}

// A channel plan writes collect.json under the lock and leaves it before the
// runtime puts the configuration in force: while that pass is held at the
// gateway, another write of the project is done.
TEST_F(PlanLockTest, AChannelPlanLeavesTheLockBeforeTheRuntimeTakesItsConfiguration) {
  model::ChannelConfig added;
  added.id = "sim9";
  added.name = "九号";
  const std::string id = plan("upsert_channel", UpsertChannelAction{added});
  hold_ = true;
  std::atomic<bool> done{false};
  auto run = [&]() -> asio::awaitable<void> {
    auto applied = co_await apply_plan(app_.state, id);
    EXPECT_TRUE(applied) << (applied ? "" : applied.error().message());
    done = true;
  };
  asio::co_spawn(runtime_.executor(), run(), core::logged_detached("apply"));
  // The file on disk is the sign that the plan has made its write, the part done under the lock.
  for (int i = 0; i < 500 && project_file("collect.json").find("sim9") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(project_file("collect.json").find("sim9"), std::string::npos);
  // Now a pass is held at the gateway, so the plan cannot finish until the reads are released.
  for (int i = 0; i < 500 && reads_ == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(reads_.load(), 0);

  project::change::CreateHistoryGroup group{project::testing::history_group("g9", "九号组", {})};
  // This write takes the same project lock. It finishes while the reads are still held, which it
  // could not do if the plan kept the lock through its wait.
  auto second = runtime_.block_on(follow_up::apply(app_.state, std::move(group)));
  ASSERT_TRUE(second) << second.error().error.message();
  EXPECT_NE(project_file("history.json").find("g9"), std::string::npos);
  EXPECT_FALSE(done.load());  // the plan still waits for its pass
  let_go();
  for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done.load());
}

}  // namespace
}  // namespace vexa::server::plans
