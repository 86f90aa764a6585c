#pragma once

#include <chrono>
#include <memory>

#include "vexa-core/src/abortable_loop.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-server/src/update/update_state.hpp"

// The periodic release check of a server run.
namespace vexa::server::update {

inline constexpr std::chrono::seconds kFirstCheckDelay{60};
inline constexpr std::chrono::seconds kCheckPeriod{21'600};

// How the loop waits; tests put their own in to run the schedule at once.
class CheckClock {
 public:
  virtual ~CheckClock() = default;
  // Waits `delay` (cancellable).
  virtual asio::awaitable<void> sleep_for(std::chrono::seconds delay) const;
  static std::shared_ptr<const CheckClock> system();
};

// Waits 60 s, then checks (check_now) and waits 21,600 s after the end of
// each check. After a check it logs "检查新版失败：{}" or, when a newer
// release is out, "有新版 {}（现在 {}）" (info). Ends only when cancelled.
asio::awaitable<void> check_loop(std::shared_ptr<UpdateShared> shared, std::shared_ptr<const CheckClock> clock);

// The running loop; abort() ends it at its next wait (from any thread).
// Dropping the handle leaves it running.
using CheckLoopHandle = core::AbortHandle;

// Starts check_loop() on a strand of `executor`.
CheckLoopHandle spawn_check_loop(std::shared_ptr<UpdateShared> shared, const asio::any_io_executor& executor,
                                 std::shared_ptr<const CheckClock> clock = CheckClock::system());

}  // namespace vexa::server::update
