#pragma once

#include <memory>
#include <string_view>

#include "vexa-core/src/async.hpp"

namespace vexa::core {

// A detached coroutine that runs until aborted. abort() ends it at its next
// wait (from any thread); dropping the handle leaves it running.
class AbortHandle {
 public:
  struct Control;
  AbortHandle() = default;
  explicit AbortHandle(std::shared_ptr<Control> control) : control_(std::move(control)) {}
  void abort();

 private:
  std::shared_ptr<Control> control_;
};

// Starts `loop` on a strand of `executor`. An abort that ends it while it
// waits is its normal end; any other exception is logged as `what` under the
// log target `target` (both static text).
AbortHandle spawn_abortable(const asio::any_io_executor& executor, asio::awaitable<void> loop, std::string_view what,
                            std::string_view target);

// Whether the running coroutine's cancellation slot has been triggered.
asio::awaitable<bool> cancellation_requested();

}  // namespace vexa::core
