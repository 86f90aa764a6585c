#include "vexa-server/src/net/event_queue.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"

namespace vexa::server::net {
namespace {

using namespace std::chrono_literals;

// Notes each frame; fails every write from `fail_from` on.
class RecordingStream final : public EventStream {
 public:
  asio::awaitable<bool> send(std::string event, std::string data, std::string id) override {
    EXPECT_TRUE(event.empty());
    EXPECT_TRUE(id.empty());
    co_return note(std::move(data));
  }
  asio::awaitable<bool> send_comment() override { co_return note(":"); }

  std::vector<std::string> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::size_t fail_from = SIZE_MAX;

 private:
  bool note(std::string frame) {
    std::lock_guard lock(mutex_);
    if (frames_.size() >= fail_from) return false;
    frames_.push_back(std::move(frame));
    return true;
  }
  mutable std::mutex mutex_;
  std::vector<std::string> frames_;
};

class EventQueueTest : public ::testing::Test {
 protected:
  std::shared_ptr<EventQueue> queue(std::size_t limit = 1 << 20) {
    return std::make_shared<EventQueue>(runtime_.executor(), limit);
  }
  void serve(const std::shared_ptr<EventQueue>& q, std::chrono::milliseconds keep_alive = 10s) {
    runtime_.block_on(serve_event_queue(stream_, q, keep_alive));
  }

  core::AsyncRuntime runtime_{2, 1};
  RecordingStream stream_;
};

TEST_F(EventQueueTest, QueuedEventsAreWrittenInOrderThenTheStreamEnds) {
  auto q = queue();
  EXPECT_TRUE(q->push("a"));
  EXPECT_TRUE(q->push("b"));
  q->close();
  EXPECT_FALSE(q->push("after the close"));
  serve(q);
  EXPECT_EQ(stream_.frames(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(EventQueueTest, KeepAliveWhileNothingComes) {
  auto q = queue();
  // The event comes only once two keep-alives went out, however slowly the
  // machine schedules the serving coroutine.
  std::thread producer([this, q] {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (stream_.frames().size() < 2 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(5ms);
    }
    q->push("late");
    q->close();
  });
  serve(q, 20ms);
  producer.join();
  const auto frames = stream_.frames();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames.back(), "late");
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) EXPECT_EQ(frames[i], ":");
}

TEST_F(EventQueueTest, OverflowEndsTheStreamAndDropsTheRest) {
  auto q = queue(10);
  EXPECT_TRUE(q->push("12345678"));
  EXPECT_FALSE(q->push("abc"));
  EXPECT_FALSE(q->push("x"));
  serve(q);
  EXPECT_TRUE(stream_.frames().empty());
}

TEST_F(EventQueueTest, ALoneEventPassesWhateverItsSize) {
  auto q = queue(4);
  EXPECT_TRUE(q->push("longer than the limit"));
  q->close();
  serve(q);
  EXPECT_EQ(stream_.frames(), std::vector<std::string>{"longer than the limit"});
}

TEST_F(EventQueueTest, PushesAreDroppedOnceTheReaderHasGone) {
  auto q = queue();
  stream_.fail_from = 1;
  q->push("taken");
  q->push("refused by the socket");
  serve(q);
  EXPECT_EQ(stream_.frames(), std::vector<std::string>{"taken"});
  EXPECT_FALSE(q->push("nobody reads"));
}

TEST_F(EventQueueTest, ProducersOnManyThreadsLoseNothing) {
  auto q = queue();
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([q, t] {
      for (int i = 0; i < 500; ++i) q->push(std::to_string(t) + ":" + std::to_string(i));
    });
  }
  std::thread closer([&] {
    for (auto& p : producers) p.join();
    q->close();
  });
  serve(q);
  closer.join();
  const auto frames = stream_.frames();
  ASSERT_EQ(frames.size(), 2000u);
  std::vector<int> next(4, 0);
  for (const std::string& f : frames) {
    const int t = f[0] - '0';
    EXPECT_EQ(f, std::to_string(t) + ":" + std::to_string(next[t]++));
  }
}

}  // namespace
}  // namespace vexa::server::net
