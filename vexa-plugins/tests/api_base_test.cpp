// The local REST address of plug-in programs, from the bound address.

#include "vexa-plugins/src/api_base.hpp"

#include <gtest/gtest.h>

namespace vexa::plugins::host {
namespace {

TEST(ApiBaseTest, TheBoundAddressGivesTheBase) {
  const struct {
    const char* ip;
    std::optional<std::string> base;
  } cases[] = {
      {"0.0.0.0", "http://127.0.0.1:8620/api"}, {"192.168.1.20", "http://192.168.1.20:8620/api"},
      {"::", "http://[::1]:8620/api"},          {"::1", "http://[::1]:8620/api"},
      {"fe80::1", "http://[fe80::1]:8620/api"}, {"no-address", std::nullopt},
  };
  for (const auto& c : cases) {
    const BoundAddressSource bound = [&c] { return std::optional<BoundAddress>(BoundAddress{c.ip, 8620}); };
    EXPECT_EQ(api_base(bound), c.base) << c.ip;
  }
}

TEST(ApiBaseTest, AnUnknownAddressGivesNone) {
  EXPECT_EQ(api_base([] { return std::optional<BoundAddress>(); }), std::nullopt);
  // A source with no function behind it counts as an unknown address too.
  EXPECT_EQ(api_base(BoundAddressSource()), std::nullopt);
}

TEST(ApiBaseTest, TheAddressIsReadAtEachCall) {
  std::optional<BoundAddress> addr;
  // Captures by reference, so the assignment below reaches the next call; an answer kept from the
  // first call would fail the last check.
  const BoundAddressSource bound = [&addr] { return addr; };
  EXPECT_EQ(api_base(bound), std::nullopt);
  addr = BoundAddress{"127.0.0.1", 9000};
  EXPECT_EQ(api_base(bound), "http://127.0.0.1:9000/api");
}

}  // namespace
}  // namespace vexa::plugins::host
