/*
 * Pins check_url by what a caller gets: the exact normalised text for an accepted address, the
 * whole error for a refused one. Accepted and refused inputs are tables walked by one loop each,
 * and blank input has its own test because its message is matched at both ends and not in full.
 * The tests share no state.
 */
#include "vexa-model/src/zentra_url.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::model::zentra {
namespace {

TEST(ZentraUrlTest, AcceptedAddresses) {
  struct Case {
    std::string input, want;
  };
  const std::vector<Case> cases = {
      {"192.168.1.20:8080", "http://192.168.1.20:8080"},
      {"192.168.1.20:8080/", "http://192.168.1.20:8080"},
      {"  gw.plant.local:8080 \u3000", "http://gw.plant.local:8080"},
      {"http://192.168.1.20:8080///", "http://192.168.1.20:8080"},
      {"HTTP://GW.Plant.Local:8080/Api/V1/", "http://gw.plant.local:8080/Api/V1"},
      {"http://gw:80/zentra", "http://gw/zentra"},
      {"https://gw:443", "https://gw"},
      {"http://gw:443", "http://gw:443"},
      {"https://gw:8443/base/?site=1#top", "https://gw:8443/base/?site=1#top"},
      {"gw:8080/api?x=1", "http://gw:8080/api?x=1"},
      {"http://admin:secret@gw:8080/", "http://admin:secret@gw:8080"},
  };
  for (const Case& c : cases) {
    const auto got = check_url(c.input);
    // Must be an ASSERT: the next line dereferences the result, which holds no value after a
    // refusal.
    ASSERT_TRUE(got.has_value()) << c.input << ": " << got.error().fmt();
    EXPECT_EQ(*got, c.want) << c.input;
  }
}

TEST(ZentraUrlTest, RefusedAddressesQuoteTheInputAsGiven) {
  struct Case {
    std::string input, message;
  };
  const std::vector<Case> cases = {
      {"ftp://gw:21", "ZENTRA 地址必须为有效的 http/https 地址：ftp://gw:21"},
      {" ws://gw ", "ZENTRA 地址必须为有效的 http/https 地址：ws://gw"},
      {"mailto://", "ZENTRA 地址必须为有效的 http/https 地址：mailto://"},
      {"http://a b:8080", "ZENTRA 地址格式无效：http://a b:8080"},
      {"gw:99999", "ZENTRA 地址格式无效：gw:99999"},
      {"http://", "ZENTRA 地址格式无效：http://"},
      {"://gw", "ZENTRA 地址格式无效：://gw"},
      {"192.168.1.300:8080", "ZENTRA 地址格式无效：192.168.1.300:8080"},
      // Credentials never reach a message.
      {"ftp://admin:secret@gw", "ZENTRA 地址必须为有效的 http/https 地址：ftp://***@gw"},
      {"admin:secret@gw:99999", "ZENTRA 地址格式无效：***@gw:99999"},
  };
  for (const Case& c : cases) {
    const auto got = check_url(c.input);
    ASSERT_FALSE(got.has_value()) << c.input << " gave " << *got;
    EXPECT_EQ(got.error(), CollectError::config(c.message)) << got.error().message();
  }
}

TEST(ZentraUrlTest, EmptyAddress) {
  // U+3000 is the ideographic space, three bytes in UTF-8, so a trim of ASCII blanks alone would
  // leave it.
  for (const char* blank : {"", "   ", "\u3000\t"}) {
    const auto got = check_url(blank);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), CollectErrorKind::kConfig);
    const std::string& m = got.error().message();
    EXPECT_TRUE(m.starts_with("ZENTRA 地址不能为空（示例：http://")) << m;
    EXPECT_TRUE(m.ends_with("）")) << m;
  }
}

}  // namespace
}  // namespace vexa::model::zentra
