#include "vexa-core/src/abortable_loop.hpp"

#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "vexa-core/src/detached.hpp"

namespace vexa::core {

struct AbortHandle::Control {
  explicit Control(const asio::any_io_executor& executor) : strand(asio::make_strand(executor)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;
};

void AbortHandle::abort() {
  if (!control_) return;
  std::shared_ptr<Control> control = control_;
  asio::post(control->strand, [control] { control->signal.emit(asio::cancellation_type::terminal); });
}

namespace {

// The loop keeps the control (its cancellation slot) alive.
asio::awaitable<void> run_until_aborted(asio::awaitable<void> loop, std::shared_ptr<AbortHandle::Control> keep) {
  (void)keep;
  try {
    co_await std::move(loop);
  } catch (const boost::system::system_error& e) {
    // Aborted while it waited: the end the loop is made for.
    if (e.code() != asio::error::operation_aborted) throw;
  }
}

}  // namespace

AbortHandle spawn_abortable(const asio::any_io_executor& executor, asio::awaitable<void> loop, std::string_view what,
                            std::string_view target) {
  auto control = std::make_shared<AbortHandle::Control>(executor);
  asio::co_spawn(control->strand, run_until_aborted(std::move(loop), control),
                 asio::bind_cancellation_slot(control->signal.slot(), logged_detached(what, target)));
  return AbortHandle(std::move(control));
}

asio::awaitable<bool> cancellation_requested() {
  const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
  co_return cancel.cancelled() != asio::cancellation_type::none;
}

}  // namespace vexa::core
