#include "vexa-server/src/update/check_loop.hpp"

#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vexa-core/src/abortable_loop.hpp"
#include "vexa-core/src/detached.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/version.hpp"

namespace vexa::server::update {

namespace {

constexpr std::string_view kUpdateLog = "orvanta::update";

void log_check(const UpdateStatus& state) {
  if (state.error) {
    core::log::info(kUpdateLog, "检查新版失败：{}", *state.error);
  } else if (state.available) {
    core::log::info(kUpdateLog, "有新版 {}（现在 {}）", state.latest.value_or(""), core::kVersion);
  }
}

}  // namespace

asio::awaitable<void> CheckClock::sleep_for(std::chrono::seconds delay) const {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

std::shared_ptr<const CheckClock> CheckClock::system() {
  static const auto clock = std::make_shared<const CheckClock>();
  return clock;
}

asio::awaitable<void> check_loop(std::shared_ptr<UpdateShared> shared, std::shared_ptr<const CheckClock> clock) {
  co_await clock->sleep_for(kFirstCheckDelay);
  for (;;) {
    if (co_await core::cancellation_requested()) co_return;
    const UpdateStatus checked = co_await check_now(shared);
    log_check(checked);
    co_await clock->sleep_for(kCheckPeriod);
  }
}

CheckLoopHandle spawn_check_loop(std::shared_ptr<UpdateShared> shared, const asio::any_io_executor& executor,
                                 std::shared_ptr<const CheckClock> clock) {
  return core::spawn_abortable(executor, check_loop(std::move(shared), std::move(clock)), "update check loop",
                               kUpdateLog);
}

}  // namespace vexa::server::update
