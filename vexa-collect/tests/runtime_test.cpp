/*
 * Checks how a Runtime follows its project: which snapshots change the collect configuration, the
 * frames and the senders, when the loop is woken, and how a wait for a generation ends. The first
 * fixture hands snapshots of a fake project straight to take_in_snapshot with no loop running, so
 * a test decides exactly what is taken in and when. The second sits on a real ProjectStore in a
 * temporary directory, where a changed collect.json gives a new generation and a collect pass
 * answers the waits for it. Tests that watch wakes subscribe before the step they watch and
 * unsubscribe at the end.
 */
#include "vexa-collect/src/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>

#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/tests/fake_project.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-project/src/project_source.hpp"

namespace vexa::collect::runtime {
namespace {

using std::chrono::seconds;

// The tag listing keeps the loop's attention for 15 s; only a request after
// that window wakes the loop again.
TEST(TagListInterest, WakesTheLoopOnlyWhenTheWindowHadRunOut) {
  core::AsyncRuntime async{1, 1};
  testing::TempDataDir dir;
  SteadyTime now{};
  RuntimeClock clock;
  // The runtime reads time through this reference, so assigning to now moves its clock without
  // sleeping.
  clock.steady = [&now] { return now; };
  Runtime rt(dir.path(), std::make_shared<testing::FakeProject>(), clock);
  rt.wake.subscribe(async.executor());
  // The 20 ms here are real time, not the runtime's clock. A true answer uses the wake up, so the
  // next step starts with none pending.
  const auto woken = [&] { return async.block_on(rt.wake.wait(std::chrono::milliseconds(20))); };

  struct Step {
    seconds at;
    bool wakes;
  };
  // A request inside the window also renews it: the one at 5 s carries it to 20 s, which is why 19
  // s does not wake although 15 s have passed since the first. That one carries it to 34 s, so 35
  // s wakes again.
  const Step steps[] = {{seconds(0), true}, {seconds(5), false}, {seconds(19), false}, {seconds(35), true}};
  for (const Step& s : steps) {
    now = SteadyTime{} + s.at;
    mark_tag_list_interest(rt);
    EXPECT_EQ(woken(), s.wakes) << s.at.count();
    EXPECT_TRUE(tag_list_watched(rt)) << s.at.count();
  }
  // The last request was at 35 s and its window ends at 50 s; the clock now stands at 51 s.
  now += seconds(16);
  EXPECT_FALSE(tag_list_watched(rt));
  rt.wake.unsubscribe();
}

}  // namespace
}  // namespace vexa::collect::runtime

namespace vexa::collect::runtime {
namespace {

using std::chrono::milliseconds;

model::CollectConfig polling(std::uint64_t ms) {
  model::CollectConfig c;
  c.poll_interval_ms = ms;
  return c;
}

// Counts closes so that a test can tell a sender that was closed once from one merely dropped or
// closed twice.
class CountingSender final : public FrameSender {
 public:
  void send(ScreenSnapshot) override {}
  void close() override { ++closes; }
  int closes = 0;
};

// The runtime takes in the snapshots of a project it is given one by one.
class SnapshotIntake : public ::testing::Test {
 protected:
  void SetUp() override {
    project_->screens = {screen("a"), screen("b")};
    // The runtime shares project_ with the test, so edits a test makes to the fake later show up
    // in the next snapshot.
    rt_ = std::make_shared<Runtime>(dir_.path(), project_);
  }
  static model::Screen screen(std::string id) {
    model::Screen s;
    s.id = std::move(id);
    return s;
  }
  // The generation is set by hand, so a test can also repeat one or go back to an older one.
  void take_in(std::uint64_t generation) {
    project_->fixed_generation = generation;
    take_in_snapshot(*rt_, *project_->snapshot());
  }
  void give_frame(const std::string& id) {
    // An empty snapshot is enough, as the tests only ask whether a frame is there for the id.
    rt_->live.update([&](CollectState& state) { state.frames[id] = ScreenSnapshot{}; });
  }

  testing::TempDataDir dir_;
  std::shared_ptr<testing::FakeProject> project_ = std::make_shared<testing::FakeProject>();
  std::shared_ptr<Runtime> rt_;
};

TEST_F(SnapshotIntake, ChangedCollectConfigurationIsPutInForceOncePerGeneration) {
  project_->collect = polling(5000);
  take_in(1);
  // The file says 5000, but a first snapshot only records what later ones are compared with; the
  // configuration in force stays at 2000.
  EXPECT_EQ(rt_->config.get().poll_interval_ms, 2000u) << "the first snapshot is the baseline";

  struct Step {
    const char* name;
    std::uint64_t generation;
    std::uint64_t poll_ms;
    std::uint64_t in_force;
    std::uint64_t config_generation;
  };
  // The last column counts how often a configuration was put in force, so it moves only on the
  // first and last rows. Rows two and three offer 4000 under a generation that is not newer, and
  // 3000 stays.
  const Step steps[] = {
      {"a changed file is put in force", 2, 3000, 3000, 1},
      {"the same generation again changes nothing", 2, 4000, 3000, 1},
      {"an older generation changes nothing", 1, 4000, 3000, 1},
      {"a new generation with the same file changes nothing", 3, 3000, 3000, 1},
      {"the next change is put in force", 4, 1000, 1000, 2},
  };
  for (const Step& s : steps) {
    project_->collect = polling(s.poll_ms);
    take_in(s.generation);
    EXPECT_EQ(rt_->config.get().poll_interval_ms, s.in_force) << s.name;
    EXPECT_EQ(rt_->live.generation(), s.config_generation) << s.name;
  }
}

TEST_F(SnapshotIntake, ConfigurationAlreadyInForceIsNotPutAgain) {
  // Records the default file as the baseline, so that the 3000 below counts as a change of the
  // file.
  take_in(1);
  rt_->config.set(polling(3000));  // put in force by a direct update, saved meanwhile
  project_->collect = polling(3000);
  take_in(2);
  // The file differs from the baseline but equals what is already in force, so the count does not
  // move.
  EXPECT_EQ(rt_->live.generation(), 0u);
}

TEST_F(SnapshotIntake, UnloadableCollectFileKeepsTheConfigurationInForce) {
  take_in(1);
  project_->collect_error = "解析采集配置 JSON 失败";
  take_in(2);
  EXPECT_EQ(rt_->config.get().poll_interval_ms, 2000u);
  // The coroutine reaches this through the lambda object, which must outlive it. The lambda lives
  // to the end of the full expression, and block_on returns before that.
  const auto outcome = core::AsyncRuntime(1, 1).block_on([this]() -> asio::awaitable<GenerationOutcome> {
    // No loop runs in this fixture, so the test reports the generation as passed itself; otherwise
    // the wait would end on its 10 ms timeout.
    rt_->generations.passed(2);
    co_return co_await await_generation(rt_, 2, milliseconds(10));
  }());
  ASSERT_TRUE(outcome.config_error);
  EXPECT_EQ(outcome.config_error->message(), "解析采集配置 JSON 失败");
  // Readable again, and changed: put in force, the error gone.
  project_->collect_error.reset();
  project_->collect = polling(1500);
  take_in(3);
  EXPECT_EQ(rt_->config.get().poll_interval_ms, 1500u);
}

TEST_F(SnapshotIntake, ScreensGoneFromTheSnapshotAreForgotten) {
  take_in(1);
  give_frame("a");
  give_frame("b");
  auto sender = std::make_shared<CountingSender>();
  set_frame_sender(*rt_, "b", sender);

  // An unreadable listing must not be taken for an empty one, or a passing disk error would drop
  // the frames and senders of every screen.
  project_->listing_error = "读取画面目录失败";
  take_in(2);
  EXPECT_TRUE(rt_->live.has_frame("b")) << "a failed listing forgets nothing";

  project_->listing_error.reset();
  project_->screens = {screen("a")};
  take_in(3);
  EXPECT_TRUE(rt_->live.has_frame("a"));
  EXPECT_FALSE(rt_->live.has_frame("b"));
  // Forgetting a screen covers its sender as well: it is taken off the board and closed once.
  EXPECT_EQ(rt_->frames.sender("b"), nullptr);
  EXPECT_EQ(sender->closes, 1);
}

// Over the file store: every installed snapshot wakes the loop, and a wait
// for the generation answers once a pass has run over it.
class StoreGenerations : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = std::make_shared<Runtime>(dir_.path(), project::store_source(store_), RuntimeClock{}, async_.blocking());
  }
  // Runs also after tests that never spawned a loop, or that aborted it themselves, so abort has
  // to accept an empty handle and a second call.
  void TearDown() override { loop_.abort(); }
  // Writes collect.json behind the store's back and installs the snapshot
  // that sees it, as a write of the store would; its generation.
  std::uint64_t write_collect(const std::string& text) {
    const auto path = store_.file(project::kCollectFile);
    std::filesystem::create_directories(path.parent_path());
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
    // void.
    EXPECT_TRUE(core::write_atomic(path, text, true).has_value());
    return store_.snapshot()->generation;
  }
  GenerationOutcome await(std::uint64_t generation, milliseconds timeout) {
    return async_.block_on(await_generation(rt_, generation, timeout));
  }

  // Members are destroyed from the bottom up: the loop handle goes first, then the runtime, then
  // the executor and the store they work on.
  testing::TempDataDir dir_;
  project::ProjectStore store_{dir_.path()};
  core::AsyncRuntime async_{2, 1};
  std::shared_ptr<Runtime> rt_;
  CollectLoopHandle loop_;
};

TEST_F(StoreGenerations, InstalledSnapshotWakesTheLoop) {
  (void)store_.snapshot();
  rt_->wake.subscribe(async_.executor());
  const auto woken = [&] { return async_.block_on(rt_->wake.wait(milliseconds(50))); };
  EXPECT_FALSE(woken());
  write_collect(R"({"mode": "sim", "poll_interval_ms": 1000})");
  EXPECT_TRUE(woken());
  // A file changed this recently is read once more at the next check.
  std::this_thread::sleep_for(milliseconds(250));
  (void)store_.snapshot();
  (void)woken();
  (void)store_.snapshot();
  // The wait just before this uses up a wake from that second reading, so only a new one could
  // show here.
  EXPECT_FALSE(woken()) << "an unchanged project installs nothing";
  rt_->wake.unsubscribe();
}

TEST_F(StoreGenerations, ChangeFoundByAPassDoesNotWakeTheLoopAgain) {
  // This pass takes in the baseline; without it the change below would arrive as the first
  // snapshot and would not be put in force.
  async_.block_on(collect_now(rt_));
  rt_->wake.subscribe(async_.executor());
  const auto path = store_.file(project::kCollectFile);
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(core::write_atomic(path, R"({"mode": "sim", "poll_interval_ms": 1500})", true).has_value());
  async_.block_on(collect_now(rt_));
  EXPECT_EQ(rt_->config.get().poll_interval_ms, 1500u) << "the pass took the change in";
  EXPECT_FALSE(async_.block_on(rt_->wake.wait(milliseconds(50)))) << "and did not wake the loop for it";
  rt_->wake.unsubscribe();
}

TEST_F(StoreGenerations, WaitAnswersWithTheOutcomeOfTheGeneration) {
  loop_ = spawn_collect_loop(rt_, async_.executor());
  // Waits until the loop has taken in the baseline. If the write below came first, its 1000 would
  // become the baseline and not be put in force.
  ASSERT_EQ(await(store_.snapshot()->generation, std::chrono::seconds(30)).status, GenerationOutcome::Status::kSeen);

  const std::uint64_t good = write_collect(R"({"mode": "sim", "poll_interval_ms": 1000})");
  const GenerationOutcome seen = await(good, std::chrono::seconds(30));
  EXPECT_EQ(seen.status, GenerationOutcome::Status::kSeen);
  // The pass may have run over a later snapshot than the one asked for, so a higher generation is
  // also right.
  EXPECT_GE(seen.generation, good);
  EXPECT_FALSE(seen.config_error);
  EXPECT_EQ(rt_->config.get().poll_interval_ms, 1000u) << "the file, the snapshot and the runtime agree";

  const std::uint64_t broken = write_collect("{ not json");
  const GenerationOutcome refused = await(broken, std::chrono::seconds(30));
  // A file that cannot be parsed still counts as seen; the failure travels in config_error while
  // 1000 stays in force.
  EXPECT_EQ(refused.status, GenerationOutcome::Status::kSeen);
  ASSERT_TRUE(refused.config_error);
  EXPECT_EQ(rt_->config.get().poll_interval_ms, 1000u);

  // Already passed, so the answer comes at once and 1 ms is enough.
  EXPECT_EQ(await(good, milliseconds(1)).status, GenerationOutcome::Status::kSeen) << "an earlier generation";
}

TEST_F(StoreGenerations, WaitWithoutAPassTimesOut) {
  // No loop is spawned here, so nothing reports the generation as passed.
  const std::uint64_t generation = write_collect(R"({"mode": "sim"})");
  EXPECT_EQ(await(generation, milliseconds(50)).status, GenerationOutcome::Status::kTimedOut);
}

TEST_F(StoreGenerations, StoppedLoopAnswersEveryWait) {
  loop_ = spawn_collect_loop(rt_, async_.executor());
  // Far beyond any generation this test installs; with the hour-long timeout, only stopping the
  // loop can end the waits.
  const std::uint64_t future = store_.snapshot()->generation + 100;
  // One wait is open when the loop stops, one starts after.
  std::promise<GenerationOutcome> open;
  asio::co_spawn(async_.executor(), await_generation(rt_, future, std::chrono::hours(1)),
                 [&](std::exception_ptr, GenerationOutcome o) { open.set_value(o); });
  // Gives the wait time to get onto the board, so that abort meets it open.
  std::this_thread::sleep_for(milliseconds(50));
  loop_.abort();
  // Blocks until the completion handler has run, which also keeps open alive for as long as the
  // handler refers to it.
  EXPECT_EQ(open.get_future().get().status, GenerationOutcome::Status::kStopped);
  EXPECT_EQ(await(future, std::chrono::hours(1)).status, GenerationOutcome::Status::kStopped);
}

// A wait still open when the executor it runs on is destroyed leaves
// nothing on the board that later answers would reach.
TEST_F(StoreGenerations, AWaitWhoseExecutorWentAwayLeavesNothingBehind) {
  const std::uint64_t future = store_.snapshot()->generation + 100;
  {
    core::AsyncRuntime gone{1, 1};
    asio::co_spawn(gone.executor(), await_generation(rt_, future, std::chrono::hours(1)),
                   [](std::exception_ptr, GenerationOutcome) {});
    std::this_thread::sleep_for(milliseconds(50));
  }
  // Either call would answer a wait still on the board. There is no expectation to check: the test
  // holds if both return without reaching the one destroyed above.
  rt_->generations.passed(future);
  rt_->generations.stop();
}

}  // namespace
}  // namespace vexa::collect::runtime
