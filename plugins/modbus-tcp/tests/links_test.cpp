#include "plugins/modbus-tcp/src/links.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vexa::plugin::modbus {
namespace {

using namespace std::chrono_literals;

ChannelParams params() {
  ChannelParams p;
  p.host = "127.0.0.1";
  return p;
}

TEST(LinksTest, AtMostTheBoundLiveAndTheOneUnusedLongestGoesFirst) {
  Links links(4, 60s, 0ms);
  for (int i = 0; i < 4; ++i) links.acquire("k" + std::to_string(i), params());
  links.acquire("k0", params());  // k1 is now the one unused longest
  links.acquire("k4", params());
  EXPECT_EQ(links.size(), 4u);
  EXPECT_FALSE(links.has("k1"));
  EXPECT_TRUE(links.has("k0"));
  EXPECT_TRUE(links.has("k4"));
  for (int i = 5; i < 40; ++i) links.acquire("k" + std::to_string(i), params());
  EXPECT_EQ(links.size(), 4u);
}

TEST(LinksTest, ALentLinkIsNeitherMadeRoomWithNorSwept) {
  Links links(2, 60s, 0ms);
  std::optional<Links::Lease> held(links.acquire("held", params()));
  for (int i = 0; i < 5; ++i) links.acquire("k" + std::to_string(i), params());
  EXPECT_TRUE(links.has("held"));
  EXPECT_EQ(links.size(), 2u);
  links.sweep(Links::Clock::now() + 61s);
  EXPECT_EQ(links.size(), 1u) << "only the lent one stays";
  held.reset();
  links.sweep(Links::Clock::now() + 59s);
  EXPECT_TRUE(links.has("held")) << "not idle long enough";
  links.sweep(Links::Clock::now() + 61s);
  EXPECT_EQ(links.size(), 0u);
}

}  // namespace
}  // namespace vexa::plugin::modbus
