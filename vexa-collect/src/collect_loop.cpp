#include "vexa-collect/src/collect_loop.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vexa-collect/src/collect_cycle.hpp"
#include "vexa-collect/src/cycle_project.hpp"
#include "vexa-core/src/detached.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-project/src/project_source.hpp"

namespace vexa::collect::runtime {

namespace {

std::chrono::milliseconds base_interval(const model::CollectConfig& config) {
  const auto ms = std::clamp<std::uint64_t>(config.poll_interval_ms, kMinSleep.count(), kMaxBaseInterval.count());
  return std::chrono::milliseconds(ms);
}

bool polls_device(const model::ChannelConfig& channel) {
  return channel.enabled && channel.kind != model::ChannelKind::kSim;
}

// One pass over the project as it is now, which it takes in first; no cycle
// when its screens cannot be listed. Either way the pass has seen the
// snapshot's generation. A scheduled pass over a generation new to the
// runtime reads as a full pass: what a change of the project shows is read
// before the writer that waits for the pass gets its answer.
asio::awaitable<void> pass(std::shared_ptr<Runtime> rt, bool scheduled) {
  auto project = co_await take_project(rt);
  const bool fresh = take_in_snapshot(*rt, *project);
  const std::uint64_t generation = project->generation;
  if (const auto& listed = project->screen_list; !listed) {
    core::log::warn(kRuntimeLog, "采集轮询读取画面列表失败：{}", listed.error().message());
    rt->generations.passed(generation);
    co_return;
  }
  const auto screens = loop_screens(*project);
  for (const std::string& warning : screens->warnings) core::log::warn(kRuntimeLog, "{}", warning);
  co_await collect_cycle(rt, std::move(project), screens->screens, scheduled && !fresh);
  rt->generations.passed(generation);
}

constexpr std::string_view kLoopName = "采集循环";

// `restarted`: the loop ended by an exception and starts again; it waits
// the shortest sleep first, so that a pass that always throws cannot spin.
asio::awaitable<void> collect_loop(std::shared_ptr<Runtime> rt, std::shared_ptr<std::atomic<bool>> stop,
                                   bool restarted) {
  if (restarted) {
    asio::steady_timer pause(co_await asio::this_coro::executor, kMinSleep);
    co_await pause.async_wait(asio::use_awaitable);
    if (stop->load()) co_return;
  }
  co_await collect_now(rt);
  while (!stop->load()) {
    const auto sleep = next_sleep(*rt);
    const bool woken = co_await rt->wake.wait(sleep);
    if (stop->load()) break;
    if (woken) core::log::debug(kRuntimeLog, "采集循环收到配置/订阅更新唤醒，立即执行一拍分桶调度");
    co_await bucket_pass(rt);
  }
  rt->wake.unsubscribe();
}

// Spawns the loop on `strand`. A loop that ends by an exception is logged
// ("采集循环异常结束：…") and started again unless it was stopped: a pass
// never fails as a whole, and live data must not end with it.
void start_loop(std::shared_ptr<Runtime> rt, asio::strand<asio::any_io_executor> strand,
                std::shared_ptr<std::atomic<bool>> stop, bool restarted) {
  auto task = collect_loop(rt, stop, restarted);
  auto logged = core::logged_detached(kLoopName, kRuntimeLog);
  asio::co_spawn(strand, std::move(task), [rt, strand, stop, logged](std::exception_ptr failure) mutable {
    logged(failure);
    if (failure && !stop->load()) start_loop(std::move(rt), strand, std::move(stop), true);
  });
}

}  // namespace

std::chrono::milliseconds sleep_time(const model::CollectConfig& config, const ChannelRunStatsMap& stats,
                                     SteadyTime now) {
  const auto base = base_interval(config);
  std::optional<SteadyTime::duration> smallest;
  for (const auto& channel : model::effective_channels(config)) {
    if (!polls_device(channel)) continue;
    const auto it = stats.find(channel.id);
    if (it == stats.end()) continue;
    for (const auto& [tag, due] : it->second.next_due) {
      const auto wait = due > now ? due - now : SteadyTime::duration::zero();
      if (!smallest || wait < *smallest) smallest = wait;
    }
  }
  if (!smallest) return base;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*smallest);
  return std::clamp(wait, kMinSleep, base);
}

std::chrono::milliseconds next_sleep(const Runtime& rt) {
  const model::CollectConfig config = collect_config(rt);
  const SteadyTime now = rt.clock.steady();
  return rt.stats.read([&](const ChannelRunStatsMap& stats) { return sleep_time(config, stats, now); });
}

asio::awaitable<void> collect_now(std::shared_ptr<Runtime> rt) { co_await pass(std::move(rt), false); }

asio::awaitable<void> bucket_pass(std::shared_ptr<Runtime> rt) { co_await pass(std::move(rt), true); }

void CollectLoopHandle::abort() {
  if (!stop_) return;
  stop_->store(true);
  rt_->wake.raise();
  rt_->wake.unsubscribe();
  rt_->generations.stop();
}

CollectLoopHandle spawn_collect_loop(std::shared_ptr<Runtime> rt, const asio::any_io_executor& executor) {
  auto strand = asio::make_strand(executor);
  rt->wake.subscribe(strand);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  rt->generations.restart();
  start_loop(rt, strand, stop, false);
  return CollectLoopHandle(std::move(rt), std::move(stop));
}

}  // namespace vexa::collect::runtime
