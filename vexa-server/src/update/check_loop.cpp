#include "vexa-server/src/update/check_loop.hpp"

#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "vexa-core/src/detached.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/version.hpp"

namespace vexa::server::update {

namespace {

constexpr std::string_view kUpdateLog = "orvanta::update";

asio::awaitable<bool> cancelled() {
  const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
  co_return cancel.cancelled() != asio::cancellation_type::none;
}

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
    if (co_await cancelled()) co_return;
    const UpdateStatus checked = co_await check_now(shared);
    log_check(checked);
    co_await clock->sleep_for(kCheckPeriod);
  }
}

struct CheckLoopHandle::Control {
  explicit Control(const asio::any_io_executor& executor) : strand(asio::make_strand(executor)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;
};

void CheckLoopHandle::abort() {
  if (!control_) return;
  std::shared_ptr<Control> control = control_;
  asio::post(control->strand, [control] { control->signal.emit(asio::cancellation_type::terminal); });
}

CheckLoopHandle spawn_check_loop(std::shared_ptr<UpdateShared> shared, const asio::any_io_executor& executor,
                                 std::shared_ptr<const CheckClock> clock) {
  auto control = std::make_shared<CheckLoopHandle::Control>(executor);
  // The loop keeps the control (its cancellation slot) alive.
  auto loop = [](std::shared_ptr<UpdateShared> s, std::shared_ptr<const CheckClock> c,
                 std::shared_ptr<CheckLoopHandle::Control> keep) -> asio::awaitable<void> {
    (void)keep;
    try {
      co_await check_loop(std::move(s), std::move(c));
    } catch (const boost::system::system_error& e) {
      // Aborted while it waited: the end the loop is made for.
      if (e.code() != asio::error::operation_aborted) throw;
    }
  };
  asio::co_spawn(
      control->strand, loop(std::move(shared), std::move(clock), control),
      asio::bind_cancellation_slot(control->signal.slot(), core::logged_detached("update check loop", kUpdateLog)));
  return CheckLoopHandle(std::move(control));
}

}  // namespace vexa::server::update
