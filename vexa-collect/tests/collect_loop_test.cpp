/*
 * Runs collection passes over fake projects, plugin hosts and frame senders, and checks what they
 * read and publish. Most tests run a pass by hand with block_on, collect_now for a full pass and
 * bucket_pass for a scheduled one, and look at the result as soon as it returns. The others spawn
 * the real loop and poll the sender until enough frames came or a deadline passed. Driver reads
 * show up as calls recorded by the fake host, published frames as ticks counted from 1. Project
 * edits go through the fake's edit and configuration edits through the runtime's config.update,
 * between passes.
 */
#include "vexa-collect/src/collect_loop.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vexa-collect/src/collect_cycle.hpp"
#include "vexa-collect/tests/fake_plugin_host.hpp"
#include "vexa-collect/tests/fake_project.hpp"
#include "vexa-collect/tests/screen_fixture.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/project_source.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::collect::runtime {
namespace {

using std::chrono::milliseconds;

model::ChannelConfig channel(std::string id, model::ChannelKind kind, bool enabled = true) {
  model::ChannelConfig c;
  c.id = std::move(id);
  c.kind = kind;
  c.enabled = enabled;
  return c;
}

struct SleepCase {
  const char* name;
  // The base interval, which the cases expect to be held between 100 and 60000 ms before due
  // instants can shorten it.
  std::uint64_t poll_ms;
  std::vector<model::ChannelConfig> channels;
  // Channel id and the offsets of its next-due instants from now; a channel
  // listed with no offsets has a record with an empty next_due.
  std::vector<std::pair<std::string, std::vector<milliseconds>>> due;
  milliseconds expected;
};

// g++ 12 at -O3 reports a false -Wrestrict and -Wstringop-overflow inside
// std::string for the short strings joined below (GCC bug 105651).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
// The earliest next-due instant of the enabled channels that are not simulated may shorten the
// base interval, but not below 100 ms. With a base of 2000, gw due in 900 and 1500 and drv in 700,
// the answer is 700; due in 5000 leaves it at 2000, and overdue by 3000 gives 100.
TEST(SleepTime, FollowsTheEarliestDueTagWithinBounds) {
  using K = model::ChannelKind;
  const std::vector<SleepCase> cases = {
      {"base below the floor", 50, {}, {}, milliseconds(100)},
      {"base above the ceiling", 120000, {}, {}, milliseconds(60000)},
      {"simulation channels never shorten it",
       2000,
       {channel("sim1", K::kSim)},
       {{"sim1", {milliseconds(5)}}},
       milliseconds(2000)},
      {"due in 50 ms gives the floor",
       2000,
       {channel("gw", K::kZentra)},
       {{"gw", {milliseconds(50)}}},
       milliseconds(100)},
      {"overdue gives the floor, not zero",
       2000,
       {channel("gw", K::kZentra)},
       {{"gw", {milliseconds(-3000)}}},
       milliseconds(100)},
      {"earliest of several instants",
       2000,
       {channel("gw", K::kZentra), channel("drv", K::kPluginDriver)},
       {{"gw", {milliseconds(900), milliseconds(1500)}}, {"drv", {milliseconds(700)}}},
       milliseconds(700)},
      {"beyond the base interval",
       2000,
       {channel("gw", K::kZentra)},
       {{"gw", {milliseconds(5000)}}},
       milliseconds(2000)},
      {"no statistics record yet", 1000, {channel("gw", K::kZentra)}, {}, milliseconds(1000)},
      {"record without planned tags", 1000, {channel("gw", K::kZentra)}, {{"gw", {}}}, milliseconds(1000)},
      {"disabled channel is ignored",
       1000,
       {channel("gw", K::kZentra, false)},
       {{"gw", {milliseconds(200)}}},
       milliseconds(1000)},
  };
  // One instant serves both to build the due times and to ask for the sleep, so the expected
  // values are exact however long the loop takes.
  const SteadyTime now = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    model::CollectConfig config;
    config.poll_interval_ms = c.poll_ms;
    config.channels = c.channels;
    ChannelRunStatsMap stats;
    for (const auto& [id, offsets] : c.due) {
      // Indexing creates the record even when there are no offsets, which is what sets "record
      // without planned tags" apart from "no statistics record yet".
      auto& record = stats[id];
      int i = 0;
      // Numbered names keep the instants of one channel apart; under a single key the later offset
      // would overwrite the earlier one.
      for (const auto offset : offsets) record.next_due["t" + std::to_string(i++)] = now + offset;
    }
    EXPECT_EQ(sleep_time(config, stats, now), c.expected) << c.name;
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Runs `body` on a strand, as the loop runs.
template <typename F>
void on_strand(F body) {
  core::AsyncRuntime rt(2, 1);
  auto strand = asio::make_strand(rt.executor());
  // The closure is a temporary that its coroutine refers to. It lives until the end of this full
  // expression, and block_on returns only once the coroutine has finished, so the captures by
  // reference stay valid throughout.
  rt.block_on([&]() -> asio::awaitable<void> {
    auto task = body(strand);
    // Spawning on the strand makes the body run there, while the outer coroutine waits for it to
    // end. An exception from the body comes back through use_awaitable.
    co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
  }());
}

TEST(WakeSignal, RaisesBeforeTheWaitCoalesceIntoOneWake) {
  on_strand([](auto strand) -> asio::awaitable<void> {
    WakeSignal wake;
    wake.raise();  // nobody subscribed: lost
    wake.subscribe(strand);
    const bool quiet = co_await wake.wait(milliseconds(20));
    EXPECT_FALSE(quiet);
    wake.raise();
    wake.raise();
    // The two raises above leave one pending wake: this wait takes it and the next one times out.
    // The 30 seconds are spent only if the wake is missing, while waits that should time out get
    // just 20 ms.
    const bool first = co_await wake.wait(std::chrono::seconds(30));
    const bool second = co_await wake.wait(milliseconds(20));
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
  });
}

TEST(WakeSignal, RaiseFromAnotherThreadEndsASleepingWait) {
  on_strand([](auto strand) -> asio::awaitable<void> {
    WakeSignal wake;
    wake.subscribe(strand);
    std::thread raiser([&] {
      // The delay gives the wait below time to go to sleep first, so that the raise has to end a
      // running wait and not one that finds a wake already pending.
      std::this_thread::sleep_for(milliseconds(50));
      wake.raise();
    });
    const bool woken = co_await wake.wait(std::chrono::seconds(60));
    // Joined before the coroutine ends, because the thread uses wake by reference and destroying a
    // joinable std::thread terminates the program.
    raiser.join();
    EXPECT_TRUE(woken);
  });
}

// Keeps the tick of every frame it is sent and drops the rest. With the loop running, frames
// arrive on another thread than the one on which the test reads them, hence the mutex and the copy
// returned by ticks().
class CountingSender final : public FrameSender {
 public:
  void send(ScreenSnapshot frame) override {
    std::lock_guard lock(mutex_);
    ticks_.push_back(frame.tick);
  }
  std::vector<std::uint64_t> ticks() const {
    std::lock_guard lock(mutex_);
    return ticks_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint64_t> ticks_;
};

TEST(CollectPass, FailedListingProducesNoFrameAndWarns) {
  testing::TempDataDir dir;
  auto project = std::make_shared<testing::FakeProject>();
  project->screens.push_back(testing::one_point({.id = "p1", .value = model::PointValue(1.0)}));
  project->listing_error = "磁盘故障";
  auto rt = std::make_shared<Runtime>(dir.path(), project);
  auto sender = std::make_shared<CountingSender>();
  set_frame_sender(*rt, "s1", sender);
  core::log::ScopedCapture capture;
  core::AsyncRuntime async(1, 1);
  async.block_on(collect_now(rt));
  EXPECT_TRUE(sender->ticks().empty());
  EXPECT_TRUE(capture.contains(core::log::Level::kWarn, kRuntimeLog, "采集轮询读取画面列表失败：磁盘故障"));

  project->edit([](auto& p) { p.listing_error.reset(); });
  async.block_on(collect_now(rt));
  // The first good pass publishes tick 1, so the failed one used up no number.
  EXPECT_EQ(sender->ticks(), std::vector<std::uint64_t>{1});
}

// Two passes can run at once (the loop's and one a writer asks for after its
// change). One over the snapshot before the change that comes to its frames
// last must not replace those of the pass over the change: a unit's status
// would go back until the next pass.
TEST(CollectPass, ACycleOverAnOlderSnapshotLeavesTheNewerFramesAsTheyAre) {
  testing::TempDataDir dir;
  auto project = std::make_shared<testing::FakeProject>();
  project->screens.push_back(testing::one_point({.id = "p1", .value = model::PointValue(1.0)}, "run"));
  auto rt = std::make_shared<Runtime>(dir.path(), project);
  auto sender = std::make_shared<CountingSender>();
  set_frame_sender(*rt, "s1", sender);
  core::AsyncRuntime async(1, 1);
  // Usable only once a pass has stored a frame for s1, since the pointer to the latest frame is
  // followed unchecked.
  const auto status = [&] { return rt->live.latest_frame("s1")->units.begin()->second.status; };

  // Taken before the edit, so it still holds the status "run"; it is fed to a cycle after the
  // newer frame is out.
  const auto before = project->snapshot();
  project->edit([](testing::FakeProject& p) { p.screens[0].units[0].status = "stop"; });
  async.block_on(collect_now(rt));
  ASSERT_EQ(status(), "stop");

  // Called directly with the old snapshot to get the late finish without a race between two
  // passes. The cycle has to return no value and leave frame, tick and sender alone.
  const auto late = async.block_on(collect_cycle(rt, before, *before->screens, false));
  EXPECT_FALSE(late.has_value());
  EXPECT_EQ(status(), "stop");
  EXPECT_EQ(rt->live.latest_frame("s1")->tick, 1u);
  EXPECT_EQ(sender->ticks(), std::vector<std::uint64_t>{1}) << "nothing published";

  // The passes after it build as before; so does one over a snapshot taken
  // before them that no newer cycle has overtaken.
  const auto taken = project->snapshot();
  const auto in_time = async.block_on(collect_cycle(rt, taken, *taken->screens, false));
  ASSERT_TRUE(in_time.has_value());
  EXPECT_EQ(in_time->at(0).tick, 2u);
  async.block_on(collect_now(rt));
  EXPECT_EQ(status(), "stop");
  // Tick 1 is from the pass over the edit, 2 from the cycle over the snapshot taken in time and 3
  // from the last pass. The overtaken cycle left no gap in the numbers.
  EXPECT_EQ(sender->ticks(), (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(CollectLoop, AbortedLoopStopsPublishing) {
  testing::TempDataDir dir;
  auto project = std::make_shared<testing::FakeProject>();
  project->screens.push_back(testing::one_point({.id = "p1", .value = model::PointValue(1.0)}));
  auto rt = std::make_shared<Runtime>(dir.path(), project);
  {
    rt->config.update([&](model::CollectConfig& cfg) { cfg.poll_interval_ms = 100; });
  }
  auto sender = std::make_shared<CountingSender>();
  set_frame_sender(*rt, "s1", sender);
  core::AsyncRuntime async(2, 1);
  auto handle = spawn_collect_loop(rt, async.executor());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The deadline only bounds a failing run; normally three passes at intervals of 100 ms end the
  // wait long before it.
  while (sender->ticks().size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_GE(sender->ticks().size(), 3u);
  handle.abort();
  // A pass already under way at the abort may still publish. The first sleep lets it finish before
  // the count is taken, and the second spans about four intervals in which a live loop would have
  // added frames.
  std::this_thread::sleep_for(milliseconds(300));
  const auto after_abort = sender->ticks().size();
  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_EQ(sender->ticks().size(), after_abort);
  const auto ticks = sender->ticks();
  // Ticks run 1, 2, 3 and so on without a gap or a repeat, which also shows that frames reached
  // the sender in order.
  for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(ticks[i], i + 1);
}

// Over the file store, passes over an unchanged project open no project
// file; a hand edit of tags.json is seen by the next pass.
TEST(CollectLoopOverStore, IdlePassesOpenNoFileAndSeeAHandEdit) {
  testing::TempDataDir dir;
  const project::ProjectStore store(dir.path());
  constexpr int kScreens = 160;
  for (int i = 0; i < kScreens; ++i) {
    // No tag K exists yet, so the point's source is "sim" until the edit further down defines K as
    // a calculated tag.
    model::Screen screen = testing::one_point({.id = "p1", .tag = "K"});
    screen.id = fmt::format("s{:03}", i);
    ASSERT_TRUE(project::save_screen(store, screen).has_value());
  }
  model::TagDef io;
  io.name = "T";
  ASSERT_TRUE(project::save_tags(store, {io}).has_value());
  // Files changed this recently are read again at the next check.
  std::this_thread::sleep_for(milliseconds(250));

  core::AsyncRuntime async(1, 1);
  auto rt = std::make_shared<Runtime>(dir.path(), project::store_source(store), RuntimeClock{}, async.blocking());
  async.block_on(collect_now(rt));
  const auto point = [&] { return rt->live.latest_frame("s159")->points.at("p1"); };
  EXPECT_EQ(point().source, "sim");
  // The first pass stores the generated defaults of the missing files, which
  // the next check reads once more.
  std::this_thread::sleep_for(milliseconds(250));
  // Takes in that one more read before the counter is noted, so that the passes measured below
  // start from a settled state.
  async.block_on(bucket_pass(rt));

  const std::uint64_t before = project::files_read();
  // A pass that opened the screen files would show clearly: 20 passes over 160 screens would add
  // at least 3200 reads to the counter.
  for (int pass = 0; pass < 20; ++pass) async.block_on(bucket_pass(rt));
  EXPECT_EQ(project::files_read() - before, 0u);

  model::TagDef calc;
  calc.name = "K";
  calc.kind = model::TagKind::kCalc;
  calc.expression = "20 + 22";
  // Written straight to the file, not through save_tags, so the store can learn of the change only
  // by looking at the file. The text holds T as well as K, because it replaces the whole tag list.
  ASSERT_TRUE(
      core::write_atomic(store.file(project::kTagsFile), project::tags_file_text({io, calc}), true).has_value());
  async.block_on(bucket_pass(rt));
  EXPECT_EQ(point().source, "calc");
  EXPECT_EQ(point().value, model::PointValue(42.0));
}

// A scheduled pass reads only what is due, unless the project changed since
// the pass before: then it reads what a full pass reads, so that a writer
// waiting for a pass over its change sees the change collected.
TEST(CollectLoop, ABucketPassOverANewSnapshotReadsTheScreensTags) {
  auto fake = std::make_shared<testing::FakeProject>();
  auto host = std::make_shared<testing::FakePluginHost>();
  host->add_driver("modbus", "modbus-tcp");
  host->script("read", testing::text_result(R"({"samples": {"FLOW": {"value": 1, "quality": "ok"}}})"));
  model::ChannelConfig plc = channel("plc", model::ChannelKind::kPluginDriver);
  plc.plugin_id = "modbus";
  plc.protocol = "modbus-tcp";
  model::TagDef flow;
  flow.name = "FLOW";
  flow.channel_id = "plc";
  flow.address = "40001";
  fake->tags = {flow};
  fake->screens = {testing::one_point({.id = "p1", .tag = std::string("FLOW")})};
  fake->collect.channels = {plc};
  // The test sets the generation itself, so it decides which passes see the project as changed.
  fake->fixed_generation = 1;
  core::AsyncRuntime async(1, 1);
  testing::TempDataDir dir;
  auto rt = std::make_shared<Runtime>(dir.path(), fake, RuntimeClock{}, core::BlockingPool{}, host);
  rt->config.update([&](model::CollectConfig& c) { c.channels = {plc}; });
  async.block_on(collect_now(rt));
  ASSERT_EQ(host->calls.size(), 1u) << "a full pass reads the screen's tag";
  // Gives the number of driver calls made by one scheduled pass after the generation is set.
  // Setting the number it already has stands for an unchanged project: from 1, the sequence 1, 2,
  // 2 gives 0, 1 and 0 calls.
  const auto reads_after_pass_over = [&](std::uint64_t generation) {
    const std::size_t before = host->calls.size();
    fake->edit([&](testing::FakeProject& p) { p.fixed_generation = generation; });
    async.block_on(bucket_pass(rt));
    return host->calls.size() - before;
  };
  EXPECT_EQ(reads_after_pass_over(1), 0u) << "an unwatched screen's tag is not due in a scheduled pass";
  EXPECT_EQ(reads_after_pass_over(2), 1u) << "the pass over a new generation reads it";
  EXPECT_EQ(reads_after_pass_over(2), 0u) << "the next pass over the same generation is scheduled again";
}

// The names the driver was last asked to read.
std::set<std::string> last_read_names(const testing::FakePluginHost& host) {
  std::set<std::string> names;
  if (host.calls.empty()) return names;
  const core::json::Value* tags = host.calls.back().arguments.find("tags");
  if (tags == nullptr || tags->kind() != core::json::Kind::kArray) return names;
  for (const core::json::Value& t : tags->as_array()) names.insert(t.find("name")->as_string());
  return names;
}

// The policies that decide what a pass reads are kept from one pass to the
// next; a change of the project or of the configuration in between is seen
// by the next pass all the same.
TEST(CollectLoop, APassReadsWhatTheProjectChangedSinceThePassBefore) {
  using Edit = std::function<void(testing::FakeProject&, Runtime&)>;
  struct Case {
    const char* name;
    // Gets the project and the runtime, because the override case changes the configuration and
    // not the project.
    Edit edit;
    std::set<std::string> read;
  };
  const auto io_tag = [](std::string name, model::CollectMode mode) {
    model::TagDef t;
    t.name = std::move(name);
    t.channel_id = "plc";
    t.address = "40001";
    t.collect_mode = mode;
    return t;
  };
  // In every case tags[0] is FLOW and tags[1] is IDLE. FLOW is read because a screen point is
  // bound to it, while nothing asks for IDLE at first. The edits each give one reason to read a
  // further tag: its mode, a screen point, an alarm rule or the channel's override.
  const Case cases[] = {
      {"nothing changed", [](testing::FakeProject&, Runtime&) {}, {"FLOW"}},
      {"a tag added that is always read",
       [&](testing::FakeProject& p, Runtime&) { p.tags.push_back(io_tag("NEW", model::CollectMode::kProactive)); },
       {"FLOW", "NEW"}},
      {"a tag's collect mode changed",
       [](testing::FakeProject& p, Runtime&) { p.tags[1].collect_mode = model::CollectMode::kProactive; },
       {"FLOW", "IDLE"}},
      {"a screen point bound to the idle tag",
       [](testing::FakeProject& p, Runtime&) {
         p.screens = {testing::make_screen("s1", {testing::make_unit("u1", "run",
                                                                     {{.id = "p1", .tag = std::string("FLOW")},
                                                                      {.id = "p2", .tag = std::string("IDLE")}})})};
       },
       {"FLOW", "IDLE"}},
      {"an alarm rule on the idle tag",
       [](testing::FakeProject& p, Runtime&) {
         model::AlarmRule rule;
         rule.id = "a1";
         rule.tag = "IDLE";
         p.alarm_rules = {rule};
       },
       {"FLOW", "IDLE"}},
      {"the channel forced to read every tag",
       [](testing::FakeProject&, Runtime& rt) {
         rt.config.update(
             [](model::CollectConfig& c) { c.channels[0].collect_mode_override = model::CollectMode::kProactive; });
       },
       {"FLOW", "IDLE"}},
  };
  for (const Case& c : cases) {
    auto fake = std::make_shared<testing::FakeProject>();
    auto host = std::make_shared<testing::FakePluginHost>();
    host->add_driver("modbus", "modbus-tcp");
    // The samples may stay empty, as the test looks at what the driver is asked for and not at
    // what it answers.
    host->script("read", testing::text_result(R"({"samples": {}})"));
    model::ChannelConfig plc = channel("plc", model::ChannelKind::kPluginDriver);
    plc.plugin_id = "modbus";
    plc.protocol = "modbus-tcp";
    fake->tags = {io_tag("FLOW", model::CollectMode::kAuto), io_tag("IDLE", model::CollectMode::kAuto)};
    fake->screens = {testing::one_point({.id = "p1", .tag = std::string("FLOW")})};
    fake->collect.channels = {plc};
    core::AsyncRuntime async(1, 1);
    testing::TempDataDir dir;
    auto rt = std::make_shared<Runtime>(dir.path(), fake, RuntimeClock{}, core::BlockingPool{}, host);
    rt->config.update([&](model::CollectConfig& cfg) { cfg.channels = {plc}; });
    // The second pass can already use what the first one kept, so the edit is made against
    // policies that are in use and not on a fresh start.
    for (int pass = 0; pass < 2; ++pass) async.block_on(collect_now(rt));
    // Pins the starting point: if IDLE were read before the edit, most cases below would pass
    // without showing anything.
    ASSERT_EQ(last_read_names(*host), (std::set<std::string>{"FLOW"})) << c.name << ": before the change";
    fake->edit([&](testing::FakeProject& p) { c.edit(p, *rt); });
    async.block_on(collect_now(rt));
    EXPECT_EQ(last_read_names(*host), c.read) << c.name;
  }
}

// What the drivers were asked to read in the calls from `from` on: one
// "host name address type" per tag of each call, the host taken from the
// channel's parameters.
std::multiset<std::string> reads_since(const testing::FakePluginHost& host, std::size_t from) {
  std::multiset<std::string> out;
  for (std::size_t i = from; i < host.calls.size(); ++i) {
    const core::json::Value& args = host.calls[i].arguments;
    const std::string channel_host = args.find("params")->find("host")->as_string();
    for (const core::json::Value& t : args.find("tags")->as_array()) {
      out.insert(fmt::format("{} {} {} {}", channel_host, t.find("name")->as_string(), t.find("address")->as_string(),
                             t.find("data_type")->as_string()));
    }
  }
  return out;
}

// What a pass works out of the tags and channels alone is kept from one
// pass to the next: an edit of a tag or a channel in between, or a tag
// that a pass wants now, reaches the next read all the same.
TEST(CollectLoop, AnEditOfTheTagsOrChannelsReachesTheNextRead) {
  struct Case {
    const char* name;
    std::function<void(testing::FakeProject&)> project;  // none: the project stays
    std::function<void(Runtime&)> runtime;
    std::multiset<std::string> read;
    bool scheduled = false;  // the last pass reads what is due only
  };
  // Tags are proactive unless told otherwise, so full passes read them without any screen or alarm
  // rule that refers to them.
  const auto io_tag = [](std::string name, std::string channel_id, std::string address,
                         model::CollectMode mode = model::CollectMode::kProactive) {
    model::TagDef t;
    t.name = std::move(name);
    t.channel_id = std::move(channel_id);
    t.address = std::move(address);
    t.collect_mode = mode;
    t.poll_interval_ms = 60000;  // not due again within the test
    return t;
  };
  const auto edit_channel = [](std::size_t i, std::function<void(model::ChannelConfig&)> change) {
    // The index and the change are captured by value, since the returned function is stored in a
    // case and runs long after edit_channel has returned.
    return [i, change](Runtime& rt) { rt.config.update([&](model::CollectConfig& c) { change(c.channels[i]); }); };
  };
  // Channel plc has host "a" and index 0, plc2 has host "b" and index 1. Unchanged, FLOW is read
  // through a and TEMP through b, so moving TEMP to plc turns "b TEMP 40002 float" into "a TEMP
  // 40002 float". In the last case the pass is a scheduled one: FLOW and TEMP, just read and on a
  // 60 second interval, are not due, which leaves IDLE alone.
  const Case cases[] = {
      {"nothing changed", {}, {}, {"a FLOW 40001 float", "b TEMP 40002 float"}},
      {"a tag moved to the other channel",
       [](testing::FakeProject& p) { p.tags[1].channel_id = "plc"; },
       {},
       {"a FLOW 40001 float", "a TEMP 40002 float"}},
      {"an address changed",
       [](testing::FakeProject& p) { p.tags[0].address = "40009"; },
       {},
       {"a FLOW 40009 float", "b TEMP 40002 float"}},
      {"a data type changed",
       [](testing::FakeProject& p) { p.tags[0].data_type = model::TagDataType::kInt; },
       {},
       {"a FLOW 40001 int", "b TEMP 40002 float"}},
      {"a tag removed", [](testing::FakeProject& p) { p.tags.erase(p.tags.begin() + 1); }, {}, {"a FLOW 40001 float"}},
      {"a tag added",
       [&](testing::FakeProject& p) { p.tags.push_back(io_tag("LEVEL", "plc2", "40004")); },
       {},
       {"a FLOW 40001 float", "b LEVEL 40004 float", "b TEMP 40002 float"}},
      {"a channel disabled",
       {},
       edit_channel(1, [](model::ChannelConfig& c) { c.enabled = false; }),
       {"a FLOW 40001 float"}},
      {"a channel's parameters changed",
       {},
       edit_channel(1, [](model::ChannelConfig& c) { c.params.as_object().insert_or_assign("host", "c"); }),
       {"a FLOW 40001 float", "c TEMP 40002 float"}},
      {"a tag wanted while the tag list is viewed",
       {},
       [](Runtime& rt) { mark_tag_list_interest(rt); },
       {"b IDLE 40003 float"},
       true},
  };
  for (const Case& c : cases) {
    auto fake = std::make_shared<testing::FakeProject>();
    auto host = std::make_shared<testing::FakePluginHost>();
    host->add_driver("modbus", "modbus-tcp");
    host->script("read", testing::text_result(R"({"samples": {}})"));
    std::vector<model::ChannelConfig> channels;
    for (const char* id : {"plc", "plc2"}) {
      model::ChannelConfig plc = channel(id, model::ChannelKind::kPluginDriver);
      plc.plugin_id = "modbus";
      plc.protocol = "modbus-tcp";
      core::json::Object params;
      // The list is still empty for the first channel only, so plc gets "a" and plc2 gets "b".
      params.insert_or_assign("host", core::json::Value(channels.empty() ? "a" : "b"));
      plc.params = core::json::Value(std::move(params));
      channels.push_back(plc);
    }
    fake->same_until_edited = true;
    // The cases edit tags by position, FLOW at 0 and TEMP at 1, so the order has to stay. IDLE is
    // reactive and missing from the reads of a full pass until something shows interest in it.
    fake->tags = {io_tag("FLOW", "plc", "40001"), io_tag("TEMP", "plc2", "40002"),
                  io_tag("IDLE", "plc2", "40003", model::CollectMode::kReactive)};
    fake->collect.channels = channels;
    core::AsyncRuntime async(1, 1);
    testing::TempDataDir dir;
    auto rt = std::make_shared<Runtime>(dir.path(), fake, RuntimeClock{}, core::BlockingPool{}, host);
    rt->config.update([&](model::CollectConfig& cfg) { cfg.channels = channels; });
    for (int pass = 0; pass < 2; ++pass) async.block_on(collect_now(rt));
    // Noted after the two warm-up passes, so that only the calls of the last pass are compared.
    const std::size_t before = host->calls.size();
    // An empty function tests false and is skipped; calling it would throw std::bad_function_call.
    if (c.project) fake->edit([&](testing::FakeProject& p) { c.project(p); });
    if (c.runtime) c.runtime(*rt);
    async.block_on(c.scheduled ? bucket_pass(rt) : collect_now(rt));
    EXPECT_EQ(reads_since(*host, before), c.read) << c.name;
  }
}

// The project as a source gives it, with the thread of every take.
class ThreadRecordingSource final : public project::ProjectSource {
 public:
  explicit ThreadRecordingSource(std::shared_ptr<const project::ProjectSource> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<const project::ProjectSnapshot> snapshot() const override {
    {
      // The inner scope releases the mutex before the inner source is asked, so the lock covers
      // the list of threads and not the time the take needs.
      std::lock_guard lock(mutex_);
      threads_.push_back(std::this_thread::get_id());
    }
    return inner_->snapshot();
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::shared_ptr<const project::ProjectSource> inner_;
  // Mutable, like the list below, because snapshot() is const and still has to record its caller.
  mutable std::mutex mutex_;
  mutable std::vector<std::thread::id> threads_;  // guarded by mutex_
};

TEST(CollectLoop, TakesTheProjectOncePerPassOffTheIoThread) {
  auto fake = std::make_shared<testing::FakeProject>();
  auto calc = model::TagDef{};
  calc.name = "K";
  calc.kind = model::TagKind::kCalc;
  calc.expression = "1 + 1";
  fake->tags = {calc};
  fake->screens = {testing::one_point({.id = "p1", .tag = "K"})};
  auto source = std::make_shared<ThreadRecordingSource>(fake);
  core::AsyncRuntime async(1, 1);
  // Run as a coroutine on the same runtime as the passes, it reports the thread on which their own
  // code runs; the takes have to show a different one.
  const auto thread_of_io = []() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); };
  const std::thread::id io_thread = async.block_on(thread_of_io());
  testing::TempDataDir dir;
  // The blocking pool handed over here is where the runtime can take the project away from that
  // thread.
  auto rt = std::make_shared<Runtime>(dir.path(), source, RuntimeClock{}, async.blocking());
  async.block_on(collect_now(rt));
  async.block_on(bucket_pass(rt));
  const auto threads = source->threads();
  // One full and one scheduled pass make two takes; a third would mean that a pass had asked for
  // the project twice and might mix two states of it.
  EXPECT_EQ(threads.size(), 2u);
  for (const std::thread::id id : threads) EXPECT_NE(id, io_thread);
}

// The project of a fake, except that the takes numbered in `failing` throw,
// as a fault in a pass would.
class ThrowingSource final : public project::ProjectSource {
 public:
  ThrowingSource(std::shared_ptr<const project::ProjectSource> inner, std::set<int> failing)
      : inner_(std::move(inner)), failing_(std::move(failing)) {}
  std::shared_ptr<const project::ProjectSnapshot> snapshot() const override {
    // Incremented before the lookup, so takes count from 1: with {2, 3} the first take succeeds,
    // the next two throw and the fourth succeeds again. The counter is atomic because takes may
    // come from different threads.
    if (failing_.contains(++takes_)) throw std::runtime_error("坏掉的一拍");
    return inner_->snapshot();
  }

 private:
  std::shared_ptr<const project::ProjectSource> inner_;  // constant after construction
  const std::set<int> failing_;
  mutable std::atomic<int> takes_{0};
};

// A pass that throws ends the loop's task with an error line; the loop then
// starts again and frames keep coming.
TEST(CollectLoop, PassThatThrowsIsLoggedAndTheLoopStartsAgain) {
  struct Case {
    const char* name;
    std::set<int> failing;
  };
  const Case cases[] = {
      {"the first full pass", {1}},
      {"a bucket pass", {3}},
      {"two passes in a row", {2, 3}},
  };
  for (const Case& c : cases) {
    // Declared first and so destroyed last, which keeps the capture in place for as long as the
    // loop and its runtime exist.
    core::log::ScopedCapture log;
    testing::TempDataDir dir;
    auto fake = std::make_shared<testing::FakeProject>();
    fake->screens.push_back(testing::one_point({.id = "p1", .value = model::PointValue(1.0)}));
    auto rt = std::make_shared<Runtime>(dir.path(), std::make_shared<ThrowingSource>(fake, c.failing));
    rt->config.update([](model::CollectConfig& cfg) { cfg.poll_interval_ms = 100; });
    auto sender = std::make_shared<CountingSender>();
    set_frame_sender(*rt, "s1", sender);
    core::AsyncRuntime async(2, 1);
    auto handle = spawn_collect_loop(rt, async.executor());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Four frames are enough to have all the planned failures behind. With one take per pass, {1}
    // gives frames from takes 2 to 5, {3} from 1, 2, 4 and 5, and {2, 3} from 1, 4, 5 and 6.
    while (sender->ticks().size() < 4 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    handle.abort();
    EXPECT_GE(sender->ticks().size(), 4u) << c.name << ": the loop went on";
    std::size_t lines = 0;
    for (const auto& e : log.events()) {
      // Level, target and full text must match, the text ending in what the source threw, so other
      // log lines do not disturb the count.
      if (e.level == core::log::Level::kError && e.target == kRuntimeLog &&
          e.message == "采集循环异常结束：坏掉的一拍") {
        ++lines;
      }
    }
    EXPECT_EQ(lines, c.failing.size()) << c.name << ": one error line per failed pass";
  }
}

}  // namespace
}  // namespace vexa::collect::runtime
