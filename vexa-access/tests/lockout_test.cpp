#include "vexa-access/src/lockout.hpp"

#include <gtest/gtest.h>

namespace vexa::access {
namespace {

constexpr std::int64_t kMinute = 60'000;

// `count` failed attempts of `name` from `address` at `now`.
void fail_times(Lockout& l, int count, std::string_view name, std::string_view address, std::int64_t now,
                const AccessSettings& s) {
  for (int i = 0; i < count; ++i) {
    ASSERT_FALSE(l.begin(name, address, now, s)) << i;
    l.finish(name, address, false, now, s);
  }
}

TEST(Lockout, FiveFailuresOfOneAddressLockItForFifteenMinutesThenDoubling) {
  const AccessSettings s;
  Lockout l;
  std::int64_t now = 1'000'000;
  // Different names, one address: the address locks.
  for (int i = 0; i < 5; ++i) {
    ASSERT_FALSE(l.begin("n" + std::to_string(i), "10.0.0.9", now, s));
    l.finish("n" + std::to_string(i), "10.0.0.9", false, now, s);
  }
  EXPECT_EQ(l.begin("other", "10.0.0.9", now, s), 15);
  EXPECT_FALSE(l.begin("other", "10.0.0.8", now, s)) << "another address is not locked";
  l.finish("other", "10.0.0.8", false, now, s);
  EXPECT_EQ(l.begin("other", "10.0.0.9", now + 14 * kMinute + 1, s), 1);
  now += 15 * kMinute;
  // Five more failures lock it twice as long.
  for (int i = 0; i < 5; ++i) {
    ASSERT_FALSE(l.begin("m" + std::to_string(i), "10.0.0.9", now, s));
    l.finish("m" + std::to_string(i), "10.0.0.9", false, now, s);
  }
  EXPECT_EQ(l.begin("x", "10.0.0.9", now, s), 30);
}

TEST(Lockout, OneNameLocksFromAnyAddressAndTheDoublingStopsAtADay) {
  AccessSettings s;
  Lockout l;
  std::int64_t now = 0;
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 5; ++i) {
      const std::string address = "10.1." + std::to_string(round) + "." + std::to_string(i);
      ASSERT_FALSE(l.begin("admin", address, now, s)) << round << " " << i;
      l.finish("admin", address, false, now, s);
    }
    const auto minutes = l.begin("admin", "192.168.1.1", now, s);
    ASSERT_TRUE(minutes);
    EXPECT_EQ(*minutes, std::min<std::int64_t>(15 << round, 24 * 60)) << round;
    now += *minutes * kMinute;
  }
}

TEST(Lockout, FailuresOutsideTheWindowAndASuccessForget) {
  const AccessSettings s;
  Lockout l;
  fail_times(l, 4, "u", "a", 0, s);
  // The window has passed: four old failures no longer count.
  fail_times(l, 4, "u", "a", 16 * kMinute, s);
  ASSERT_FALSE(l.begin("u", "a", 16 * kMinute, s));
  l.finish("u", "a", true, 16 * kMinute, s);
  fail_times(l, 4, "u", "a", 16 * kMinute, s);
  EXPECT_FALSE(l.begin("u", "a", 16 * kMinute, s));
}

TEST(Lockout, AttemptsInFlightCountAgainstTheLimit) {
  const AccessSettings s;
  Lockout l;
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(l.begin("u", "a", 0, s)) << i;
  // A sixth attempt while five are being checked is refused at once.
  EXPECT_TRUE(l.begin("u", "a", 0, s));
}

}  // namespace
}  // namespace vexa::access
