#include "vexa-server/src/plans/store.hpp"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-server/src/plans/files.hpp"

namespace vexa::server::plans {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Time = std::chrono::system_clock::time_point;

// 2026-12-27 08:00:00 UTC.
constexpr std::int64_t kStartMs = 1798358400000;

class FixedClock final : public PlanClock {
 public:
  Time now() const override { return at; }
  void set_ms(std::int64_t ms) { at = Time(milliseconds(ms)); }
  void advance_ms(std::int64_t ms) { at += milliseconds(ms); }
  Time at{milliseconds(kStartMs)};
};

// Makes the write of every temporary file fail.
class FailingWrites final : public core::AtomicFileOps {
 public:
  long write(int, const char*, std::size_t) override { return -EIO; }
};

std::string hms(Time t) { return core::format_local(t, "%H%M%S"); }

std::string rename_file(std::string_view id, std::int64_t at) {
  return serialize_persisted_plan(PersistedPlan{std::string(id), "rename_tag", at, RenameTagAction{"A", "B"}});
}

class PlanStoreTest : public testing::TempDirTest {
 protected:
  fs::path folder() const { return dir_ / "pending-plans"; }
  PlanStore& store() {
    if (!store_) store_ = std::make_unique<PlanStore>(folder(), clock_);
    return *store_;
  }
  // A new store over the same folder, reloaded: a restart.
  PlanStore& restart() {
    store_ = std::make_unique<PlanStore>(folder(), clock_);
    store_->reload();
    return *store_;
  }
  void put(std::string_view name, std::string_view text) {
    fs::create_directories(folder());
    std::ofstream(folder() / std::string(name), std::ios::binary) << text;
  }
  std::set<std::string> files() const {
    std::set<std::string> out;
    if (!fs::exists(folder())) return out;
    for (const auto& e : fs::directory_iterator(folder())) out.insert(e.path().filename().string());
    return out;
  }
  std::string rename_plan() { return create_plan(store(), "rename_tag", RenameTagAction{"T1", "T2"}); }

  FixedClock clock_;
  std::unique_ptr<PlanStore> store_;
};

TEST_F(PlanStoreTest, RenamePlanIsStoredAndHeldAgainAfterARestart) {
  const std::string id = rename_plan();
  EXPECT_EQ(id, "plan-" + hms(clock_.at) + "-0001");
  EXPECT_EQ(files(), std::set<std::string>{id + ".json"});
  EXPECT_EQ(read(folder() / (id + ".json")), R"({"id":")" + id +
                                                 R"(","action_label":"rename_tag","created_at_ms":1798358400000,)"
                                                 R"("action":{"kind":"rename_tag","from":"T1","to":"T2"}})");

  PlanStore& again = restart();
  ASSERT_TRUE(again.holds(id));
  auto taken = again.take(id);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->action_label, "rename_tag");
  EXPECT_EQ(taken->created_at_ms, kStartMs);
  EXPECT_EQ(std::get<RenameTagAction>(taken->action).to, "T2");
  EXPECT_TRUE(files().empty());
  EXPECT_FALSE(again.take(id)) << "a plan is taken once";
}

TEST_F(PlanStoreTest, IdsCountFromOneWithAtLeastFourDigits) {
  PlanStore plans(std::nullopt, clock_);
  const std::string prefix = "plan-" + hms(clock_.at) + "-";
  EXPECT_EQ(create_plan(plans, "delete_tag", DeleteTagAction{"a"}), prefix + "0001");
  EXPECT_EQ(create_plan(plans, "delete_tag", DeleteTagAction{"a"}), prefix + "0002");
  std::string last;
  for (int i = 3; i <= 10000; ++i) last = create_plan(plans, "delete_tag", DeleteTagAction{"a"});
  EXPECT_EQ(last, prefix + "10000");
  EXPECT_EQ(plans.size(), kPlanLimit);
}

TEST_F(PlanStoreTest, PlansExpireAtTwentyFourHours) {
  const std::string id = rename_plan();
  clock_.advance_ms(86'399'999);
  EXPECT_TRUE(store().holds(id));
  EXPECT_EQ(files().size(), 1u);
  clock_.advance_ms(1);
  EXPECT_FALSE(store().holds(id));
  EXPECT_TRUE(files().empty()) << "the purge deletes the file";
}

TEST_F(PlanStoreTest, ReloadDropsExpiredPlans) {
  put("plan-000000-0001.json", rename_file("plan-000000-0001", kStartMs - 86'399'999));
  put("plan-000000-0002.json", rename_file("plan-000000-0002", kStartMs - 86'400'000));
  // Ages beyond the range of 64 bits saturate instead of wrapping round.
  put("plan-000000-0003.json", rename_file("plan-000000-0003", std::numeric_limits<std::int64_t>::min()));
  PlanStore& plans = restart();
  EXPECT_EQ(plans.size(), 1u);
  EXPECT_TRUE(plans.peek_action_label("plan-000000-0001"));
  EXPECT_EQ(files(), std::set<std::string>{"plan-000000-0001.json"});
}

TEST_F(PlanStoreTest, FuturePlansNeverAgeButCanBeEvicted) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < kPlanLimit; ++i) {
    ids.push_back(create_plan(store(), "delete_tag", DeleteTagAction{"t"}));
    clock_.advance_ms(1);
  }
  // The clock was set back: every plan lies in the future.
  clock_.set_ms(kStartMs - 10 * 86'400'000LL);
  EXPECT_FALSE(store().holds(ids.front())) << "the oldest goes to the limit";
  EXPECT_EQ(store().size(), kPlanLimit - 1);
  EXPECT_TRUE(store().holds(ids.back()));
  EXPECT_EQ(plan_age_ms(0, std::numeric_limits<std::int64_t>::max()), -std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(plan_age_ms(std::numeric_limits<std::int64_t>::max(), -1), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(plan_age_ms(-2, std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::int64_t>::min());
}

TEST_F(PlanStoreTest, TheLimitLeavesSixtyThree) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < kPlanLimit; ++i) {
    ids.push_back(create_plan(store(), "delete_tag", DeleteTagAction{"t"}));
    clock_.advance_ms(1000);
  }
  EXPECT_EQ(store().size(), 64u);
  EXPECT_EQ(files().size(), 64u);
  EXPECT_TRUE(store().holds(ids[1]));
  EXPECT_EQ(store().size(), 63u);
  EXPECT_FALSE(store().peek_action_label(ids[0]));
  EXPECT_EQ(files().count(ids[0] + ".json"), 0u);
  create_plan(store(), "delete_tag", DeleteTagAction{"t"});
  EXPECT_EQ(store().size(), 64u);
}

TEST_F(PlanStoreTest, SeventyFilesReloadAndTheFirstPurgeLeavesSixtyThree) {
  for (int i = 0; i < 70; ++i) {
    const std::string id = fmt::format("plan-070000-{:04}", i + 1);
    put(id + ".json", rename_file(id, kStartMs - 70 + i));
  }
  PlanStore& plans = restart();
  EXPECT_EQ(plans.size(), 70u);
  EXPECT_TRUE(plans.holds("plan-070000-0070"));
  EXPECT_EQ(plans.size(), 63u);
  EXPECT_FALSE(plans.holds("plan-070000-0007"));
  EXPECT_TRUE(plans.holds("plan-070000-0008"));
  EXPECT_EQ(files().size(), 63u);
}

TEST_F(PlanStoreTest, IdsAreFoundWithBlanksAround) {
  const std::string id = rename_plan();
  EXPECT_TRUE(store().holds("  " + id + "\t"));
  EXPECT_EQ(store().peek_action_label("\u3000" + id), "rename_tag");
  EXPECT_TRUE(store().take("\u3000" + id + " \n"));
  EXPECT_TRUE(files().empty());
}

TEST_F(PlanStoreTest, UnknownIdsStillDeleteTheirFile) {
  put("plan-x.json", "whatever");
  put("plan-y.json", "whatever");
  EXPECT_FALSE(store().take("plan-x"));
  store().discard(" plan-y ");
  EXPECT_TRUE(files().empty());
}

TEST_F(PlanStoreTest, IdsThatLeaveTheFolderTouchNoFile) {
  put("a..b.json", "1");
  put("c:d.json", "1");
  put("e\\f.json", "1");
  fs::create_directories(folder() / "sub");
  std::ofstream(folder() / "sub" / "g.json") << "1";
  std::ofstream(dir_ / "outside.json") << "1";
  for (std::string_view id : {"a..b", "c:d", "e\\f", "sub/g", "../outside", ""}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(plan_file_path(store(), id));
    store().discard(id);
    EXPECT_FALSE(store().take(id));
  }
  EXPECT_EQ(files(), (std::set<std::string>{"a..b.json", "c:d.json", "e\\f.json", "sub"}));
  EXPECT_TRUE(fs::exists(folder() / "sub" / "g.json"));
  EXPECT_TRUE(fs::exists(dir_ / "outside.json"));
  EXPECT_FALSE(plan_file_path(PlanStore(std::nullopt, clock_), "plan-1"));
}

TEST_F(PlanStoreTest, PluginAndPushPlansLiveInMemoryOnly) {
  const std::string plugin = create_plan(store(), "install_plugin", PluginAction{});
  const std::string push = create_plan(store(), "push_project", PushProjectAction{nullptr, "tok"});
  EXPECT_EQ(store().peek_action_label(plugin), "install_plugin");
  EXPECT_TRUE(store().holds(push));
  EXPECT_TRUE(files().empty());
  PlanStore& again = restart();
  EXPECT_FALSE(again.holds(plugin));
  EXPECT_FALSE(again.holds(push));
}

TEST_F(PlanStoreTest, ReloadReadsOnlyLowerCaseJsonFiles) {
  const std::string ok = rename_file("plan-000001-0001", kStartMs);
  put("plan-000001-0001.json", ok);
  put("plan-000001-0002.JSON", rename_file("plan-000001-0002", kStartMs));
  put(".json", rename_file("plan-000001-0003", kStartMs));
  put("plan-000001-0004", rename_file("plan-000001-0004", kStartMs));
  put("plan-000001-0005.json.tmp", "broken");
  put("empty.json", "");
  put("broken.json", R"({"id": "plan-)");
  put("trailing.json", ok + " {}");
  put("latin1.json", "{\"id\":\"plan-\xe9\"}");
  fs::create_directories(folder() / "dir.json");
  PlanStore& plans = restart();
  EXPECT_EQ(plans.size(), 1u);
  EXPECT_TRUE(plans.peek_action_label("plan-000001-0001"));
  EXPECT_EQ(files(), (std::set<std::string>{".json", "dir.json", "latin1.json", "plan-000001-0001.json",
                                            "plan-000001-0002.JSON", "plan-000001-0004", "plan-000001-0005.json.tmp"}));
}

TEST_F(PlanStoreTest, AnInnerIdDifferentFromTheNameIsHeldUnderTheInnerId) {
  put("plan-000002-0001.json", rename_file("plan-000002-0009", kStartMs));
  PlanStore& plans = restart();
  EXPECT_TRUE(plans.take("plan-000002-0009"));
  EXPECT_EQ(files(), std::set<std::string>{"plan-000002-0001.json"});
}

TEST_F(PlanStoreTest, ANewPlanNeverTakesTheIdOfAReloadedOne) {
  const std::string reloaded = "plan-" + hms(clock_.at) + "-0001";
  const std::string text = rename_file(reloaded, kStartMs - 5000);
  put(reloaded + ".json", text);
  PlanStore& plans = restart();
  const std::string id = create_plan(plans, "delete_tag", DeleteTagAction{"x"});
  EXPECT_EQ(id, "plan-" + hms(clock_.at) + "-0002");
  EXPECT_EQ(plans.peek_action_label(reloaded), "rename_tag");
  EXPECT_EQ(read(folder() / (reloaded + ".json")), text);
}

TEST_F(PlanStoreTest, AFailedWriteLeavesNoFileAndThePlanHeld) {
  FailingWrites ops;
  PlanStore plans(folder(), clock_, ops);
  const std::string id = create_plan(plans, "rename_tag", RenameTagAction{"a", "b"});
  EXPECT_TRUE(files().empty()) << "neither the plan file nor a temporary one";
  EXPECT_TRUE(fs::exists(folder())) << "the folder is made before the write";
  auto taken = plans.take(id);
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::get<RenameTagAction>(taken->action).from, "a");
}

TEST_F(PlanStoreTest, UnreadableStoredScreenIsNamedInAWarning) {
  put("plan-000003-0001.json",
      R"({"id":"plan-000003-0001","action_label":"save_screen","created_at_ms":1798358400000,)"
      R"("action":{"kind":"save_screen","screen":{"id":"s","archetype":"a"},"sync_tags":false}})");
  put("broken.json", "{");
  core::log::ScopedCapture capture;
  PlanStore& plans = restart();
  EXPECT_EQ(plans.size(), 0u);
  EXPECT_TRUE(files().empty());
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, core::log::Level::kWarn);
  EXPECT_NE(events[0].message.find("plan-000003-0001.json"), std::string::npos) << events[0].message;
  EXPECT_NE(events[0].message.find("missing field `title`"), std::string::npos) << events[0].message;
}

TEST_F(PlanStoreTest, WithoutAFolderNothingTouchesTheDisk) {
  PlanStore plans(std::nullopt, clock_);
  put("plan-000004-0001.json", rename_file("plan-000004-0001", kStartMs));
  plans.reload();
  EXPECT_EQ(plans.size(), 0u);
  const std::string id = create_plan(plans, "rename_tag", RenameTagAction{"a", "b"});
  EXPECT_TRUE(plans.take(id));
  EXPECT_EQ(files(), std::set<std::string>{"plan-000004-0001.json"});
}

}  // namespace
}  // namespace vexa::server::plans
