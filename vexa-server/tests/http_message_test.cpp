/*
 * Splits request targets into path and query, and takes the authority out of absolute-form ones,
 * while the target itself stays as sent.
 */
#include "vexa-server/src/net/http_message.hpp"

#include <gtest/gtest.h>

namespace vexa::server::net {
namespace {

TEST(RequestTargetTest, OriginAndAbsoluteForms) {
  struct Case {
    std::string target, path, query;
    std::optional<std::string> authority;
  };
  const std::vector<Case> cases = {
      {"/api/tags?x=1&y", "/api/tags", "x=1&y", std::nullopt},
      {"/", "/", "", std::nullopt},
      {"*", "*", "", std::nullopt},
      {"http://127.0.0.1:8620/api/x", "/api/x", "", "127.0.0.1:8620"},
      {"HTTPS://Host/a?b=c", "/a", "b=c", "Host"},
      {"http://host", "/", "", "host"},
      {"http://host?q", "/", "q", "host"},
      {"http://", "/", "", ""},
      {"http://h#x/a", "/a", "", "h#x"},
      {"httpx://host/a", "httpx://host/a", "", std::nullopt},
      {"/http://host/a", "/http://host/a", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Request req = Request::make("GET", c.target);
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.path, c.path);
    EXPECT_EQ(req.query, c.query);
    const auto authority = absolute_form_authority(c.target);
    EXPECT_EQ(authority ? std::optional<std::string>(*authority) : std::nullopt, c.authority);
  }
}

}  // namespace
}  // namespace vexa::server::net
