#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

// Locks with ranks, and the one order in which a thread may hold several of
// them: a thread that holds a lock may take another only of a higher rank.
// A library names its locks' ranks in an enumeration of values 1 to 31;
// where the locks of two libraries nest, the upper one's ranks start above
// the lower one's. Debug builds check the order on every acquisition and
// abort with the two ranks named; release builds check nothing.
namespace vexa::core {

namespace lock_rank {

inline constexpr unsigned kLowest = 1;
inline constexpr unsigned kHighest = 31;

// Records that the calling thread takes a lock of `rank` (kLowest to
// kHighest). In debug builds aborts when the thread already holds a lock of
// the same or a higher rank.
void acquire(unsigned rank);
// Records that the calling thread released its lock of `rank`.
void release(unsigned rank);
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
template <typename T, auto Rank, typename Mutex = std::mutex>
class Guarded {
  static_assert(std::is_enum_v<decltype(Rank)>, "a rank is a value of an enumeration");
  static constexpr unsigned kRank = static_cast<unsigned>(Rank);
  static_assert(kRank >= lock_rank::kLowest && kRank <= lock_rank::kHighest, "a rank lies within 1 to 31");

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
      lock_rank::acquire(kRank);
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
          lock_rank::release(kRank);
          return;
        }
      }
      g_.mutex_.unlock();
      lock_rank::release(kRank);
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

}  // namespace vexa::core
