/*
 * Checks the two ways to arrive at an MCP address. normalize_mcp_url takes text as typed, and
 * either completes it or refuses it with a message. server_mcp_url builds an address from the
 * request's Host header, else from the address the server is bound to, and always has an answer.
 */
#include "vexa-server/src/clients/mcp_url.hpp"

#include <optional>

#include <gtest/gtest.h>

namespace vexa::server::clients {
namespace {

TEST(NormalizeMcpUrlTest, ChecksAndCompletesTheTextAsTyped) {
  constexpr std::string_view kEmpty = "MCP 地址不能为空";
  constexpr std::string_view kBlank = "MCP 地址包含非法空白或控制字符";
  constexpr std::string_view kScheme = "MCP 地址必须以 http:// 或 https:// 开头";
  constexpr std::string_view kHost = "MCP 地址缺少主机名";
  struct Case {
    std::string_view input;
    std::string_view result;  // the address, or the message
    bool ok;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8620", "http://127.0.0.1:8620/mcp", true},
      {"  http://127.0.0.1:8620/  ", "http://127.0.0.1:8620/mcp", true},
      {"http://127.0.0.1:8620///", "http://127.0.0.1:8620/mcp", true},
      {"http://127.0.0.1:8620/custom/", "http://127.0.0.1:8620/custom", true},
      {"https://example.org/a/b/mcp", "https://example.org/a/b/mcp", true},
      // Nothing is lower-cased, completed or resolved.
      {"http://Host:8620", "http://Host:8620/mcp", true},
      {"http://host/A/../B?x=1", "http://host/A/../B?x=1", true},
      {"", kEmpty, false},
      {" \t\n", kEmpty, false},
      {"http://a b/mcp", kBlank, false},
      {"http://a\x01"
       "b/mcp",
       kBlank, false},
      {"http://a\u3000b/mcp", kBlank, false},
      {"127.0.0.1:8620", kScheme, false},
      {"HTTP://127.0.0.1:8620", kScheme, false},
      {"ftp://host/mcp", kScheme, false},
      {"http:/", kScheme, false},
      {"http://", kHost, false},
      {"https:///mcp", kHost, false},
  };
  for (const Case& c : cases) {
    const auto got = normalize_mcp_url(c.input);
    // Stops here on a mismatch, since the lines below read either the value or the error.
    ASSERT_EQ(got.has_value(), c.ok) << c.input;
    if (c.ok) {
      EXPECT_EQ(*got, c.result) << c.input;
    } else {
      EXPECT_EQ(got.error().message(), c.result) << c.input;
      EXPECT_EQ(got.error().kind(), core::ErrorKind::kInvalid) << c.input;
    }
  }
}

TEST(ServerMcpUrlTest, UsesAUsableHostElseTheBoundAddress) {
  struct Case {
    std::optional<std::string> host;
    std::optional<std::string> bound;
    std::string_view url;
  };
  const Case cases[] = {
      {"127.0.0.1:8620", "0.0.0.0:9000", "http://127.0.0.1:8620/mcp"},
      {"  Plant-PC:8620\t", std::nullopt, "http://Plant-PC:8620/mcp"},
      {"[::1]:8620", std::nullopt, "http://[::1]:8620/mcp"},
      {std::nullopt, "0.0.0.0:9000", "http://127.0.0.1:9000/mcp"},
      {std::nullopt, "[::]:9000", "http://127.0.0.1:9000/mcp"},
      {std::nullopt, "192.168.1.5:8620", "http://192.168.1.5:8620/mcp"},
      {std::nullopt, "[fe80::1]:8620", "http://[fe80::1]:8620/mcp"},
      {std::nullopt, std::nullopt, "http://127.0.0.1:8620/mcp"},
      // Host values that cannot stand in an address.
      {"evil.example/x", "127.0.0.1:8621", "http://127.0.0.1:8621/mcp"},
      {"   ", "127.0.0.1:8621", "http://127.0.0.1:8621/mcp"},
      {"主机:8620", "127.0.0.1:8621", "http://127.0.0.1:8621/mcp"},
      {"a\rb", "127.0.0.1:8621", "http://127.0.0.1:8621/mcp"},
  };
  for (const Case& c : cases) {
    net::Headers headers;
    // Added only when given, so nullopt tests an absent header and the blank case tests a present
    // one.
    if (c.host) headers.add("Host", *c.host);
    net::ServerAddrCell cell(c.bound ? net::SocketAddr::parse(*c.bound) : std::nullopt);
    // Guards the table itself: a bound address that failed to parse would look like none at all,
    // and the default address would be compared instead.
    ASSERT_EQ(cell.get().has_value(), c.bound.has_value());
    EXPECT_EQ(server_mcp_url(headers, cell), c.url) << c.host.value_or("-") << " " << c.bound.value_or("-");
  }
}

}  // namespace
}  // namespace vexa::server::clients
