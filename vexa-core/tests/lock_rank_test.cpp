/*
 * Checks that locks nest only from a lower to a higher rank and that the ranks a thread holds are
 * tracked per thread. Each case runs one lock's callback inside another's, using a table of named
 * takers. A checked build ends the process on a violation, so those cases run as death tests; in
 * an unchecked build the same nestings simply run.
 */
#include "vexa-core/src/lock_rank.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <thread>

namespace vexa::core {
namespace {

// The ranks serve as bit positions in the 32-bit mask that lock_rank::held returns, so 31 is the
// highest that fits.
enum class Rank : std::uint8_t { kLow = 1, kMid = 2, kTop = 31 };

struct Locks {
  Guarded<int, Rank::kLow> low{0};
  // A shared mutex, so that the shared path of read can be tested as well. `other_mid` has the
  // same rank but is a separate lock.
  Guarded<int, Rank::kMid, std::shared_mutex> mid{0};
  Guarded<int, Rank::kMid> other_mid{0};
  Guarded<int, Rank::kTop> top{0};
};

// Takes one lock and runs `inner` while holding it.
using Take = std::function<void(Locks&, const std::function<void()>&)>;

const std::map<std::string, Take>& takers() {
  static const std::map<std::string, Take> all = {
      {"low", [](Locks& l, const auto& inner) { l.low.update([&](int&) { inner(); }); }},
      {"mid", [](Locks& l, const auto& inner) { l.mid.update([&](int&) { inner(); }); }},
      {"mid shared", [](Locks& l, const auto& inner) { l.mid.read([&](const int&) { inner(); }); }},
      {"other mid", [](Locks& l, const auto& inner) { l.other_mid.update([&](int&) { inner(); }); }},
      {"top", [](Locks& l, const auto& inner) { l.top.update([&](int&) { inner(); }); }},
  };
  return all;
}

struct Nesting {
  const char* outer;
  const char* inner;
  const char* violation;  // the message of a checked build, or null when allowed
};

// Equal ranks are refused too, even when the first lock is held shared. No row names the same
// mutex twice: in an unchecked build that nesting really runs and could block forever.
const Nesting kNestings[] = {
    {"low", "mid", nullptr},
    {"low", "top", nullptr},
    {"mid", "top", nullptr},
    {"mid shared", "top", nullptr},
    {"mid", "low", "lock order violated: lock of rank 1 taken while holding rank 2"},
    {"top", "low", "lock order violated: lock of rank 1 taken while holding rank 31"},
    {"top", "mid shared", "lock order violated: lock of rank 2 taken while holding rank 31"},
    {"mid shared", "other mid", "lock order violated: lock of rank 2 taken while holding rank 2"},
    {"other mid", "mid", "lock order violated: lock of rank 2 taken while holding rank 2"},
};

// The inner lock is taken inside the outer one's callback, so both are held at once and released
// in reverse order. at() throws on a name missing from the table.
void nest(Locks& locks, const Nesting& n) {
  takers().at(n.outer)(locks, [&] { takers().at(n.inner)(locks, [] {}); });
}

TEST(LockRank, LocksNestOnlyInRankOrder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Nesting& n : kNestings) {
    Locks locks;
    const std::string what = std::string(n.outer) + " then " + n.inner;
    if (n.violation != nullptr && lock_rank::checked()) {
      // The violation happens in a child process, so the locks and the rank mask of this process
      // stay untouched and the check below still expects 0.
      EXPECT_DEATH(nest(locks, n), n.violation) << what;
    } else {
      // Allowed, or not checked in this build: two distinct locks nest.
      nest(locks, n);
    }
    EXPECT_EQ(lock_rank::held(), 0u) << what << ": every rank is released";
  }
}

TEST(LockRank, HeldNamesTheRanksTakenUntilReleased) {
  Locks locks;
  std::uint32_t inside = 0;
  locks.low.update([&](int&) { locks.top.read([&](const int&) { inside = lock_rank::held(); }); });
  // Bits 1 and 31 for ranks 1 and 31, or 0x80000002. An unchecked build tracks nothing and reports
  // 0.
  const std::uint32_t expected = lock_rank::checked() ? (std::uint32_t{1} << 1 | std::uint32_t{1} << 31) : 0;
  EXPECT_EQ(inside, expected);
  EXPECT_EQ(lock_rank::held(), 0u);
}

TEST(LockRank, TheOrderIsPerThread) {
  Locks locks;
  // This thread holds the top lock; another one still takes the lower ones,
  // in order, and sees none of this one's ranks.
  std::uint32_t seen_by_other = 1;
  locks.top.update([&](int&) {
    std::thread other([&] {
      locks.low.update([&](int&) {
        locks.mid.update([](int& v) { ++v; });
        // The thread's own two ranks are masked out, so a remaining bit would be one leaked from
        // the outer thread, such as bit 31. The variable starts at 1, so a thread that never got
        // here would fail the test.
        seen_by_other = lock_rank::held() & ~(std::uint32_t{1} << 1 | std::uint32_t{1} << 2);
      });
    });
    // Joining inside the callback keeps the top lock held for as long as the other thread runs.
    other.join();
  });
  EXPECT_EQ(seen_by_other, 0u);
  EXPECT_EQ(locks.mid.read([](const int& v) { return v; }), 1);
  EXPECT_EQ(lock_rank::held(), 0u);
}

}  // namespace
}  // namespace vexa::core
