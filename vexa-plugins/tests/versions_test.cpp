#include "vexa-plugins/src/versions.hpp"

#include <compare>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::plugins::store {
namespace {

TEST(VersionsTest, Order) {
  const struct {
    std::string_view a;
    std::string_view b;
    std::strong_ordering expected;
  } cases[] = {
      {"1.10.0", "1.9.9", std::strong_ordering::greater},
      {"1.2", "1.2.0", std::strong_ordering::less},
      {"0.2.0", "0.2", std::strong_ordering::greater},
      {"0.3.0-beta", "0.3.0", std::strong_ordering::equal},
      {"1.2.3-beta.1", "1.2.3", std::strong_ordering::equal},
      {"1.2.3+7", "1.2.3", std::strong_ordering::equal},
      {"1.x", "1.0", std::strong_ordering::equal},
      {"v2.0", "1.0", std::strong_ordering::less},
      {"", "0", std::strong_ordering::equal},
      {"1..2", "1.0.2", std::strong_ordering::equal},
      {" 1.0", "0.0", std::strong_ordering::equal},
      {"01.002", "1.2", std::strong_ordering::equal},
      {"18446744073709551615", "18446744073709551614", std::strong_ordering::greater},
      {"18446744073709551616", "0", std::strong_ordering::equal},
      {"0.2.0", "0.10.0", std::strong_ordering::less},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_versions(c.b, c.a), 0 <=> (c.expected <=> 0)) << c.b << " vs " << c.a;
  }
}

TEST(VersionsTest, Parts) {
  EXPECT_EQ(version_parts(""), std::vector<std::uint64_t>{0});
  EXPECT_EQ(version_parts("1.2.3-rc.4+5"), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(version_parts("1..a."), (std::vector<std::uint64_t>{1, 0, 0, 0}));
  EXPECT_EQ(version_parts("+1"), std::vector<std::uint64_t>{0});
}

}  // namespace
}  // namespace vexa::plugins::store
