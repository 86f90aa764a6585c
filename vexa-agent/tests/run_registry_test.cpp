/*
 * Checks the registry that lets one turn run per session and carries stop requests to it.
 * try_begin hands out a guard that holds the session's entry until it ends or is destroyed. A stop
 * request sets the flag that the guard reads, and the turn stays registered until its guard lets
 * go.
 */
#include "vexa-agent/src/run_registry.hpp"

#include <memory>
#include <optional>

#include <gtest/gtest.h>

namespace vexa::agent::harness {
namespace {

class RunRegistryTest : public ::testing::Test {
 protected:
  std::shared_ptr<SessionRunRegistry> registry = std::make_shared<SessionRunRegistry>();
};

TEST_F(RunRegistryTest, OneTurnPerSessionUntilReleased) {
  std::optional<RunGuard> first = registry->try_begin("s-1");
  ASSERT_TRUE(first);
  EXPECT_TRUE(registry->is_running("s-1"));
  EXPECT_FALSE(registry->try_begin("s-1"));
  EXPECT_TRUE(registry->request_stop("s-1"));
  EXPECT_TRUE(first->stop_requested());
  // Stopping is only a request: the entry stays, so no new turn can start beside one that is still
  // winding down.
  EXPECT_TRUE(registry->is_running("s-1"));
  first.reset();
  EXPECT_FALSE(registry->is_running("s-1"));
  std::optional<RunGuard> again = registry->try_begin("s-1");
  ASSERT_TRUE(again);
  // A new turn gets a fresh flag; a leftover stop would cancel it at once.
  EXPECT_FALSE(again->stop_requested());
}

TEST_F(RunRegistryTest, SessionsAreIndependentAndComparedExactly) {
  auto a = registry->try_begin("s-a");
  auto upper = registry->try_begin("S-A");
  ASSERT_TRUE(a);
  ASSERT_TRUE(upper);
  EXPECT_TRUE(registry->request_stop("S-A"));
  EXPECT_FALSE(a->stop_requested());
  EXPECT_TRUE(upper->stop_requested());
  EXPECT_FALSE(registry->is_running("s-a "));
}

TEST_F(RunRegistryTest, StopOnIdleSessionChangesNothing) {
  // false tells the caller that no turn was running; the request is not kept for a later one.
  EXPECT_FALSE(registry->request_stop("s-idle"));
  EXPECT_FALSE(registry->is_running("s-idle"));
  auto guard = registry->try_begin("s-idle");
  ASSERT_TRUE(guard);
  EXPECT_FALSE(guard->stop_requested());
}

TEST_F(RunRegistryTest, GuardReleasesOnceAndMovesItsHold) {
  auto guard = registry->try_begin("s-1");
  ASSERT_TRUE(guard);
  // The move leaves the optional engaged with an empty guard, so the reset below runs a destructor
  // that must not release the session.
  RunGuard moved = std::move(*guard);
  guard.reset();  // the moved-from guard holds nothing
  EXPECT_TRUE(registry->is_running("s-1"));
  moved.end();
  EXPECT_FALSE(registry->is_running("s-1"));
  auto next = registry->try_begin("s-1");
  ASSERT_TRUE(next);
  moved.end();  // a second end leaves the next turn's entry alone
  EXPECT_TRUE(registry->is_running("s-1"));
}

TEST_F(RunRegistryTest, StopAllStopsTheRunningTurnsAndEveryLaterOne) {
  auto a = registry->try_begin("s-a");
  auto b = registry->try_begin("s-b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(registry->running_count(), 2u);
  EXPECT_EQ(registry->stop_all(), 2u);
  EXPECT_TRUE(a->stop_requested());
  EXPECT_TRUE(b->stop_requested());
  // Stopped turns still count until their guards are gone, so the count drops from two to one only
  // here.
  a.reset();
  EXPECT_EQ(registry->running_count(), 1u);
  auto late = registry->try_begin("s-c");
  ASSERT_TRUE(late);
  // After stop_all a new turn can still begin, but it starts already stopped.
  EXPECT_TRUE(late->stop_requested());
}

TEST_F(RunRegistryTest, FlagOutlivesTheRegistryEntry) {
  // Declared outside the block to outlast the guard; the flag must stay readable after the entry
  // is gone.
  StopFlag flag;
  {
    auto guard = registry->try_begin("s-1");
    ASSERT_TRUE(guard);
    flag = guard->stop_flag();
  }
  EXPECT_FALSE(registry->is_running("s-1"));
  EXPECT_FALSE(flag->load());
}

}  // namespace
}  // namespace vexa::agent::harness
