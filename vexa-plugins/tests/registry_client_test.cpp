/*
 * Drives the registry's HTTP client against a loopback server whose paths each play one kind of
 * answer, and checks what is fetched, how each failure is worded and where redirects and proxies
 * lead. The fixture builds a client on a small runtime and gives it an empty environment; its
 * helpers check the address first, then block until the transfer ends. Tests that need another
 * time limit or proxy change a copy of that client. The last two tests call the redirect policy
 * and the failure wording directly, without a network.
 */
#include "vexa-plugins/src/registry_client.hpp"

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-plugins/tests/registry_server.hpp"

namespace vexa::plugins::registry {
namespace {

using namespace std::chrono_literals;
using vexa::testing::FakeAnswer;
using vexa::testing::FakeHttpServer;

// Given to the server and to each fetch alike, so that the server's "exact" and "over" bodies lie
// on and just past the client's limit.
constexpr std::size_t kLimit = 4096;
constexpr std::string_view kRedirectRefused = "重定向被拦下（公网要 https）";

// Stands in for the process's environment. The lambda owns the map, so the lookup stays valid
// after the call, and std::less<> lets it search by string_view without building a string. Names
// are matched by case: "http_proxy" and "HTTP_PROXY" are different entries.
http::EnvLookup environment(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

class RegistryClientTest : public ::testing::Test {
 protected:
  // ASSERT_* cannot be used in a constructor, so the result is expected first and then tested
  // before it is moved from.
  RegistryClientTest() : runtime_(1, 2), server_(kLimit) {
    auto made = http_client(runtime_.blocking(), 5s);
    EXPECT_TRUE(made.has_value());
    if (made) client_ = std::move(*made);
    // A proxy in the process's environment must not reach the tests.
    client_.environment = environment({});
  }

  // The address must pass check_url() first, since fetch_bytes() takes the checked form. A refused
  // address is both a test failure and an error result, so the caller's own check stops there too.
  core::Result<std::string> fetch(std::string_view url, const Client& client) {
    auto checked = check_url(url);
    EXPECT_TRUE(checked.has_value()) << url;
    if (!checked) return core::fail(checked.error());
    return runtime_.block_on(fetch_bytes(client, std::move(*checked), kLimit));
  }
  core::Result<std::string> fetch(std::string_view path) { return fetch(server_.url(path), client_); }

  // The failure text of fetching `path`.
  std::string failure(std::string_view path) {
    // An unexpected success comes back as a text with the body's size, so the caller's comparison
    // fails readably instead of reading an error that is not there.
    const auto got = fetch(path);
    if (got) return "(fetched " + std::to_string(got->size()) + " bytes)";
    EXPECT_EQ(got.error().kind(), core::ErrorKind::kPeer) << path;
    return got.error().message();
  }

  // Members are destroyed in reverse order: the client goes first, then the server, and the
  // runtime, whose blocking pool the client was made with, goes last.
  core::AsyncRuntime runtime_;
  vexa::testing::RegistryServer server_;
  Client client_;
};

TEST_F(RegistryClientTest, FetchesTheBodyWithTheRegistryOptions) {
  const auto exact = fetch("/exact");
  ASSERT_TRUE(exact.has_value()) << exact.error().message();
  EXPECT_EQ(*exact, std::string(kLimit, 'e')) << "a body as long as the limit passes";
  // The fetch has finished by now, so the last recorded request is the one just made.
  const auto seen = server_.http().requests().back();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.header("User-Agent"), "orvanta-plugins/0.2.0");

  // A 204 without a body is a success with an empty text, not a failure.
  const auto empty = fetch("/empty");
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  EXPECT_EQ(*empty, "");
  EXPECT_EQ(client_.timeout, 5000ms);
}

TEST_F(RegistryClientTest, FailuresInShortWords) {
  const std::string base = server_.url("");
  struct Case {
    std::string path;
    std::string message;
  };
  // The server gives /over a Content-Length of 4097, so its message can name the size; a chunked
  // body announces none, so that message names only the limit passed. The chain's message names
  // the address first asked for, not the hop that was refused.
  const std::vector<Case> cases = {
      {"/missing", base + "/missing 返回 404 Not Found"},
      {"/broken", base + "/broken 返回 500 Internal Server Error"},
      // Refused on its Content-Length; reading the body would time out.
      {"/over", fmt::format("{}/over 太大（{} 字节，上限 {}）", base, kLimit + 1, kLimit)},
      {"/chunked-over", fmt::format("{}/chunked-over 太大（超过 {} 字节）", base, kLimit)},
      {"/chain5/0", fmt::format("连不上 {}/chain5/0：{}", base, kRedirectRefused)},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.path), c.message) << c.path;
  // Four redirects lead from /chain5/0 to /chain5/4, which is still requested; its answer is the
  // fifth redirect, and /chain5/5 is never asked for.
  EXPECT_EQ(server_.http().count("/chain5/4"), 1u);
  EXPECT_EQ(server_.http().count("/chain5/5"), 0u) << "the fifth redirect is not followed";

  // Only the beginning is compared, because the words after the colon come from the transfer
  // itself.
  const std::string cut = failure("/cut");
  EXPECT_TRUE(cut.starts_with(fmt::format("下载 {}/cut 中断：", base))) << cut;
}

// The streamed fetch: what fetch_bytes() keeps reaches the sink piece by
// piece, and it fails alike; the sink's own error ends the transfer.
TEST_F(RegistryClientTest, AStreamedFetchHandsOverWhatAFetchKeeps) {
  // The streamed twin of fetch(). It returns only when the transfer is over, so a sink may capture
  // the test's locals by reference.
  const auto stream = [&](std::string_view path, FetchSink sink) {
    auto checked = check_url(server_.url(path));
    EXPECT_TRUE(checked.has_value()) << path;
    return runtime_.block_on(fetch_into(client_, std::move(*checked), kLimit, std::move(sink)));
  };
  std::string got;
  const auto exact = stream("/exact", [&](std::string_view piece) -> core::Result<void> {
    got += piece;
    return {};
  });
  ASSERT_TRUE(exact.has_value()) << exact.error().message();
  // Success carries the number of bytes handed over, not the body.
  EXPECT_EQ(*exact, kLimit);
  EXPECT_EQ(got, std::string(kLimit, 'e'));

  for (const char* path : {"/missing", "/chunked-over", "/cut"}) {
    std::size_t taken = 0;
    const auto streamed = stream(path, [&](std::string_view piece) -> core::Result<void> {
      taken += piece.size();
      return {};
    });
    ASSERT_FALSE(streamed.has_value()) << path;
    EXPECT_EQ(streamed.error().kind(), core::ErrorKind::kPeer) << path;
    // The same path fetched whole gives the wording that the streamed failure must match.
    const std::string kept = failure(path);
    if (std::string_view(path) == "/cut") {
      // Cuts the expected text before the full-width colon, since what follows may differ between
      // two transfers. find() returns the byte where that character starts, so the cut does not
      // split it.
      EXPECT_TRUE(streamed.error().message().starts_with(kept.substr(0, kept.find("："))))
          << streamed.error().message();
    } else {
      EXPECT_EQ(streamed.error().message(), kept) << path;
    }
    // /chunked-over sends 2048 and then 2049 bytes. The second chunk would bring the total to
    // 4097, so the limit has to be applied before a piece reaches the sink.
    EXPECT_LE(taken, kLimit) << path;
  }

  int calls = 0;
  // The sink's error comes back in its own words, not wrapped in a download message.
  const auto refused = stream("/exact", [&](std::string_view) -> core::Result<void> {
    ++calls;
    return core::fail("磁盘满了", core::ErrorKind::kInternal);
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "磁盘满了");
  EXPECT_EQ(calls, 1) << "the transfer ends at the sink's error";
}

TEST_F(RegistryClientTest, FollowsFourRedirects) {
  const auto got = fetch("/chain4/0");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "end");
  // Four redirects mean five requests, /chain4/0 to /chain4/4, each made once; the loop after it
  // shows that the User-Agent survives every hop.
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(server_.http().count(fmt::format("/chain4/{}", i)), 1u) << i;
  for (const auto& r : server_.http().requests()) EXPECT_EQ(r.header("User-Agent"), "orvanta-plugins/0.2.0") << r.path;
}

TEST_F(RegistryClientTest, ARedirectToAPublicHttpAddressNeverConnects) {
  // Were the redirect followed, the request for http://8.8.8.8/ would go to
  // this proxy; the registry server itself is reached directly.
  FakeHttpServer proxy;
  // A copy, so the fixture's client keeps its empty environment.
  Client client = client_;
  client.environment = environment({{"http_proxy", proxy.url()}, {"no_proxy", "127.0.0.1"}});
  const auto got = fetch(server_.url("/to-public"), client);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), fmt::format("连不上 {}：{}", server_.url("/to-public"), kRedirectRefused));
  // One request here proves that the redirect was received; without it, an idle proxy would prove
  // nothing.
  EXPECT_EQ(server_.http().count("/to-public"), 1u);
  EXPECT_TRUE(proxy.requests().empty());
}

TEST_F(RegistryClientTest, ProxiesComeFromTheEnvironment) {
  FakeHttpServer proxy;
  // A proxy is asked for the full address, so the answer is registered under that and not under a
  // path. The host name needs no resolving on the client's side.
  proxy.on("http://plugins.lan/index.json", FakeAnswer{.body = "via proxy"});
  Client client = client_;
  client.environment = environment({{"HTTP_PROXY", proxy.url()}});
  const auto got = fetch("http://plugins.lan/index.json", client);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].header("User-Agent"), "orvanta-plugins/0.2.0");
}

TEST_F(RegistryClientTest, TimeOutsAndRefusedConnections) {
  Client quick = client_;
  // Far below the 60 seconds the server holds /slow back, and short enough to keep the test quick.
  quick.timeout = 300ms;
  const auto slow = fetch(server_.url("/slow"), quick);
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().message(), fmt::format("连不上 {}：超时", server_.url("/slow")));

  const std::string closed = fmt::format("http://127.0.0.1:{}/index.json", vexa::testing::unused_loopback_port());
  // Starts after the slow fetch and before the refused one, so the single event counted below
  // belongs to the refused connection.
  const core::log::ScopedCapture log;
  const auto refused = fetch(closed, client_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), fmt::format("连不上 {}：连接失败", closed));
  EXPECT_EQ(refused.error().kind(), core::ErrorKind::kPeer);
  ASSERT_EQ(log.events().size(), 1u) << "the transfer's own words are logged";
  EXPECT_TRUE(log.events()[0].message.starts_with(fmt::format("取 {} 失败：", closed))) << log.events()[0].message;
  // More must follow the prefix, but its wording depends on the platform and is not compared.
  EXPECT_GT(log.events()[0].message.size(), fmt::format("取 {} 失败：", closed).size());
}

TEST_F(RegistryClientTest, AnHttpsAddressOfAPlainServerIsAFailedHandshake) {
  // The port answers in plain HTTP, so the connection opens and the TLS handshake then fails. The
  // user sees the same words as for a refused connection.
  const std::string https = fmt::format("https://127.0.0.1:{}/exact", server_.http().port());
  const auto got = fetch(https, client_);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), fmt::format("连不上 {}：连接失败", https));
}

TEST(RegistryHttpTest, RedirectPolicyChecksEveryTarget) {
  const std::string original = "https://plugins.example.com/index.json";
  http::HttpHeaders headers;
  headers.add("User-Agent", "orvanta-plugins/0.2.0");
  struct Case {
    std::string to;
    bool followed;
  };
  // Plain http is followed only to the private address; a public address or a host name needs
  // https. User information in the address and other schemes are refused even where the host would
  // do.
  const std::vector<Case> cases = {
      {"https://mirror.example.org/index.json", true},
      {"http://192.168.1.10/index.json", true},
      {"http://8.8.8.8/", false},
      {"http://mirror.example.org/index.json", false},
      {"https://user:pw@mirror.example.org/", false},
      {"ftp://mirror.example.org/", false},
  };
  for (const auto& c : cases) {
    const auto decided = redirect_policy(http::RedirectHop{original, headers, original, c.to, 302});
    // Stops on a mismatch, because the branches below read either the value or the error.
    ASSERT_EQ(decided.has_value(), c.followed) << c.to;
    if (decided) {
      // An allowed hop hands back the header fields for the next request, unchanged even when the
      // host changes.
      EXPECT_EQ(decided->fields(), headers.fields()) << c.to;
    } else {
      EXPECT_EQ(decided.error().message(), "重定向到了不允许的地址（公网要 https）") << c.to;
    }
  }
}

TEST(RegistryHttpTest, DescribesEachKindOfFailure) {
  const std::string long_text(200, 'x');
  struct Case {
    http::HttpFailureKind kind;
    std::string text;
    std::string words;
  };
  // Most kinds give fixed words whatever the text says, and a TLS failure reads like a failed
  // connection. Only kTooLarge and kOther let their own text through, the latter cut to 160
  // characters: 200 x become 160.
  const std::vector<Case> cases = {
      {http::HttpFailureKind::kTimeout, "Operation timed out", "超时"},
      {http::HttpFailureKind::kConnect, "Connection refused", "连接失败"},
      {http::HttpFailureKind::kNameNotFound, "Could not resolve host: plugins.example.com", "找不到这个主机名"},
      {http::HttpFailureKind::kCertificate, "SSL certificate problem: self-signed certificate", "证书校验失败"},
      {http::HttpFailureKind::kTls, "error:0A00010B:SSL routines::wrong version number", "连接失败"},
      {http::HttpFailureKind::kRedirect, "Maximum (4) redirects followed", std::string(kRedirectRefused)},
      {http::HttpFailureKind::kTooLarge, "x 太大（超过 4096 字节）", "x 太大（超过 4096 字节）"},
      {http::HttpFailureKind::kOther, "transfer closed", "transfer closed"},
      {http::HttpFailureKind::kOther, long_text, long_text.substr(0, 160)},
      {http::HttpFailureKind::kOther, std::string(170, 'a') + "中", std::string(160, 'a')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_http_error(http::HttpFailure{c.kind, c.text, 0}), c.words) << c.text;
  }
  // 159 letters and one Chinese character make 160 characters but 162 bytes in UTF-8. A cut at 160
  // bytes would leave a third of that character behind.
  EXPECT_EQ(describe_http_error(http::HttpFailure{http::HttpFailureKind::kOther, std::string(159, 'a') + "温度", 0}),
            std::string(159, 'a') + "温")
      << "cut at characters, not bytes";
}

}  // namespace
}  // namespace vexa::plugins::registry
