#include "vexa-core/src/saturating.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace vexa::core {
namespace {

TEST(SaturatingSubTest, StopsAtTheLimits) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t a, b, want;
  };
  const Case cases[] = {
      {5, 3, 2},        {3, 5, -2},      {kMax, -1, kMax}, {kMin, 1, kMin},      {0, kMin, kMax},
      {-1, kMin, kMax}, {kMin, kMin, 0}, {kMax, kMax, 0},  {kMin, -1, kMin + 1},
  };
  for (const Case& c : cases) EXPECT_EQ(saturating_sub(c.a, c.b), c.want) << c.a << " - " << c.b;
}

}  // namespace
}  // namespace vexa::core
