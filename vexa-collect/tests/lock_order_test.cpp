/*
 * Checks that the runtime's parts can be locked inside one another in one direction, and that the
 * reverse nesting ends the process. A table of outer and inner names drives the first test, which
 * looks both names up in a map of lock-taking functions and calls one inside the other. The second
 * test shows that the order is tracked per thread. Both tests skip when the build does not check
 * lock ranks.
 */
#include "vexa-collect/src/lock_order.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-collect/tests/fake_project.hpp"

namespace vexa::collect {
namespace {

// Takes one part's lock and runs `inner` while holding it.
using Take = std::function<void(Runtime&, const std::function<void()>&)>;

// Gives parts with different locking calls one shape, so that a table row can name them by string.
// The keys must match the names in kNestings, because nest looks them up with at, which throws on
// an unknown name.
const std::map<std::string, Take>& takers() {
  static const std::map<std::string, Take> all = {
      {"board", [](Runtime& rt, const auto& inner) { rt.generations.take_in(1, [&](TakenIn&) { inner(); }); }},
      {"config", [](Runtime& rt, const auto& inner) { rt.config.update([&](model::CollectConfig&) { inner(); }); }},
      {"stats", [](Runtime& rt, const auto& inner) { rt.stats.update([&](ChannelRunStatsMap&) { inner(); }); }},
      {"live", [](Runtime& rt, const auto& inner) { rt.live.update([&](CollectState&) { inner(); }); }},
      {"gateway",
       [](Runtime& rt, const auto& inner) { rt.gateway.update([&](std::optional<GatewayState>&) { inner(); }); }},
      {"hub", [](Runtime& rt, const auto& inner) { rt.frames.with_sender_slot("s", [&](auto&) { inner(); }); }},
  };
  return all;
}

struct Nesting {
  const char* outer;
  const char* inner;
  bool allowed;
};

// The allowed rows contain the chain board, config, live, hub, and stats before gateway. The row
// of live twice shows that a thread may not take the same part again while it holds it.
const Nesting kNestings[] = {
    {"board", "config", true}, {"config", "live", true},   {"stats", "gateway", true}, {"live", "hub", true},
    {"board", "hub", true},    {"live", "config", false},  {"hub", "live", false},     {"gateway", "stats", false},
    {"live", "live", false},   {"config", "board", false}, {"hub", "stats", false},
};

void nest(Runtime& rt, const Nesting& n) {
  takers().at(n.outer)(rt, [&] { takers().at(n.inner)(rt, [] {}); });
}

TEST(LockOrder, PartsNestOnlyInRankOrder) {
  if (!core::lock_rank::checked()) GTEST_SKIP() << "the order is checked in debug builds only";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TempDataDir dir;
  for (const Nesting& n : kNestings) {
    Runtime rt(dir.path(), std::make_shared<testing::FakeProject>());
    const std::string what = std::string(n.outer) + " then " + n.inner;
    if (n.allowed) {
      nest(rt, n);
      EXPECT_EQ(core::lock_rank::held(), 0u) << what << ": every rank is released";
    } else {
      // The statement runs in a child process, so the violation ends that child and the loop goes
      // on here with the next row.
      EXPECT_DEATH(nest(rt, n), "lock order violated") << what;
    }
  }
}

TEST(LockOrder, OrderIsPerThread) {
  if (!core::lock_rank::checked()) GTEST_SKIP() << "the order is checked in debug builds only";
  testing::TempDataDir dir;
  Runtime rt(dir.path(), std::make_shared<testing::FakeProject>());
  // Another thread holding the live cache does not stop this one from taking
  // the configuration first.
  rt.live.update([&](CollectState&) {
    // The join is inside the update, so the live lock is held for the whole life of the other
    // thread.
    std::thread other([&] { EXPECT_EQ(rt.config.get().poll_interval_ms, 2000u); });
    other.join();
  });
  EXPECT_EQ(core::lock_rank::held(), 0u);
}

}  // namespace
}  // namespace vexa::collect
