/*
 * Checks how the watchers of one screen are counted, logged and fed with frames. Each test takes
 * guards from watch_screen through the Fixture, then reads the effects from three places: the
 * watcher count in rt->frames, the captured debug log and the wake signal. A guard gives its count
 * back through release_screen_watcher or its destructor. Frames reach a guard's receiver from
 * publish_screen_frame through the sender that the watchers share.
 */
#include "vexa-collect/src/screen_watch.hpp"

#include <gtest/gtest.h>

#include "vexa-collect/tests/fake_project.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/log.hpp"

namespace vexa::collect::runtime {
namespace {

// logged() compares whole messages, so both texts must equal the logged ones byte for byte.
constexpr std::string_view kFirst = "画面 s1 进入活跃态，立刻唤醒按页采集";
constexpr std::string_view kLast = "画面 s1 所有订阅已断开，毫秒级释放按页采集";

class OtherSender final : public FrameSender {
 public:
  void send(ScreenSnapshot) override {}
};

// The order of the members matters: rt is built from dir, and members go away in reverse order, so
// the directory and the executor outlast the runtime.
struct Fixture {
  testing::TempDataDir dir;
  core::AsyncRuntime async{1, 1};
  std::shared_ptr<Runtime> rt = std::make_shared<Runtime>(dir.path(), std::make_shared<testing::FakeProject>());
  core::log::ScopedCapture capture;

  Fixture() { rt->wake.subscribe(async.executor()); }
  ~Fixture() { rt->wake.unsubscribe(); }

  ScreenWatchGuard watch() { return watch_screen(rt, "s1", async.executor()); }
  // Whether the loop was woken since the last look.
  bool woken() { return async.block_on(rt->wake.wait(std::chrono::milliseconds(0))); }
  // Counts over the whole life of the capture and never resets, so a second identical event shows
  // as 2. Level and target must match as well as the text.
  std::size_t logged(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& e : capture.events()) {
      if (e.level == core::log::Level::kDebug && e.target == kRuntimeLog && e.message == text) ++n;
    }
    return n;
  }
  std::optional<std::uint64_t> count() const {
    const std::uint64_t n = rt->frames.watchers("s1");
    if (n == 0) return std::nullopt;
    return n;
  }
};

TEST(ScreenWatch, OnlyTheFirstAndTheLastWatcherLogAndWakeTheLoop) {
  Fixture f;
  auto first = f.watch();
  EXPECT_EQ(f.count(), 1u);
  EXPECT_EQ(f.logged(kFirst), 1u);
  EXPECT_TRUE(f.woken());
  EXPECT_EQ(watched_screen_ids(*f.rt), std::set<std::string>{"s1"});

  auto second = f.watch();
  EXPECT_EQ(f.count(), 2u);
  EXPECT_EQ(f.logged(kFirst), 1u);
  // The look at line start already took the first wake, so a true here could come only from the
  // second watcher.
  EXPECT_FALSE(f.woken());

  release_screen_watcher(first);
  EXPECT_EQ(f.count(), 1u);
  EXPECT_EQ(f.logged(kLast), 0u);
  EXPECT_FALSE(f.woken());
  release_screen_watcher(first);  // once only
  EXPECT_EQ(f.count(), 1u);

  { ScreenWatchGuard gone = std::move(second); }  // the destructor releases
  EXPECT_EQ(f.count(), std::nullopt) << "no entry is left at zero";
  EXPECT_EQ(f.logged(kLast), 1u);
  EXPECT_TRUE(f.woken());
  EXPECT_TRUE(watched_screen_ids(*f.rt).empty());
}

TEST(ScreenWatch, WatchersShareTheScreensBroadcasterWhichOutlivesThem) {
  Fixture f;
  set_frame_sender(*f.rt, "s1", std::make_shared<OtherSender>());  // a sender of another kind is replaced
  auto a = f.watch();
  auto b = f.watch();
  // Keeps a reference of the test's own, so receiver_count() can still be read after both guards
  // are released.
  const std::shared_ptr<FrameSender> sender = f.rt->frames.sender("s1");
  auto broadcaster = std::dynamic_pointer_cast<FrameBroadcaster>(sender);
  ASSERT_NE(broadcaster, nullptr);
  EXPECT_EQ(broadcaster->receiver_count(), 2u);

  ScreenSnapshot frame;
  frame.tick = 4;
  publish_screen_frame(*f.rt, "s1", frame);
  EXPECT_EQ(f.async.block_on(a.receiver()->next())->frame().tick, 4u);
  EXPECT_EQ(f.async.block_on(b.receiver()->next())->frame().tick, 4u);

  release_screen_watcher(a);
  release_screen_watcher(b);
  EXPECT_EQ(broadcaster->receiver_count(), 0u);
  EXPECT_NE(f.rt->frames.sender("s1"), nullptr) << "the sender stays until the screen is forgotten";
}

TEST(ScreenWatch, ForgettingTheScreenEndsItsWatchers) {
  Fixture f;
  auto guard = f.watch();
  // Forgetting ends the stream, which the receiver sees as a null frame, but leaves the count
  // alone: it is still 1 until the guard is released.
  forget_screen(*f.rt, "s1");
  EXPECT_EQ(f.async.block_on(guard.receiver()->next()), nullptr);
  EXPECT_EQ(f.count(), 1u) << "the count falls with the watcher's own release";
  release_screen_watcher(guard);
  EXPECT_EQ(f.count(), std::nullopt);

  auto again = f.watch();  // a screen of the same id later gets a new broadcaster
  ScreenSnapshot frame;
  frame.tick = 1;
  publish_screen_frame(*f.rt, "s1", frame);
  EXPECT_EQ(f.async.block_on(again.receiver()->next())->frame().tick, 1u);
}

}  // namespace
}  // namespace vexa::collect::runtime
