/*
 * Checks which Host values the allowlist accepts, then that the filter built on it refuses the
 * others with 421 and lets good requests through.
 */
#include "vexa-server/src/net/host_allowlist.hpp"

#include <gtest/gtest.h>

namespace vexa::server::net {
namespace {

TEST(HostAllowlistTest, LiteralsLocalhostAndListedNamesOnly) {
  const HostAllowlist list({"plant-01", "plant-01.corp.example", "Scada.Example."});
  struct Case {
    const char* host;
    bool allowed;
  };
  // IP literals and localhost pass without being listed, and so does an empty host. Case and one
  // trailing dot do not matter: the entry "Scada.Example." matches "scada.example:80". A port may
  // be empty but must otherwise be digits, so "plant-01:" passes and "plant-01:86x0" does not.
  const std::vector<Case> cases = {
      {"192.168.1.20:8620", true},
      {"10.0.0.1", true},
      {"[::1]:8620", true},
      {"[fe80::1]", true},
      {"localhost:8620", true},
      {"LOCALHOST", true},
      {"plant-01:8620", true},
      {"plant-01.corp.example", true},
      {"scada.example:80", true},
      {"scada.example.", true},
      {"", true},
      {"evil.example", false},
      {"evil.example:8620", false},
      {"127.0.0.1.evil.example", false},
      {"localhost.evil.example", false},
      {"[not-an-ip]", false},
      {"[::1]:abc", false},
      {"plant-01:86x0", false},
      {"plant-01:", true},
      {"plant-02", false},
  };
  for (const auto& c : cases) EXPECT_EQ(list.allows(c.host), c.allowed) << c.host;
}

TEST(HostAllowlistTest, TheGuardAnswers421BeforeTheRoute) {
  // With an empty list only literals, localhost and an empty host are left to pass.
  Filter guard = host_guard(std::make_shared<const HostAllowlist>(std::vector<std::string>{}));
  Request bad = Request::make("GET", "/api/tags");
  bad.headers.add("host", "evil.example");
  const auto refusal = guard(bad);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->status, 421);
  EXPECT_EQ(refusal->body, R"({"error":"不允许的主机名：evil.example"})");
  Request odd = Request::make("GET", "/api/tags");
  // The byte 0xFF cannot occur in UTF-8, so the answer must carry U+FFFD in its place to remain
  // valid JSON text.
  odd.headers.add("host", "a\xff.example");
  EXPECT_EQ(guard(odd)->body, "{\"error\":\"不允许的主机名：a\uFFFD.example\"}") << "kept valid UTF-8";
  Request good = Request::make("GET", "/api/tags");
  good.headers.add("host", "127.0.0.1:8620");
  EXPECT_FALSE(guard(good));
}

TEST(HostAllowlistTest, ThisMachinesNamesAreKnown) {
  const auto names = machine_host_names();
  ASSERT_FALSE(names.empty());
  const HostAllowlist list(names);
  for (const auto& n : names) EXPECT_TRUE(list.allows(n + ":8620")) << n;
}

}  // namespace
}  // namespace vexa::server::net
