#include "vexa-collect/src/frame_broadcast.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "vexa-core/src/async_runtime.hpp"

namespace vexa::collect {
namespace {

ScreenSnapshot frame(std::uint64_t tick) {
  ScreenSnapshot f;
  f.tick = tick;
  f.timestamp = "2026-01-01 08:00:00";
  return f;
}

struct Fixture {
  core::AsyncRuntime async{2, 1};
  FrameBroadcaster broadcaster;

  std::shared_ptr<FrameReceiver> subscribe() { return broadcaster.subscribe(async.executor()); }
  // The tick of the next frame, 0 when the receiver answered closed.
  std::uint64_t next_tick(FrameReceiver& receiver) {
    const auto published = async.block_on(receiver.next());
    return published ? published->frame().tick : 0;
  }
};

TEST(FrameBroadcast, AReceiverThatFellBehindGetsOnlyTheNewestFrame) {
  Fixture f;
  f.broadcaster.send(frame(1));  // before the subscription: never seen
  auto slow = f.subscribe();
  auto quick = f.subscribe();
  f.broadcaster.send(frame(2));
  EXPECT_EQ(f.next_tick(*quick), 2u);
  for (std::uint64_t tick = 3; tick <= 40; ++tick) f.broadcaster.send(frame(tick));
  EXPECT_EQ(f.next_tick(*slow), 40u) << "frames 2 to 39 are skipped without notice";
  EXPECT_EQ(f.next_tick(*quick), 40u);
}

TEST(FrameBroadcast, ReceiversShareOneCopyAndItsText) {
  Fixture f;
  auto a = f.subscribe();
  auto b = f.subscribe();
  f.broadcaster.send(frame(7));
  const auto from_a = f.async.block_on(a->next());
  const auto from_b = f.async.block_on(b->next());
  ASSERT_TRUE(from_a && from_b);
  EXPECT_EQ(from_a.get(), from_b.get());
  EXPECT_EQ(from_a->text(), frame(7).write_json_text());
}

TEST(FrameBroadcast, ACopySendReachesTheReceiversHeldAtThatMoment) {
  Fixture f;
  const ScreenSnapshot early = frame(1);
  f.broadcaster.send_copy(early);  // no receiver yet: never seen
  auto a = f.subscribe();
  auto b = f.subscribe();
  ScreenSnapshot kept = frame(2);
  kept.points["p1"].label = "出口流量";
  f.broadcaster.send_copy(kept);
  const auto from_a = f.async.block_on(a->next());
  const auto from_b = f.async.block_on(b->next());
  ASSERT_TRUE(from_a && from_b);
  EXPECT_EQ(from_a.get(), from_b.get()) << "one copy for all receivers";
  EXPECT_EQ(from_a->frame(), kept);
  EXPECT_EQ(kept.points.at("p1").label, "出口流量") << "the caller's frame stays whole";
}

TEST(FrameBroadcast, AWaitingReceiverWakesOnASendFromAnotherThread) {
  Fixture f;
  auto receiver = f.subscribe();
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    f.broadcaster.send(frame(3));
  });
  EXPECT_EQ(f.next_tick(*receiver), 3u);
  sender.join();
}

TEST(FrameBroadcast, DroppedReceiversLeaveAndCloseEndsTheRest) {
  Fixture f;
  auto kept = f.subscribe();
  f.subscribe();  // dropped at once by its holder
  EXPECT_EQ(f.broadcaster.receiver_count(), 1u);
  f.broadcaster.send(frame(1));
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    f.broadcaster.close();
  });
  EXPECT_EQ(f.next_tick(*kept), 1u);
  EXPECT_EQ(f.next_tick(*kept), 0u) << "a waiting receiver ends when the broadcaster closes";
  closer.join();

  f.broadcaster.send(frame(2));
  EXPECT_EQ(f.next_tick(*kept), 0u);
  auto late = f.subscribe();
  EXPECT_EQ(f.next_tick(*late), 0u) << "a subscription after the close is closed already";
}

TEST(FrameBroadcast, ClosingDropsAPendingFrame) {
  Fixture f;
  auto receiver = f.subscribe();
  f.broadcaster.send(frame(1));
  f.broadcaster.close();
  EXPECT_EQ(f.next_tick(*receiver), 0u);
}

}  // namespace
}  // namespace vexa::collect
