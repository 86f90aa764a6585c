#pragma once

#include <chrono>
#include <memory>

#include "vexa-collect/src/runtime.hpp"

// The collection loop: one full pass at start, then a bucket pass each time
// the sleep runs out or the wake-up signal is raised.
namespace vexa::collect::runtime {

inline constexpr std::chrono::milliseconds kMinSleep{100};
inline constexpr std::chrono::milliseconds kMaxBaseInterval{60000};

// How long the loop sleeps: the earliest next-due instant of a tag on an
// enabled gateway or driver channel, clamped to 100 ms .. the base interval
// (poll_interval_ms clamped to 100..60000 ms); the base interval when no
// such channel or instant exists. Pure; the caller holds the stats lock.
std::chrono::milliseconds sleep_time(const model::CollectConfig& config, const ChannelRunStatsMap& stats,
                                     SteadyTime now);
// The same over the runtime's configuration and statistics.
std::chrono::milliseconds next_sleep(const Runtime& rt);

// A full pass: every wanted tag read now, every screen's frame built.
asio::awaitable<void> collect_now(std::shared_ptr<Runtime> rt);
// A pass that reads only what is due; over a project snapshot new to the
// runtime, a full pass.
asio::awaitable<void> bucket_pass(std::shared_ptr<Runtime> rt);

// The handle of a running loop; abort() stops it at its next suspension
// point without waiting. Thread-safe.
class CollectLoopHandle {
 public:
  CollectLoopHandle() = default;
  explicit CollectLoopHandle(std::shared_ptr<Runtime> rt, std::shared_ptr<std::atomic<bool>> stop)
      : rt_(std::move(rt)), stop_(std::move(stop)) {}
  void abort();

 private:
  std::shared_ptr<Runtime> rt_;
  std::shared_ptr<std::atomic<bool>> stop_;
};

// Subscribes the loop to the wake-up signal and spawns it on a strand of
// `executor`.
CollectLoopHandle spawn_collect_loop(std::shared_ptr<Runtime> rt, const asio::any_io_executor& executor);

}  // namespace vexa::collect::runtime
