/*
 * Tests how a request's peer address is recorded and what is then decided from it. stamp_peer_ip
 * writes the connection's address into the x-vexa-peer-ip header, and insert_peer_ip does so as a
 * router filter; is_remote_peer, is_local_request and peer_ip_text later read only headers, so the
 * stamp has to come first. refuse_cross_origin is a separate check that compares Origin with Host.
 * Most tests are tables, and SCOPED_TRACE names the failing row.
 */
#include "vexa-server/src/net/peer.hpp"

#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"

namespace vexa::server::net {
namespace {

using core::AsyncRuntime;

// An absent address stands for a request whose connection peer is not known.
Request from(std::optional<SocketAddr> remote) {
  Request req = Request::make("GET", "/api/health");
  req.remote = std::move(remote);
  return req;
}

// Puts the header in directly, without the stamping step, so the readers can be given values that
// stamping would not produce.
Headers with_peer(std::string value) {
  Headers h;
  h.add("x-vexa-peer-ip", std::move(value));
  return h;
}

TEST(PeerStampTest, ClientCopiesNeverSurvive) {
  struct Case {
    std::optional<SocketAddr> remote;
    std::vector<std::string> client_headers;  // names of forged copies, all saying 127.0.0.1
    std::optional<std::string> stamped;
  };
  const std::vector<Case> cases = {
      {SocketAddr{"10.1.2.3", 5000, false}, {"x-vexa-peer-ip"}, "10.1.2.3"},
      {SocketAddr{"10.1.2.3", 5000, false}, {"X-Vexa-Peer-IP", "x-vexa-peer-ip", "X-VEXA-PEER-IP"}, "10.1.2.3"},
      {SocketAddr{"::ffff:10.1.2.3", 5000, true}, {}, "10.1.2.3"},
      {SocketAddr{"::ffff:127.0.0.1", 5000, true}, {}, "127.0.0.1"},
      {SocketAddr{"::10.1.2.3", 5000, true}, {}, "::10.1.2.3"},  // IPv4-compatible stays IPv6
      {SocketAddr{"2001:db8:0:0:0:0:0:1", 5000, true}, {}, "2001:db8::1"},
      {SocketAddr{"::1", 5000, true}, {"x-vexa-peer-ip"}, "::1"},
      {std::nullopt, {"x-vexa-peer-ip", "X-Vexa-Peer-Ip"}, std::nullopt},
  };
  for (const auto& c : cases) {
    Request req = from(c.remote);
    // Header names ignore case, so copies in three spellings are one field sent three times, and
    // all of them must give way to a single value.
    for (const auto& name : c.client_headers) req.headers.add(name, "127.0.0.1");
    req.headers.add("host", "127.0.0.1:8620");
    stamp_peer_ip(req);
    const auto values = req.headers.get_all("x-vexa-peer-ip");
    SCOPED_TRACE(c.remote ? c.remote->ip : "no peer");
    if (c.stamped) {
      ASSERT_EQ(values.size(), 1u);
      EXPECT_EQ(values[0], *c.stamped);
    } else {
      // With no known peer the client's copies are still removed and nothing takes their place.
      // The request then counts as not local, although its Host is a loopback address.
      EXPECT_TRUE(values.empty());
      EXPECT_FALSE(is_local_request(req.headers));
    }
    // Stamping must leave the other headers alone.
    EXPECT_EQ(req.headers.get("host").value_or(""), "127.0.0.1:8620");
  }
}

TEST(PeerStampTest, LayerStampsBeforeTheRestOfTheChain) {
  AsyncRuntime runtime(1, 1);
  Request req = from(SocketAddr{"192.168.1.9", 1, false});
  req.headers.add("x-vexa-peer-ip", "127.0.0.1");
  Router router;
  // The fallback answers with the header it sees, so the body shows what a handler behind the
  // filter would read.
  router.fallback([](Request r) -> asio::awaitable<Response> {
    co_return Response::text(200, std::string(r.headers.get("x-vexa-peer-ip").value_or("none")));
  });
  // The filter is added after the fallback and still runs before it.
  router.filter(insert_peer_ip);
  const auto res = runtime.block_on(router.handle(std::move(req)));
  EXPECT_EQ(res.body, "192.168.1.9");
}

TEST(PeerTest, RemotePeerTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1", false},      {"127.45.6.7", false},  {"::1", false},      {"::ffff:127.0.0.1", false},
      {"0.0.0.0", true},         {"::", true},           {"::2", true},       {"10.0.0.1", true},
      {"::ffff:10.1.2.3", true}, {"127.0.0.1:80", true}, {"[::1]", true},     {"::1%1", true},
      {" 127.0.0.1", true},      {"127.0.0.01", true},   {"localhost", true}, {"127.0.0.1\x7f", true},
  };
  for (const auto& [value, remote] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(is_remote_peer(with_peer(value)), remote);
  }
  // A missing header counts as remote, so a request that skipped the stamping step gets no local
  // rights.
  EXPECT_TRUE(is_remote_peer(Headers{}));
}

// Host has looser rules than the peer header: the name localhost in any case, a port, and blanks
// around the text, U+3000 included, are accepted. An IPv6 address needs its brackets, and a name
// that merely begins with 127 is refused because the whole host must be an address.
TEST(PeerTest, LoopbackHostTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"localhost", true},
      {"LOCALHOST:8620", true},
      {"127.0.0.1:8620", true},
      {"[::1]:8620", true},
      {"[::1]", true},
      {"127.1.2.3", true},
      {"  localhost \t", true},
      {"\u3000localhost", true},
      {"::1", false},
      {"localhost.", false},
      {"127", false},
      {"0.0.0.0", false},
      {"[]:8620", false},
      {"", false},
      {"   ", false},
      {"127.0.0.1.evil.example", false},
      {"127.evil.example:8620", false},
      {"127.0.0.1.nip.io", false},
      {"localhost:abc", false},
      {"[::2]:8620", false},
      {"[::1", false},
      {"10.0.0.1:8620", false},
      {"example.com", false},
  };
  for (const auto& [host, loopback] : cases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(is_loopback_host(host), loopback);
  }
}

TEST(PeerTest, LocalRequestTable) {
  struct Case {
    std::optional<std::string> peer;
    std::optional<std::string> host;
    bool local;
  };
  // Both headers must agree, but their absence is treated differently: without a Host a loopback
  // peer is still local, while without a peer even "localhost" is not.
  const std::vector<Case> cases = {
      {"127.0.0.1", "127.0.0.1:8620", true},
      {"::1", "[::1]:8620", true},
      {"127.0.0.1", std::nullopt, true},
      {"127.0.0.1", "", true},
      {"127.0.0.1",
       "b\xc3\xa4"
       "d",
       true},                                        // unreadable Host counts as absent
      {"127.0.0.1", "monitor.example:8620", false},  // a DNS name that resolves to loopback
      {"127.0.0.1", "127.0.0.1.evil.example", false},
      {"10.0.0.5", "127.0.0.1:8620", false},
      {"10.0.0.5", std::nullopt, false},
      {std::nullopt, "localhost", false},
  };
  for (const auto& c : cases) {
    Headers h;
    if (c.peer) h.add("x-vexa-peer-ip", *c.peer);
    if (c.host) h.add("Host", *c.host);
    SCOPED_TRACE(c.peer.value_or("-") + " / " + c.host.value_or("-"));
    EXPECT_EQ(is_local_request(h), c.local);
  }
}

// The text is normalised again on reading, so upper case and unfolded zeros give the same result
// as the short form. A value that is no address and a missing header share one placeholder.
TEST(PeerTest, PeerIpText) {
  EXPECT_EQ(peer_ip_text(with_peer("2001:db8::1")), "2001:db8::1");
  EXPECT_EQ(peer_ip_text(with_peer("2001:DB8:0:0:0:0:0:1")), "2001:db8::1");
  EXPECT_EQ(peer_ip_text(with_peer("10.1.2.3")), "10.1.2.3");
  EXPECT_EQ(peer_ip_text(with_peer("not an address")), "未知");
  EXPECT_EQ(peer_ip_text(Headers{}), "未知");
}

TEST(OriginGuardTest, Table) {
  struct Case {
    std::string method, path;
    std::optional<std::string> origin;
    std::optional<std::string> host;
    // Matters once Origin and Host agree. On a loopback server the shared name must itself be a
    // loopback name, so rebind.example is refused there, while monitor.plant passes on a server
    // that listens elsewhere.
    bool server_on_loopback;
    bool upgrade;
    bool refused;
  };
  const std::vector<Case> cases = {
      // The embedded UI is same-origin.
      {"POST", "/api/tags", "http://127.0.0.1:8620", "127.0.0.1:8620", true, false, false},
      {"POST", "/mcp", "http://localhost:8620", "localhost:8620", true, false, false},
      {"POST", "/api/tags", "http://LOCALHOST:8620", "localhost:8620", true, false, false},
      {"PUT", "/api/x", "http://10.0.0.2", "10.0.0.2:80", false, false, false},
      // Clients without Origin (command line, AI desktop clients) pass.
      {"POST", "/mcp", std::nullopt, "127.0.0.1:8620", true, false, false},
      {"POST", "/mcp", std::nullopt, std::nullopt, true, false, false},
      // Another site.
      {"POST", "/mcp", "http://evil.example", "127.0.0.1:8620", true, false, true},
      {"GET", "/mcp", "http://evil.example", "127.0.0.1:8620", true, false, true},
      {"DELETE", "/api/tags/t1", "https://evil.example", "10.0.0.2:8620", false, false, true},
      {"POST", "/api/tags", "http://127.0.0.1:9999", "127.0.0.1:8620", true, false, true},  // other port
      {"POST", "/api/tags", "null", "127.0.0.1:8620", true, false, true},
      {"POST", "/api/tags", "http://127.0.0.1:8620", std::nullopt, true, false, true},
      // DNS rebinding: same origin as Host, but not a loopback name on a loopback server.
      {"POST", "/mcp", "http://rebind.example:8620", "rebind.example:8620", true, false, true},
      {"POST", "/mcp", "http://monitor.plant:8620", "monitor.plant:8620", false, false, false},
      // WebSocket upgrades, any path.
      {"GET", "/api/ws/screens/s1", "http://evil.example", "127.0.0.1:8620", true, true, true},
      {"GET", "/api/ws/screens/s1", "http://127.0.0.1:8620", "127.0.0.1:8620", true, true, false},
      // Reads and the web UI are not guarded.
      {"GET", "/api/health", "http://evil.example", "127.0.0.1:8620", true, false, false},
      {"HEAD", "/api/health", "http://evil.example", "127.0.0.1:8620", true, false, false},
      {"POST", "/index.html", "http://evil.example", "127.0.0.1:8620", true, false, false},
      {"POST", "/mcpx", "http://evil.example", "127.0.0.1:8620", true, false, false},
  };
  for (const auto& c : cases) {
    Request req = Request::make(c.method, c.path);
    if (c.origin) req.headers.add("Origin", *c.origin);
    if (c.host) req.headers.add("Host", *c.host);
    // An upgrade is announced by both headers together: Upgrade names the protocol and Connection
    // marks that field as meant for this hop.
    if (c.upgrade) {
      req.headers.add("Upgrade", "websocket");
      req.headers.add("Connection", "Upgrade");
    }
    SCOPED_TRACE(c.method + " " + c.path + " origin=" + c.origin.value_or("-") + " host=" + c.host.value_or("-"));
    // An empty result lets the request go on; otherwise it holds the finished 403 response.
    const auto refusal = refuse_cross_origin(req, c.server_on_loopback);
    EXPECT_EQ(refusal.has_value(), c.refused);
    if (refusal) {
      EXPECT_EQ(refusal->status, 403);
      EXPECT_EQ(refusal->headers.get("content-type").value_or(""), "application/json");
      // Only the start of the body is checked, so the wording of the message may change freely.
      EXPECT_TRUE(refusal->body.starts_with(R"({"error":")"));
    }
  }
}

}  // namespace
}  // namespace vexa::server::net
