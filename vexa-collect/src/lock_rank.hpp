#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <utility>

// The runtime's locks (and the plug-in host's) and the one order in which a
// thread may hold several of them. Each part has one lock with a rank; a thread that
// holds a lock may take another only of a higher rank. Debug builds check
// this on every acquisition and abort with the two ranks named; release
// builds check nothing.
namespace vexa::collect {

enum class LockRank : std::uint8_t {
  kSnapshotSync = 1,  // the generation board: which snapshot the runtime has taken in
  kConfig,            // the collect configuration in force
  kChannelStats,      // per-channel run statistics
  kLiveCache,         // the collect state: live values, frames, simulations
  kGateway,           // the legacy gateway connection
  kFrameHub,          // frame senders and watchers
  kLastGood,          // last good copies of the reloaded files
  // The plug-in host's (vexa-plugins host.hpp), above the runtime's: a
  // plug-in's background service slot, its program status, its service
  // status, the program it is starting, and the plug-in table, which is
  // taken with nothing else held after it.
  kPluginService,
  kPluginStatus,
  kPluginServiceStatus,
  kPluginStarting,
  kPluginTable,
};

namespace lock_rank {

// Records that the calling thread takes a lock of `rank`. In debug builds
// aborts when the thread already holds a lock of the same or a higher rank.
void acquire(LockRank rank);
// Records that the calling thread released its lock of `rank`.
void release(LockRank rank);
// The ranks the calling thread holds, one bit per rank (debug builds; 0 in
// release builds).
std::uint32_t held();
// True when this build checks the order.
constexpr bool checked() {
#ifdef NDEBUG
  return false;
#else
  return true;
#endif
}

}  // namespace lock_rank

// A value behind one lock of a fixed rank. Callers reach it only inside
// update() or read(), which hold the lock for the call of `fn`; fn must not
// suspend and must not let a reference to the value escape.
template <typename T, LockRank Rank, typename Mutex = std::mutex>
class Guarded {
 public:
  template <typename... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  template <typename F>
  decltype(auto) update(F&& fn) {
    Held held(*this, false);
    return std::forward<F>(fn)(value_);
  }

  // Takes the lock shared where the mutex allows it.
  template <typename F>
  decltype(auto) read(F&& fn) const {
    Held held(*this, true);
    return std::forward<F>(fn)(std::as_const(value_));
  }

 private:
  class Held {
   public:
    Held(const Guarded& g, bool shared) : g_(g), shared_(shared) {
      lock_rank::acquire(Rank);
      if constexpr (std::is_same_v<Mutex, std::shared_mutex>) {
        if (shared_) {
          g_.mutex_.lock_shared();
          return;
        }
      }
      g_.mutex_.lock();
    }
    ~Held() {
      if constexpr (std::is_same_v<Mutex, std::shared_mutex>) {
        if (shared_) {
          g_.mutex_.unlock_shared();
          lock_rank::release(Rank);
          return;
        }
      }
      g_.mutex_.unlock();
      lock_rank::release(Rank);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    const Guarded& g_;
    bool shared_;
  };

  mutable Mutex mutex_;
  T value_;  // guarded by mutex_
};

}  // namespace vexa::collect
