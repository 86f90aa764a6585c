#include "plugins/modbus-tcp/src/plan.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vexa::plugin::modbus {
namespace {

constexpr Area HR = Area::kHoldingRegisters;
constexpr Area IR = Area::kInputRegisters;
constexpr Area CO = Area::kCoils;

struct PlanCase {
  const char* what;
  std::vector<Span> wanted;
  Limits limits;
  std::vector<Span> requests;
};

TEST(PlanTest, MergesIntoAsFewRequestsAsTheLimitsAllow) {
  const PlanCase cases[] = {
      {"nothing", {}, {}, {}},
      {"a hole of exactly the gap is read through", {{HR, 0, 1}, {HR, 11, 1}}, {}, {{HR, 0, 12}}},
      {"a hole one longer is not", {{HR, 0, 1}, {HR, 12, 1}}, {}, {{HR, 0, 1}, {HR, 12, 1}}},
      {"no gap still joins neighbours", {{HR, 0, 2}, {HR, 2, 2}}, {125, 2000, 0}, {{HR, 0, 4}}},
      {"order, repeats and overlaps", {{HR, 5, 2}, {HR, 0, 4}, {HR, 5, 2}, {HR, 6, 1}}, {}, {{HR, 0, 7}}},
      {"areas apart, in area order", {{HR, 0, 1}, {IR, 0, 1}, {CO, 0, 1}}, {}, {{CO, 0, 1}, {IR, 0, 1}, {HR, 0, 1}}},
      {"125 registers at most",
       {{HR, 0, 1}, {HR, 124, 1}, {HR, 125, 1}},
       {125, 2000, 125},
       {{HR, 0, 125}, {HR, 125, 1}}},
      {"a 64-bit value does not cross the limit",
       {{HR, 0, 1}, {HR, 122, 4}},
       {125, 2000, 125},
       {{HR, 0, 1}, {HR, 122, 4}}},
      {"the channel's smaller limit",
       {{HR, 0, 1}, {HR, 9, 1}, {HR, 10, 1}},
       {10, 2000, 10},
       {{HR, 0, 10}, {HR, 10, 1}}},
      {"bits: holes 16 times as long", {{CO, 0, 1}, {CO, 161, 1}, {CO, 323, 1}}, {}, {{CO, 0, 162}, {CO, 323, 1}}},
      {"bits: 2000 at most",
       {{CO, 0, 1}, {CO, 1999, 1}, {CO, 2000, 1}},
       {125, 2000, 125},
       {{CO, 0, 2000}, {CO, 2000, 1}}},
      {"the top of the address space", {{HR, 65534, 1}, {HR, 65535, 1}}, {}, {{HR, 65534, 2}}},
  };
  for (const PlanCase& c : cases) EXPECT_EQ(plan_requests(c.wanted, c.limits), c.requests) << c.what;
}

TEST(PlanTest, TwoThousandRegistersTakeSixteenRequests) {
  std::vector<Span> wanted;
  for (std::uint16_t i = 0; i < 2000; ++i) wanted.push_back({HR, i, 1});
  const std::vector<Span> requests = plan_requests(wanted, {});
  ASSERT_EQ(requests.size(), 16u);
  for (const Span& s : wanted) {
    int covering = 0;
    for (const Span& r : requests) covering += r.covers(s) ? 1 : 0;
    EXPECT_EQ(covering, 1) << s.start;
  }
}

}  // namespace
}  // namespace vexa::plugin::modbus
