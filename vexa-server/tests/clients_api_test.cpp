#include "vexa-server/src/api/clients_api.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/src/net/peer.hpp"

namespace vexa::server::clients_api {
namespace {

TEST(CheckLocalManageableTest, OnlyTheServersOwnDesktopPasses) {
  const std::string as_service(api::local_only::kClientsAsService);
  struct Case {
    std::string_view mode;
    std::optional<std::string> peer;  // the stamp
    std::optional<std::string> host;
    std::optional<std::string> refusal;  // none: accepted
  };
  const Case cases[] = {
      {"console", "127.0.0.1", "127.0.0.1:8620", std::nullopt},
      {"console", "::1", "[::1]:8620", std::nullopt},
      {"console", "127.0.0.5", "LocalHost", std::nullopt},
      {"console", "127.0.0.1", std::nullopt, std::nullopt},
      {"console", "127.0.0.1", "", std::nullopt},
      // A host that is no printable ASCII is not judged; the peer decides.
      {"console", "127.0.0.1", "主机", std::nullopt},
      {"windows_service", "127.0.0.1", "127.0.0.1:8620", as_service},
      {"windows_service", "192.168.1.20", "192.168.1.5", as_service},
      {"console", "192.168.1.20", "127.0.0.1:8620", api::local_only::clients_remote("127.0.0.1:8620")},
      {"console", "127.0.0.1", "192.168.1.5:8620", api::local_only::clients_remote("192.168.1.5:8620")},
      // A name that merely begins with "127." may resolve anywhere.
      {"console", "127.0.0.1", "127.example.com", api::local_only::clients_remote("127.example.com")},
      {"console", std::nullopt, "localhost", api::local_only::clients_remote("localhost")},
      {"console", "not-an-ip", "localhost", api::local_only::clients_remote("localhost")},
      {"console", std::nullopt, std::nullopt, api::local_only::clients_remote("")},
      {"console", "10.0.0.2", std::nullopt, api::local_only::clients_remote("")},
      {"console", "10.0.0.2", "主机", api::local_only::clients_remote("")},
  };
  for (const Case& c : cases) {
    Headers headers;
    if (c.peer) headers.add(std::string(peer::kPeerIpHeader), *c.peer);
    if (c.host) headers.add("Host", *c.host);
    const std::string label = fmt::format("{} peer={} host={}", c.mode, c.peer.value_or("-"), c.host.value_or("-"));
    const auto verdict = check_local_manageable(c.mode, headers);
    ASSERT_EQ(verdict.has_value(), !c.refusal) << label;
    if (c.refusal) {
      EXPECT_EQ(verdict.error().message(), *c.refusal) << label;
      EXPECT_EQ(verdict.error().kind(), core::ErrorKind::kForbidden) << label;
    }
  }
}

TEST(ClientsErrorResponseTest, IsTheCompactErrorBody) {
  const Response r = error_response(400, "MCP 地址缺少主机名 \"x\"");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.headers.get("content-type"), "application/json");
  EXPECT_EQ(r.body, "{\"error\":\"MCP 地址缺少主机名 \\\"x\\\"\"}");
}

}  // namespace
}  // namespace vexa::server::clients_api
