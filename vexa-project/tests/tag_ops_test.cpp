/*
 * Runs the tag operations (create, replace, delete, batch create and rename, import, screen sync)
 * against a small project whose tags are used by a screen, an alarm rule, a history group and
 * formulas. Each operation is a coroutine that run drives to its end, after which the saved files
 * are read back. Refusals are checked for kind and message, and several tests compare tree_of
 * before and after to show that a refused call wrote nothing. The last test leaves run aside and
 * spawns a create while the project lock is held.
 */
#include "vexa-project/src/tag_ops.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include "vexa-core/src/detached.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/tag_project.hpp"
#include "vexa-project/tests/ops_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::project {
namespace {

using core::ErrorKind;
using testing::point;
using testing::unit;

// Starts with the UTF-8 byte order mark. A hex escape takes in all hex digits that follow, so the
// first column name must not begin with one unless the literal is split.
const std::string kCsvHeader =
    "\xEF\xBB\xBF变量名,描述,分组,类别,数据类型,读写模式,单位,下限,上限,设定值,缩放,偏移,小数位,设备,地址,采集周期ms,公式\n";

// Leaves the kind at its default, which the tests use as a plain input/output tag.
model::TagDef io_tag(std::string name) {
  model::TagDef t;
  t.name = std::move(name);
  return t;
}

model::TagDef calc_tag(std::string name, std::string expression) {
  model::TagDef t = io_tag(std::move(name));
  t.kind = model::TagKind::kCalc;
  t.expression = std::move(expression);
  return t;
}

// TT1 is bound on screen line-1, monitored by rule r1 and summed by SUM1;
// TT11 is bound too, snapshotted by r1 and archived by g1; FT1 is unused;
// ONLINE reads the runtime's System_Up.
class TagOpsTest : public testing::OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    const ProjectStore& s = *writer_.store;
    // The formulas make tags depend on each other: SUM1 keeps TT1 and TT11 in use, so neither
    // counts as free to delete.
    ASSERT_TRUE(save_tags(s, {io_tag("TT1"), io_tag("TT11"), io_tag("FT1"), calc_tag("SUM1", "TT1 + TT11"),
                              calc_tag("ONLINE", "System_Up * 1")}));
    ASSERT_TRUE(
        save_screen(s, testing::screen("line-1", {unit("p1", "泵", {point("pv", "TT1"), point("sp", "TT11")})})));
    // TT1 is the monitored tag and TT11 goes in the snapshot list, so a rename has two separate
    // fields of the rule to update.
    ASSERT_TRUE(save_alarm_rules(s, {testing::alarm_rule("r1", "温度高", "TT1", {"TT11"})}));
    ASSERT_TRUE(save_history_groups(s, {testing::history_group("g1", "温度", {"TT11"})}));
    model::TagDef up = io_tag("System_Up");
    up.kind = model::TagKind::kSystem;
    // System_Up is not in the saved table. Formulas that read it pass only because the checks are
    // told of it here.
    checks_.system_tags = {up};
    checks_.drivers = &drivers_;
  }

  // The table comes back ordered by the bytes of the name, not in the order saved: FT1, ONLINE,
  // SUM1, TT1, TT11. The expected lists and the fixed indexes in the tests rely on this.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    const auto table = load_tags(*writer_.store);
    for (const model::TagDef& t : *table) out.push_back(t.name);
    return out;
  }

  TagChecks checks_;
};

TEST_F(TagOpsTest, CreateRefusesWithTheKindOfTheFault) {
  struct Case {
    model::TagDef tag;
    ErrorKind kind;
    std::string message;
    std::size_t details;  // 0: none
  };
  // Two faults at once, a zero scale and an unknown channel: both appear in the details, while the
  // message carries the scale fault.
  model::TagDef stray = io_tag("A1");
  stray.scale = 0;
  stray.channel_id = "nowhere";
  // The name A2 is harmless, so the refusal has to come from the kind; the case before it is
  // refused for its name alone.
  model::TagDef system_kind = io_tag("A2");
  system_kind.kind = model::TagKind::kSystem;
  const Case cases[] = {
      {io_tag("System_X"), ErrorKind::kInvalid, "系统内置变量（System_*）由引擎自动维护，不能手动新建", 0},
      {system_kind, ErrorKind::kInvalid, "系统内置变量（System_*）由引擎自动维护，不能手动新建", 0},
      {io_tag(" TT1 "), ErrorKind::kConflict, "变量「TT1」已存在，不能重复创建", 0},
      {stray, ErrorKind::kInvalid, "变量 'A1' 的缩放系数 scale 必须是非零有限数", 2},
      {calc_tag("C2", "NOPE + 1"), ErrorKind::kInvalid, "计算点 'C2' 引用了不存在的变量 'NOPE'", 1},
  };
  const auto before = testing::tree_of(project());
  for (const Case& c : cases) {
    auto created = run(create_tag(writer_, c.tag, checks_));
    ASSERT_FALSE(created) << c.tag.name;
    EXPECT_EQ(created.error().error.kind(), c.kind) << c.tag.name;
    EXPECT_EQ(created.error().error.message(), c.message);
    // Missing details count as 0, so the refusals that carry no list and those that do share one
    // check.
    EXPECT_EQ(created.error().details ? created.error().details->size() : 0u, c.details) << c.tag.name;
  }
  EXPECT_EQ(testing::tree_of(project()), before);

  // Shows that the name is trimmed before saving and that a formula may mix a system tag with a
  // saved one.
  auto created = run(create_tag(writer_, calc_tag("  UP ", "System_Up + FT1"), checks_));
  ASSERT_TRUE(created) << created.error().error.message();
  EXPECT_EQ(created->tag.name, "UP");
  EXPECT_EQ(names(), (std::vector<std::string>{"FT1", "ONLINE", "SUM1", "TT1", "TT11", "UP"}));
}

TEST_F(TagOpsTest, ARenameIsCarriedThroughEveryUse) {
  // A replacement under another name is a rename, so the new definition and the references to the
  // old name must be saved together.
  model::TagDef renamed = io_tag("TT2");
  renamed.desc = "温度";
  auto done = run(replace_tag(writer_, "TT1", renamed, checks_));
  ASSERT_TRUE(done) << done.error().error.message();
  EXPECT_EQ(done->touched_screens, std::vector<std::string>{"line-1"});
  EXPECT_EQ(done->touched_alarms, 1u);
  // TT2 sorts after TT11 because '1' comes before '2', which leaves SUM1 at index 2 for the check
  // below.
  EXPECT_EQ(names(), (std::vector<std::string>{"FT1", "ONLINE", "SUM1", "TT11", "TT2"}));
  const auto snap = writer_.store->snapshot();
  // Just the whole name TT1 is replaced. TT11 begins with the same letters and must stay as it is.
  EXPECT_EQ((*snap->tags())[2].expression, "TT2 + TT11");
  EXPECT_EQ((*snap->alarm_rules())[0].tag, "TT2");
  EXPECT_EQ(*(*snap->screens)[0]->units[0].points[0].tag, "TT2");

  struct Case {
    std::string old_name;
    model::TagDef tag;
    ErrorKind kind;
    std::string message;
  };
  // These run after the rename, so TT2 exists and TT1 does not. The leading space in " System_Up"
  // shows that the old name is trimmed before the system check.
  const Case refusals[] = {
      {"NOPE", io_tag("NOPE"), ErrorKind::kNotFound, "找不到变量：NOPE"},
      {"TT2", io_tag("FT1"), ErrorKind::kConflict, "目标变量名「FT1」已存在"},
      {" System_Up", io_tag("X"), ErrorKind::kInvalid, "系统内置变量（System_*）为只读运行态变量，不允许修改"},
      {"FT1", calc_tag("FT1", "MISSING * 2"), ErrorKind::kInvalid, "计算点 'FT1' 引用了不存在的变量 'MISSING'"},
  };
  const auto before = testing::tree_of(project());
  for (const Case& c : refusals) {
    auto refused = run(replace_tag(writer_, c.old_name, c.tag, checks_));
    ASSERT_FALSE(refused) << c.old_name;
    EXPECT_EQ(refused.error().error.kind(), c.kind) << c.old_name;
    EXPECT_EQ(refused.error().error.message(), c.message);
  }
  EXPECT_EQ(testing::tree_of(project()), before);
}

TEST_F(TagOpsTest, DeleteRemovesOnlyWhatNothingUses) {
  // TT1 is bound on the screen, watched by r1 and read by SUM1, so the refusal carries the impact
  // with its list of references.
  auto used = run(delete_tag(writer_, "TT1"));
  ASSERT_FALSE(used);
  EXPECT_EQ(used.error().error.kind(), ErrorKind::kConflict);
  ASSERT_TRUE(used.error().impact.has_value());
  EXPECT_TRUE(used.error().impact->blocked);
  // The message repeats the reason of the impact, so a caller that shows only the error still says
  // why.
  EXPECT_EQ(used.error().error.message(), used.error().impact->reason);
  EXPECT_FALSE(used.error().impact->references.empty());

  EXPECT_EQ(run(delete_tag(writer_, "NOPE")).error().error.kind(), ErrorKind::kNotFound);
  EXPECT_EQ(run(delete_tag(writer_, "System_Up")).error().error.message(), "系统内置变量（System_*）不允许删除");

  // FT1 is the one saved tag that nothing refers to. ONLINE and SUM1 are not referred to either,
  // but they are formulas.
  auto removed = run(delete_tag(writer_, "FT1"));
  ASSERT_TRUE(removed) << removed.error().error.message();
  EXPECT_FALSE(removed->blocked);
  EXPECT_EQ(names(), (std::vector<std::string>{"ONLINE", "SUM1", "TT1", "TT11"}));
}

TEST_F(TagOpsTest, ImpactAndPreviewChangeNothing) {
  const auto snap = writer_.store->snapshot();
  (void)load_tag_uses(*snap);  // may store the generated oee.json
  // Taken after the uses are loaded, since that step may itself write a file and would spoil the
  // comparison.
  const auto before = testing::tree_of(project());
  auto check = tag_impact(*snap, "TT11", "delete", "");
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->blocked);
  // A rename to a free name would be a different matter; TT1 already exists, so this one is
  // reported as blocked, not as an error.
  auto preview = tag_impact(*snap, "TT11", "rename", "TT1");
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->action, "rename");
  EXPECT_TRUE(preview->blocked);  // the name is taken
  EXPECT_EQ(tag_impact(*snap, "NOPE", "delete", "").error().error.kind(), ErrorKind::kNotFound);

  tags::batch::BatchRenameRequest request;
  request.names = {"TT1", "FT1"};
  // The plan pairs TT1 with N_TT1 and FT1 with N_FT1. Both targets are free, so it is ok, but
  // nothing is renamed.
  request.prefix = "N_";
  auto plan = batch_rename_preview(*snap, request);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->ok);
  EXPECT_EQ(plan->items.size(), 2u);
  EXPECT_EQ(testing::tree_of(project()), before);
}

TEST_F(TagOpsTest, BatchCreateAddsNumberedCopiesOrNothing) {
  tags::batch::BatchCreateRequest request;
  // The template's own name is the first of the series, and the number keeps its width: 01 with a
  // count of 3 gives PT01, PT02 and PT03.
  request.template_def = io_tag("PT01");
  request.count = 3;
  auto made = run(batch_create(writer_, request, checks_));
  ASSERT_TRUE(made) << made.error().error.message();
  EXPECT_EQ(made->names, (std::vector<std::string>{"PT01", "PT02", "PT03"}));

  const auto before = testing::tree_of(project());
  struct Case {
    std::string name;
    std::uint64_t count;
    std::string channel;
  };
  // A taken name, a count of zero and an unknown channel. The taken name gives kInvalid here,
  // whereas create_tag answers kConflict for one.
  const Case refusals[] = {{"PT01", 2, ""}, {"Q01", 0, ""}, {"Q01", 2, "nowhere"}};
  for (const Case& c : refusals) {
    // The request is reused, so each pass sets the name, channel and count again and nothing
    // carries over from the case before.
    request.template_def = io_tag(c.name);
    request.template_def.channel_id = c.channel;
    request.count = c.count;
    auto refused = run(batch_create(writer_, request, checks_));
    ASSERT_FALSE(refused) << c.name << " " << c.count;
    EXPECT_EQ(refused.error().error.kind(), ErrorKind::kInvalid);
    ASSERT_TRUE(refused.error().details.has_value());
    EXPECT_EQ(refused.error().details->front(), refused.error().error.message());
  }
  // With PT01 to PT03 already saved, an unchanged tree shows that no case left part of its series
  // behind.
  EXPECT_EQ(testing::tree_of(project()), before);
}

TEST_F(TagOpsTest, BatchRenameMovesEveryReferenceInOnePass) {
  // Find and replace turns TT1 into TT11, which exists and is not itself being renamed, so the
  // batch is refused.
  tags::batch::BatchRenameRequest swap;
  swap.names = {"TT1"};
  swap.find = "TT1";
  swap.replace = "TT11";  // taken
  auto refused = run(batch_rename(writer_, swap, checks_));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error.kind(), ErrorKind::kInvalid);
  ASSERT_TRUE(refused.error().details.has_value());
  // The message opens with the old and new name, so the user can tell which pair of a batch
  // failed.
  EXPECT_TRUE(refused.error().error.message().starts_with("TT1 → TT11：")) << refused.error().error.message();

  tags::batch::BatchRenameRequest request;
  // One name is a prefix of the other on purpose. Replacing text one name after the other could
  // turn TT11 into L1_TT11 and then prefix it again.
  request.names = {"TT1", "TT11"};
  request.prefix = "L1_";
  auto done = run(batch_rename(writer_, request, checks_));
  ASSERT_TRUE(done) << done.error().error.message();
  EXPECT_EQ(done->renamed, 2u);
  EXPECT_EQ(done->touched_screens, std::vector<std::string>{"line-1"});
  EXPECT_EQ(done->touched_alarms, 2u);  // r1 names both
  const auto snap = writer_.store->snapshot();
  // After the rename the order is FT1, L1_TT1, L1_TT11, ONLINE, SUM1, so SUM1 has moved from index
  // 2 to 4.
  EXPECT_EQ((*snap->tags())[4].name, "SUM1");
  EXPECT_EQ((*snap->tags())[4].expression, "L1_TT1 + L1_TT11");
  EXPECT_EQ((*snap->history_groups())[0].tags, std::vector<std::string>{"L1_TT11"});
}

TEST_F(TagOpsTest, ImportSavesTheTableOrListsTheFailingRows) {
  // The row is well formed but its formula reads a tag found neither in the table nor in the
  // import, so the failure belongs to the row.
  auto refused = run(import_tags(writer_, kCsvHeader + "C1,,,calc,float,,,,,,,,,,,,MISSING*2\n", false,
                                 tags::table_io::ImportMode::kUpdate, checks_));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error.message(), "导入校验未通过，共 1 处错误");
  ASSERT_TRUE(refused.error().row_errors.has_value());
  EXPECT_EQ(refused.error().row_errors->size(), 1u);

  // NEW1 stops after the data type: trailing columns may be left out. C2 fills the last column and
  // reads a system tag, which an import may do as well.
  auto imported = run(import_tags(writer_, kCsvHeader + "NEW1,新,,io,float\nC2,,,calc,float,,,,,,,,,,,,System_Up\n",
                                  false, tags::table_io::ImportMode::kUpdate, checks_));
  ASSERT_TRUE(imported) << imported.error().error.message();
  EXPECT_EQ(imported->added, 2u);
  // The five tags of the fixture plus the two new rows; tags not mentioned in the import are kept.
  EXPECT_EQ(imported->total, 7u);
  EXPECT_EQ(names(), (std::vector<std::string>{"C2", "FT1", "NEW1", "ONLINE", "SUM1", "TT1", "TT11"}));
}

TEST_F(TagOpsTest, ScreenSyncAddsTheBoundTagsTheTableLacks) {
  // LT9 is bound on the screen but absent from the tag table. TT1 and TT11 on line-1 are already
  // there and must not be added again.
  ASSERT_TRUE(save_screen(*writer_.store, testing::screen("line-2", {unit("p2", "阀", {point("pv", "LT9")})})));
  auto synced = run(sync_screen_tags(writer_));
  ASSERT_TRUE(synced) << synced.error().error.message();
  EXPECT_EQ(synced->added, 1u);
  EXPECT_EQ(synced->total, 6u);
  // A second run finds no gap left, so the sync can be repeated without creating duplicates.
  auto again = run(sync_screen_tags(writer_));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->added, 0u);
}

// A writer waits for the lock that another holds and has released it by the
// time it returns.
TEST_F(TagOpsTest, WritesRunUnderTheLockTheyAreGiven) {
  auto held = writer_.lock->try_lock();
  ASSERT_TRUE(held.has_value());
  // Atomic because the coroutine sets it on the runtime's executor while this thread polls it.
  std::atomic<bool> done = false;
  // Has no captures: parameters are copied into the coroutine frame, whereas captures would stay
  // in the lambda object. The flag is passed by reference and so must outlive the coroutine.
  auto create = [](ProjectWriter w, TagChecks c, std::atomic<bool>& flag) -> asio::awaitable<void> {
    auto created = co_await create_tag(std::move(w), io_tag("LOCKED"), std::move(c));
    EXPECT_TRUE(created.has_value());
    flag = true;
  };
  asio::co_spawn(runtime_.executor(), create(writer_, checks_, done), core::logged_detached("test create"));
  // Gives the create ample time to finish if it ignored the lock; without the pause the check
  // below could pass merely because it had not started.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load());
  // Reading the table does not wait for the lock, and the five tags show that nothing was written
  // yet.
  EXPECT_EQ(names().size(), 5u);
  held->release();
  // Polls for up to 200 × 10 ms, about two seconds, and stops as soon as the create is done.
  for (int i = 0; i < 200 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done.load());
  EXPECT_TRUE(writer_.lock->try_lock().has_value());
}

}  // namespace
}  // namespace vexa::project
