/*
 * Checks how a release manifest is located, downloaded, verified and parsed, mostly against a
 * local server. A fetch takes its address from the environment, requests the manifest and then its
 * signature, and parses the text only once the signature holds. Separate groups of tests cover the
 * plain download with its redirects and size limit, and the parser on its own. The trusted release
 * keys are state shared by the whole process, so a test that changes them has to put them back.
 */
#include "vexa-server/src/update/manifest.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-server/src/process/config.hpp"
#include "vexa-server/src/update/release_client.hpp"
#include "vexa-server/tests/update_release_server.hpp"

namespace vexa::server::update {
namespace {

using testing::ReleaseServer;
using vexa::testing::ScopedEnv;

// Has the right form for a digest, 64 hex digits, but belongs to no real package; the parser tests
// need only the form.
const std::string kSha(64, 'a');

// A manifest of `size` bytes exactly: a valid document padded with blanks.
std::string manifest_of_size(std::size_t size) {
  // Blanks after a JSON document are allowed, so the padding keeps it valid. The document is 19
  // bytes long, and a smaller `size` would cut it off.
  std::string text = R"({"version":"0.3.0"})";
  text.resize(size, ' ');
  return text;
}

class ManifestFetchTest : public ::testing::Test {
 protected:
  core::Result<FetchedManifest> fetch() { return runtime_.block_on(fetch_manifest(runtime_.blocking())); }
  // Folds both outcomes into one string, so a single comparison covers them. The success text
  // stands in parentheses and cannot be mistaken for an error message.
  std::string failure() {
    auto got = fetch();
    return got ? "(fetched " + got->manifest.version + ")" : got.error().full();
  }

  core::AsyncRuntime runtime_{1, 2};
  ReleaseServer server_;
  // No proxy of the machine may reach the tests.
  ScopedEnv http_proxy_{"http_proxy", nullptr};
  ScopedEnv http_proxy_upper_{"HTTP_PROXY", nullptr};
  ScopedEnv all_proxy_{"ALL_PROXY", nullptr};
  // Needs `server_` to be built first. The variable is looked up at each fetch, which lets a test
  // put its own ScopedEnv on top of this one.
  ScopedEnv address_{"VEXA_UPDATE_URL", server_.manifest_url().c_str()};
};

TEST_F(ManifestFetchTest, FetchesAndVerifiesTheManifest) {
  auto got = fetch();
  ASSERT_TRUE(got.has_value()) << got.error().full();
  EXPECT_EQ(got->manifest.version, "0.3.0");
  EXPECT_EQ(got->manifest.notes, "修复");
  // The url stays as the manifest wrote it, a bare name; it is not resolved against the address
  // here.
  EXPECT_EQ(got->manifest.platforms.at("linux-x86_64").url, "orvanta.zip");
  EXPECT_EQ(got->address.href(), server_.manifest_url());
  const auto requests = server_.http().requests();
  // The manifest comes first and its signature second, with nothing else requested.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, testing::kSignaturePath);
  EXPECT_EQ(requests[0].header("User-Agent"), "orvanta/0.2.0");
}

TEST_F(ManifestFetchTest, TheManifestSizeLimitIsInclusive) {
  // The limit is 262144 bytes: a manifest of just that size is read, and one byte more is refused.
  server_.publish(manifest_of_size(kManifestLimit));
  EXPECT_EQ(failure(), "(fetched 0.3.0)");
  server_.publish(manifest_of_size(kManifestLimit + 1));
  EXPECT_EQ(failure(), server_.manifest_url() + " 太大（上限 262144 字节）");
}

TEST_F(ManifestFetchTest, EverySignatureFormVerifies) {
  const std::string manifest = R"({"version":"0.3.0"})";
  const std::string sig = testing::release_signature(manifest);
  std::string url_safe = core::base64_encode(sig);
  // Turns the text into the URL alphabet of base64. The 64 bytes of an Ed25519 signature encode to
  // 88 characters ending in two `=`, which are dropped next, so decoding must also cope without
  // padding.
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (url_safe.ends_with('=')) url_safe.pop_back();
  // Blanks and line ends around the signature are tolerated, as a signature saved to a text file
  // often ends in one.
  for (const std::string& text : {core::hex_encode(sig), core::base64_encode(sig), url_safe,
                                  core::hex_encode(sig) + "\n", "  " + core::base64_encode(sig) + "\r\n"}) {
    server_.publish(manifest, text);
    EXPECT_EQ(failure(), "(fetched 0.3.0)") << text;
  }
}

TEST_F(ManifestFetchTest, AManifestThatDoesNotVerifyIsNeverParsed) {
  const std::string refused = "发版清单的签名对不上（可能被篡改），不用这份清单";
  // Not JSON at all: a parse would say so instead.
  server_.publish("not json", core::hex_encode(testing::release_signature("other")));
  EXPECT_EQ(failure(), refused);
  server_.publish(R"({"version":"0.3.0"})", "");
  EXPECT_EQ(failure(), refused);
  // Signed under another key.
  std::string other_key_sig = core::hex_encode(*core::ed25519_sign(
      std::string(32, '\x07'), std::string(vexa::plugins::host::kReleaseTag) + "{\"version\":\"1\"}"));
  // The signed text is the right one, the release tag followed by the manifest, so only the key
  // can cause the refusal.
  server_.publish(R"({"version":"1"})", other_key_sig);
  EXPECT_EQ(failure(), refused);
}

// An operator who runs an own update server names its key in the
// configuration: a manifest signed with that key is fetched, one signed
// with any other (the built-in key included) is refused.
TEST_F(ManifestFetchTest, AConfiguredReleaseKeyReplacesTheBuiltInOne) {
  const std::string seed(32, '\x42');
  process::ServerConfig cfg;
  cfg.release_keys = {core::hex_encode(*core::ed25519_public_key(seed))};
  process::trust_configured_keys(cfg);
  // The keys are put back by a destructor so that this also happens when an assertion leaves the
  // test early; otherwise later tests in this process would fail to verify. An empty configuration
  // brings the built-in key back.
  struct Restore {
    ~Restore() { process::trust_configured_keys(process::ServerConfig{}); }
  } restore;
  const std::string manifest = R"({"version":"0.4.0"})";
  server_.publish(
      manifest, core::hex_encode(*core::ed25519_sign(seed, std::string(vexa::plugins::host::kReleaseTag) + manifest)));
  EXPECT_EQ(failure(), "(fetched 0.4.0)");
  // This is the signature that passes in the other tests. Its refusal shows that configured keys
  // take the place of the built-in one and are not added to it.
  server_.publish(manifest, core::hex_encode(testing::release_signature(manifest)));
  EXPECT_EQ(failure(), "发版清单的签名对不上（可能被篡改），不用这份清单");
  server_.publish(manifest, core::hex_encode(*core::ed25519_sign(
                                std::string(32, '\x07'), std::string(vexa::plugins::host::kReleaseTag) + manifest)));
  EXPECT_EQ(failure(), "发版清单的签名对不上（可能被篡改），不用这份清单");
}

TEST_F(ManifestFetchTest, AMissingSignatureIsNamed) {
  server_.http().on(std::string(testing::kSignaturePath), vexa::testing::FakeAnswer{.status = 404});
  // The signature's address is the manifest's with `.sig` appended, and the error names that
  // address and the status.
  EXPECT_EQ(failure(), "拿不到发版清单的签名：" + server_.manifest_url() + ".sig 返回 404 Not Found");
}

TEST_F(ManifestFetchTest, ServerFailuresAreNamed) {
  server_.http().on(std::string(testing::kManifestPath), vexa::testing::FakeAnswer{.status = 500});
  EXPECT_EQ(failure(), server_.manifest_url() + " 返回 500 Internal Server Error");
  // Nothing listens on this port, so the connection itself fails and no HTTP status exists to
  // report.
  const std::string gone =
      "http://127.0.0.1:" + std::to_string(vexa::testing::unused_loopback_port()) + "/orvanta/latest.json";
  ScopedEnv address("VEXA_UPDATE_URL", gone.c_str());
  EXPECT_EQ(failure(), "连不上 " + gone + "：连接失败");
}

TEST_F(ManifestFetchTest, TheAddressComesFromTheEnvironment) {
  {
    // A value of blanks counts as not set, and the default address applies.
    ScopedEnv blank("VEXA_UPDATE_URL", "  \t ");
    auto address = manifest_address();
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->text(), default_manifest_url());
    EXPECT_EQ(default_manifest_url(), "https://releases.orvanta.invalid/orvanta/latest.json");
  }
  {
    ScopedEnv padded("VEXA_UPDATE_URL", (" " + server_.manifest_url() + "\n").c_str());
    EXPECT_EQ(manifest_address()->text(), server_.manifest_url());
  }
  {
    // Plain http is accepted for a private network address. The address is only checked here;
    // nothing is sent to it.
    ScopedEnv local("VEXA_UPDATE_URL", "http://192.168.1.20/orvanta/latest.json");
    EXPECT_TRUE(manifest_address().has_value());
  }
}

TEST_F(ManifestFetchTest, PlainHttpToAPublicHostSendsNoRequest) {
  // Were a request sent, it would go through this proxy and be seen.
  ScopedEnv proxy("http_proxy", server_.url("").c_str());
  ScopedEnv address("VEXA_UPDATE_URL", "http://releases.example.com/orvanta/latest.json");
  auto got = fetch();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "公网地址必须用 https；只有本机或内网地址（如 192.168.x.x、10.x.x.x）才允许 http");
  // The refusal must come before any connection, not from a failed one.
  EXPECT_TRUE(server_.http().requests().empty());
}

class ReleaseFetchTest : public ::testing::Test {
 protected:
  // Returns the body or the error message in one string. The limit of 4096 equals the number the
  // server is built with, so its bodies lie right at the limit or over it.
  std::string fetch(std::string_view path) {
    auto client = http_client(runtime_.blocking(), kManifestTimeout);
    EXPECT_TRUE(client.has_value());
    auto url = vexa::plugins::registry::check_url(server_.url(path));
    auto got = runtime_.block_on(update::fetch_bytes(*client, *url, 4096));
    return got ? *got : got.error().message();
  }

  core::AsyncRuntime runtime_{1, 2};
  ReleaseServer server_{4096};
  ScopedEnv http_proxy_{"http_proxy", nullptr};
  ScopedEnv http_proxy_upper_{"HTTP_PROXY", nullptr};
};

TEST_F(ReleaseFetchTest, FourRedirectsAreFollowedAndTheFifthIsRefused) {
  EXPECT_EQ(fetch("/chain4/0"), "end");
  // The error names the address first asked for, not the hop at which the chain was given up.
  EXPECT_EQ(fetch("/chain5/0"), "连不上 " + server_.url("/chain5/0") + "：重定向太多次");
  // The target of the fifth redirect is never requested: the chain is judged before it is
  // followed.
  EXPECT_EQ(server_.http().count("/chain5/5"), 0u);
  EXPECT_EQ(fetch("/to-public"), "连不上 " + server_.url("/to-public") + "：重定向到了不允许的地址（公网要 https）");
}

TEST_F(ReleaseFetchTest, OversizedBodiesNameTheLimit) {
  const std::string limit = "（上限 4096 字节）";
  EXPECT_EQ(fetch("/exact").size(), 4096u);
  EXPECT_EQ(fetch("/over"), server_.url("/over") + " 太大" + limit);
  // A chunked response declares no length in advance, so the limit has to hold while the body is
  // being read.
  EXPECT_EQ(fetch("/chunked-over"), server_.url("/chunked-over") + " 太大" + limit);
}

TEST(ReleaseRedirectPolicyTest, CountsTheChainAndChecksEveryTarget) {
  struct Case {
    std::string_view target;
    std::size_t requested;
    std::string_view refusal;  // empty: followed
  };
  // `requested` counts the requests already made, the first one included. With 4 made the next
  // target is still followed, with 5 it is refused. The target must be https, or http to a local
  // address; ftp gets the same refusal as public http.
  const Case cases[] = {
      {"https://example.com/a", 1, ""},
      {"https://example.com/a", 4, ""},
      {"https://example.com/a", 5, "重定向太多次"},
      {"http://127.0.0.1:1/a", 2, ""},
      {"http://example.com/a", 1, "重定向到了不允许的地址（公网要 https）"},
      {"ftp://example.com/a", 1, "重定向到了不允许的地址（公网要 https）"},
  };
  for (const Case& c : cases) {
    auto decided = redirect_policy(c.target, c.requested);
    EXPECT_EQ(decided ? "" : decided.error().message(), c.refusal) << c.target << " " << c.requested;
  }
}

TEST(ReadManifestTest, ContentsAreChecked) {
  // Begins with the quote that closes the url's value, so it has to follow directly after an
  // unfinished string such as `"url":"a.zip`.
  const std::string sha = R"(","sha256":")" + kSha + R"("})";
  struct Case {
    std::string body;
    std::string error;  // empty: accepted; else the start of the message
  };
  // The schema may be left out, and 0 and 1 both pass, while 2 is refused with a message of its
  // own. A digest needs 64 hex digits in either case; 63 are too few. Null is accepted for
  // `pub_date` but not for `notes`.
  const std::vector<Case> cases = {
      {R"({"version":"0.3.0"})", ""},
      {R"({"schema":1,"version":"0.3.0","pub_date":null,"platforms":{}})", ""},
      {R"({"schema":2,"version":"0.3.0"})", "发版清单格式版本是 2，这一版只认 1；请手动下载新版安装"},
      {R"({"version":"0.3.0","notes":null})", "发版清单格式不对：notes: invalid type: null"},
      {R"({"notes":"x"})", "发版清单格式不对：missing field `version`"},
      {R"({"version":"0.3.0","version":"0.4.0"})", "发版清单格式不对：duplicate field `version`"},
      {R"({"version":" \t "})", "发版清单缺版本号"},
      {R"({"version":"0.3.0"} {})", "发版清单格式不对："},
      {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"a.zip","sha256":")" + std::string(64, 'A') + R"("}}})",
       ""},
      {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"a.zip","sha256":")" + std::string(63, 'a') + R"("}}})",
       "发版清单里 linux-x86_64 的 sha256 不对"},
      {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"a.zip)" + sha +
           R"(,"windows-x86_64":{"url":"b.zip","sha256":"xyz"}}})",
       "发版清单里 windows-x86_64 的 sha256 不对"},
      {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"a.zip"}}})",
       "发版清单格式不对：platforms.linux-x86_64: missing field `sha256`"},
      // The array forms, trailing values left off; one value too many fails.
      {R"([1,"0.3.0","",null,{"linux-x86_64":["a.zip",")" + kSha + R"(",10]}])", ""},
      {R"([0,"0.3.0"])", ""},
      {R"([0,"0.3.0","",null,{},"extra"])", "发版清单格式不对："},
  };
  for (const Case& c : cases) {
    auto read = read_manifest(c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(read.has_value()) << c.body << ": " << read.error().message();
    } else {
      ASSERT_FALSE(read.has_value()) << c.body;
      // Only the start is compared, because some cases leave the rest of the parser's message
      // open.
      EXPECT_TRUE(read.error().message().starts_with(c.error)) << c.body << ": " << read.error().message();
    }
  }
}

TEST(ReadManifestTest, KeepsWhatTheManifestWrote) {
  auto read = read_manifest(R"([1," 0.3.0 ","说明","2026-12-01",{"a":["x.zip",")" + kSha + R"(",7]}])");
  ASSERT_TRUE(read.has_value());
  // The blanks around the version survive parsing, so whoever compares versions has to deal with
  // them. A version of nothing but blanks is refused, as the test above shows.
  EXPECT_EQ(read->version, " 0.3.0 ");
  EXPECT_EQ(read->pub_date, "2026-12-01");
  EXPECT_EQ(read->platforms.at("a").size, 7u);
}

}  // namespace
}  // namespace vexa::server::update
