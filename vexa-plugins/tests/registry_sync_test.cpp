/*
 * Runs `sync_sources` against a local test server and checks what a refresh leaves behind. A test
 * sets the server's answers, blocks on a refresh, then compares the returned list, the stored
 * list, the cache files and the number of requests per path. Together they show that the official
 * index needs a valid signature while subscriptions do not, that a failure leaves the last good
 * index in place, and that edits made during a refresh survive it. When a source is due is also
 * tested apart, on `is_due` with a fixed clock.
 */
#include "vexa-plugins/src/registry_sync.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/hex_base64.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-plugins/tests/registry_fixture.hpp"
#include "vexa-plugins/tests/registry_server.hpp"

namespace vexa::plugins::registry {
namespace {

namespace fs = std::filesystem;
using vexa::testing::FakeAnswer;
using vexa::testing::FakeRequest;
using vexa::testing::IndexBody;
using vexa::testing::RegistryServer;
using vexa::testing::SignatureForm;

constexpr std::string_view kBadSignature = "官方源清单的签名对不上（可能被篡改），没用这份清单";
constexpr std::string_view kSubPath = "/sub/index.json";

class RegistrySyncTest : public plugins::testing::RegistryTest {
 protected:
  // Blocks until the refresh has ended, so the list, the cache files and the request counts can be
  // checked right after the call.
  std::vector<Source> sync(bool force) { return runtime_.block_on(sync_sources(plugins_, force, io_)); }
  // The official source is first in the list. Forced by default, so repeated calls fetch again
  // although the last refresh was moments ago.
  Source official(bool force = true) { return sync(force).at(0); }
  std::string cached(std::string_view id) const { return read(cache_path(plugins_, id)); }

  // Uses `EXPECT_TRUE`, since the `ASSERT` macros need a function returning void. After a failure
  // the caller goes on with an empty `Source`.
  Source subscribe(std::string_view path = kSubPath) {
    auto added = add_source(plugins_, "sub", server_.url(path));
    EXPECT_TRUE(added) << added.error().message();
    return added.value_or(Source{});
  }

  // Moves the time of the last attempt in the stored list, so tests can reach the age limits
  // without waiting. An unknown id changes nothing and is not reported.
  void set_last_sync(std::string_view id, std::int64_t ms) {
    ASSERT_TRUE(update_sources(plugins_, [&](std::vector<Source>& sources) -> core::Result<void> {
      for (Source& s : sources) {
        if (s.id == id) s.last_sync_ms = ms;
      }
      return {};
    }));
  }
};

TEST_F(RegistrySyncTest, TheOfficialIndexInEachSignatureForm) {
  // The same index is signed three times, the signature written as hex, Base64 and URL-safe
  // Base64; all must verify.
  for (const SignatureForm form : {SignatureForm::kHex, SignatureForm::kBase64, SignatureForm::kBase64Url}) {
    server_.serve_official(IndexBody::kValid, form);
    const Source s = official();
    EXPECT_EQ(s.last_error, std::nullopt) << static_cast<int>(form);
    EXPECT_EQ(s.plugin_count, 5u);
    EXPECT_EQ(s.skipped, 1u);
    EXPECT_EQ(s.index_name, "测试插件源");
    // A valid signature does not lift the flag: it depends on the address, not on the index.
    EXPECT_TRUE(s.insecure);
    ASSERT_TRUE(s.last_sync_ms);
    EXPECT_LE(*s.last_sync_ms, now_ms());
    EXPECT_EQ(cached("official"), server_.index_body(IndexBody::kValid)) << "the bytes as fetched";
  }
  // The unforced call comes straight after a good refresh, so nothing is due and it returns what
  // was saved.
  EXPECT_EQ(load_sources(plugins_).at(0), official(false)) << "the refresh members are saved";
  const auto index = cached_index(plugins_, "official");
  ASSERT_TRUE(index);
  // The cache holds the index as fetched, with the entry that was skipped: 5 usable and 1 skipped
  // make 6.
  EXPECT_EQ(index->plugins.size(), 6u);
  EXPECT_EQ(server_.http().requests().back().header("User-Agent"), "orvanta-plugins/0.2.0");
}

TEST_F(RegistrySyncTest, AFailedRefreshKeepsTheLastGoodIndex) {
  // A good refresh first, so there are counts, a name and a cache file that the failures below
  // could damage.
  ASSERT_EQ(official().last_error, std::nullopt);
  const std::string good = cached("official");
  // The signature is fetched from the address of the index with `.sig` appended.
  const std::string sig_url = server_.official_url() + ".sig";
  struct Case {
    std::string what;
    IndexBody body;
    SignatureForm form;
    std::string error;
  };
  // The first two cases serve an empty index. Had it been accepted in spite of its signature, the
  // counts would drop to 0 and the cache would change. The fifth is wrong in two ways and fixes
  // the order: the signature is checked before the text is parsed.
  const Case cases[] = {
      {"a wrong signature", IndexBody::kEmpty, SignatureForm::kWrong, std::string(kBadSignature)},
      {"no signature file", IndexBody::kEmpty, SignatureForm::kMissing,
       fmt::format("官方源缺签名文件：{} 返回 404 Not Found", sig_url)},
      {"a newer format", IndexBody::kSchema2, SignatureForm::kHex, "清单格式版本是 2，本体只认 1；先升级本体"},
      {"signed, but not JSON", IndexBody::kInvalidJson, SignatureForm::kHex,
       "清单不是合法的 index.json：expected value at line 1 column 1"},
      {"not JSON, badly signed: the signature first", IndexBody::kInvalidJson, SignatureForm::kWrong,
       std::string(kBadSignature)},
      {"a member given twice", IndexBody::kRepeatedMember, SignatureForm::kHex,
       "清单不是合法的 index.json：duplicate field `id` at line 1 column 42"},
  };
  for (const Case& c : cases) {
    server_.serve_official(c.body, c.form);
    const Source s = official();
    EXPECT_EQ(s.last_error, c.error) << c.what;
    EXPECT_EQ(s.plugin_count, 5u) << c.what;
    EXPECT_EQ(s.skipped, 1u) << c.what;
    EXPECT_EQ(s.index_name, "测试插件源") << c.what;
    EXPECT_TRUE(s.last_sync_ms) << c.what;
    EXPECT_EQ(cached("official"), good) << c.what;
  }

  // A good answer after the failures clears the error and replaces the old values, even where the
  // new ones are 0 or absent.
  server_.serve_official(IndexBody::kEmpty);
  const Source empty = official();
  EXPECT_EQ(empty.last_error, std::nullopt);
  EXPECT_EQ(empty.plugin_count, 0u);
  EXPECT_EQ(empty.skipped, 0u);
  EXPECT_EQ(empty.index_name, std::nullopt);
  EXPECT_EQ(cached("official"), "{}");
}

TEST_F(RegistrySyncTest, TheKeyListDecides) {
  const std::string other_seed(32, '\x07');
  // Puts a different public key in place of the fixture's, so the signature the server makes by
  // itself no longer verifies.
  io_.index_keys = {core::hex_encode(*core::ed25519_public_key(other_seed))};
  EXPECT_EQ(official().last_error, kBadSignature) << "the test pair's signature under another key";
  // Serves the index without a signature, so that the one made below with the other key is what
  // the refresh finds.
  server_.serve_index(RegistryServer::kOfficialPath, server_.index_body(IndexBody::kValid), SignatureForm::kMissing);
  const std::string body = server_.index_body(IndexBody::kValid);
  // The signed text is `host::kPluginIndexTag` followed by the body, not the body alone; a signer
  // that leaves out the tag gives a signature over different bytes.
  server_.http().on(
      std::string(RegistryServer::kOfficialPath) + ".sig",
      FakeAnswer{.body = core::hex_encode(*core::ed25519_sign(other_seed, std::string(host::kPluginIndexTag) + body))});
  EXPECT_EQ(official().last_error, std::nullopt);
}

TEST_F(RegistrySyncTest, SubscriptionsNeedNoSignature) {
  // The entry has an id but no name, version or package address, so it counts as skipped and does
  // not fail the index.
  server_.serve_index(kSubPath, R"({"schema":1,"name":"  ","plugins":[{"id":"x"}]})", SignatureForm::kMissing);
  const Source added = subscribe();
  const auto sources = sync(true);
  ASSERT_EQ(sources.size(), 2u);
  const Source& s = sources[1];
  EXPECT_EQ(s.id, added.id);
  EXPECT_EQ(s.last_error, std::nullopt);
  EXPECT_EQ(s.plugin_count, 0u);
  EXPECT_EQ(s.skipped, 1u);
  EXPECT_EQ(s.index_name, std::nullopt) << "a blank name";
  // The signature is not even asked for, so a subscription without one causes no failed request.
  EXPECT_EQ(server_.http().count(std::string(kSubPath) + ".sig"), 0u);
}

TEST_F(RegistrySyncTest, FailuresOfTheAddressAndTheTransfer) {
  const std::string unreachable = fmt::format("http://127.0.0.1:{}/i.json", vexa::testing::unused_loopback_port());
  // Writes the entries straight into the list, because `add_source` refuses a public http address.
  // The refresh must apply that rule itself to whatever the file holds. The official source is
  // switched off to leave these two alone.
  ASSERT_TRUE(update_sources(plugins_, [&](std::vector<Source>& sources) -> core::Result<void> {
    sources[0].enabled = false;
    Source pub;
    pub.id = "src-aaaaaaaaaa";
    pub.name = "public";
    pub.url = "http://8.8.8.8/i.json";
    Source gone = pub;
    gone.id = "src-bbbbbbbbbb";
    gone.url = unreachable;
    sources.push_back(pub);
    sources.push_back(gone);
    return {};
  }));
  const auto sources = sync(true);
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[1].last_error, "公网地址必须用 https；只有本机或内网地址（如 192.168.x.x、10.x.x.x）才允许 http");
  EXPECT_EQ(sources[2].last_error, fmt::format("连不上 {}：连接失败", unreachable));
  // A failed attempt records its time too; the waiting period before the next try is counted from
  // it.
  EXPECT_TRUE(sources[2].last_sync_ms);
  EXPECT_FALSE(fs::exists(cache_path(plugins_, "src-bbbbbbbbbb")));
}

TEST_F(RegistrySyncTest, OnlyDueSourcesAreFetched) {
  const std::string official_path(RegistryServer::kOfficialPath);
  const std::string sub_path(kSubPath);
  server_.serve_index(kSubPath, IndexBody::kEmpty);
  const Source sub = subscribe();
  // Requests are counted per path and never reset, so the expected numbers below are running
  // totals.
  auto fetched = [&](const std::string& path) { return server_.http().count(path); };

  sync(true);
  EXPECT_TRUE(fs::is_regular_file(cache_path(plugins_, "official")));
  ASSERT_EQ(fetched(official_path), 1u);
  ASSERT_EQ(fetched(sub_path), 1u);

  sync(false);
  EXPECT_EQ(fetched(official_path), 1u) << "refreshed within 30 minutes";
  EXPECT_EQ(fetched(sub_path), 1u);

  // Makes both sources due for different reasons: the subscription lost its cache file though its
  // time is fresh, and the official one is a second past the age limit though its cache is there.
  fs::remove(cache_path(plugins_, sub.id));
  set_last_sync("official", now_ms() - kStaleAfterMs - 1000);
  sync(false);
  EXPECT_EQ(fetched(official_path), 2u) << "refreshed 30 minutes ago";
  EXPECT_EQ(fetched(sub_path), 2u) << "its cache file was gone";
  // One minute short of the limit. The wide margin keeps the result the same if the test runs
  // slowly.
  set_last_sync("official", now_ms() - kStaleAfterMs + 60'000);
  sync(false);
  EXPECT_EQ(fetched(official_path), 2u) << "refreshed 29 minutes ago";

  ASSERT_TRUE(set_source_enabled(plugins_, "official", false));
  ASSERT_TRUE(set_source_enabled(plugins_, sub.id, false));
  // Even a missing cache file together with a forced refresh does not outweigh the switch.
  fs::remove(cache_path(plugins_, sub.id));
  const auto listed = sync(true);
  EXPECT_EQ(fetched(official_path), 2u) << "a switched-off source is never fetched";
  EXPECT_EQ(fetched(sub_path), 2u);
  EXPECT_EQ(listed, load_sources(plugins_));
}

TEST_F(RegistrySyncTest, AFailedSourceWithoutCacheIsTriedAgainOnlyLater) {
  // With status 500 the subscription never gets a cache file. If that alone made it due, a dead
  // server would be asked on each refresh.
  server_.http().on(std::string(kSubPath), FakeAnswer{.status = 500, .body = "down"});
  const Source sub = subscribe();
  auto fetched = [&] { return server_.http().count(kSubPath); };

  EXPECT_TRUE(sync(false).at(1).last_error);
  EXPECT_EQ(fetched(), 1u);
  sync(false);
  EXPECT_EQ(fetched(), 1u) << "failed just now, though it has no cache file";
  // One second past the retry limit, which is enough for an unforced refresh to try again.
  set_last_sync(sub.id, now_ms() - kRetryFailedAfterMs - 1000);
  sync(false);
  EXPECT_EQ(fetched(), 2u) << "failed a while ago";
  sync(true);
  EXPECT_EQ(fetched(), 3u) << "forced";
}

// Checks the decision by itself, without server or files: `is_due` is given the time and whether a
// cache exists, so the limits can be tested to the millisecond.
TEST(RegistryDue, WhenASourceIsFetched) {
  constexpr std::int64_t kNow = 10'000'000'000;
  constexpr std::int64_t kGap = 10'000;
  struct Case {
    std::string what;
    bool enabled;
    std::optional<std::int64_t> age;  // of the last attempt; none: never
    bool failed;
    bool cached;
    bool force;
    bool due;
  };
  // The limits are exclusive for age and inclusive for the forced gap. A failed source without a
  // cache is not due at exactly `kRetryFailedAfterMs` but is 1 ms later; a forced one is due at an
  // age of 10000 and not at 9999. A negative age is an attempt in the future, as after the clock
  // was set back; it counts as due, or the source would stay unfetched until the clock caught up.
  const Case cases[] = {
      {"switched off, even forced", false, std::nullopt, false, false, true, false},
      {"never refreshed", true, std::nullopt, false, false, false, true},
      {"fresh with its cache", true, 60'000, false, true, false, false},
      {"stale", true, kStaleAfterMs + 1, false, true, false, true},
      {"fresh without its cache", true, 60'000, false, false, false, true},
      {"failed lately without a cache", true, kRetryFailedAfterMs, true, false, false, false},
      {"failed a while ago without a cache", true, kRetryFailedAfterMs + 1, true, false, false, true},
      {"failed lately with a cache", true, 60'000, true, true, false, false},
      {"failed in the future (the clock went back)", true, -60'000, true, false, false, true},
      {"forced", true, kGap, false, true, true, true},
      {"forced within the gap", true, kGap - 1, false, true, true, false},
      {"forced within the gap, but due anyway", true, kGap - 1, false, false, true, true},
      {"forced, last attempt in the future", true, -1, false, true, true, true},
  };
  for (const Case& c : cases) {
    Source s;
    s.enabled = c.enabled;
    // Without an age the time stays unset, which means never tried. An age of 9999 gives a last
    // attempt at 9999990001.
    if (c.age) s.last_sync_ms = kNow - *c.age;
    if (c.failed) s.last_error = "连不上";
    DueRule rule;
    rule.force = c.force;
    rule.forced_gap_ms = kGap;
    EXPECT_EQ(is_due(s, rule, kNow, c.cached), c.due) << c.what;
  }
  // The last attempt is at this very moment and the cache exists, so force alone makes the source
  // due. `forced_gap_ms` keeps its default here.
  Source s;
  s.last_sync_ms = kNow;
  DueRule plain_force;
  plain_force.force = true;
  EXPECT_TRUE(is_due(s, plain_force, kNow, true)) << "no gap: every forced refresh fetches";
}

TEST_F(RegistrySyncTest, ChangesMadeDuringARefreshAreKept) {
  const Source removed = subscribe("/removed/index.json");
  const Source kept = subscribe("/kept/index.json");
  // Each answer changes the list while the refresh is under way.
  server_.http().on("/removed/index.json", [&](const FakeRequest&) {
    EXPECT_TRUE(remove_source(plugins_, removed.id));
    return FakeAnswer{.body = "{}"};
  });
  server_.http().on("/kept/index.json", [&](const FakeRequest&) {
    EXPECT_TRUE(set_source_enabled(plugins_, kept.id, false));
    return FakeAnswer{.body = "{}"};
  });
  // The refresh must merge its results into the list as it stands after the fetches. Writing back
  // the list it started with would restore the removed source and undo the switch.
  const auto sources = sync(true);
  ASSERT_EQ(sources.size(), 2u) << "the removed source is not written back";
  EXPECT_EQ(sources[1].id, kept.id);
  EXPECT_FALSE(sources[1].enabled) << "the switch made meanwhile";
  EXPECT_TRUE(sources[1].last_sync_ms) << "and the refresh";
  EXPECT_EQ(load_sources(plugins_), sources);
  EXPECT_FALSE(fs::exists(cache_path(plugins_, removed.id))) << "nor is its cache kept";
}

TEST_F(RegistrySyncTest, AChangedOfficialAddressDropsOnlyTheTime) {
  const Source before = official();
  ASSERT_EQ(before.plugin_count, 5u);
  server_.serve_index("/mirror/orvanta/plugins/index.json", IndexBody::kEmpty);
  // Declared after the first refresh, so the stored entry belongs to the earlier address. From
  // here on the official source is the mirror.
  vexa::testing::ScopedEnv moved("VEXA_OFFICIAL_PLUGINS_URL",
                                 server_.url("/mirror/orvanta/plugins/index.json").c_str());
  const Source listed = load_sources(plugins_).at(0);
  EXPECT_EQ(listed.plugin_count, 5u);
  EXPECT_EQ(listed.skipped, 1u);
  EXPECT_FALSE(listed.last_sync_ms);
  // Unforced on purpose: the dropped time alone must make the source due, although the earlier
  // refresh left a cache file.
  const Source again = official(false);
  EXPECT_EQ(again.plugin_count, 0u) << "never refreshed at this address: due";
  EXPECT_TRUE(again.last_sync_ms);
}

}  // namespace
}  // namespace vexa::plugins::registry
