/*
 * Runs SourceRefresh against a test HTTP server and counts the requests for one subscribed index.
 * The fixture's refresh() blocks until the listing answers: with a wait of 0ms it gets what is
 * known now, with the default minute it can see a running fetch end. Tests call subscribe() first,
 * as SetUp switches the official source off. A fetch saves its outcome with the sources, where the
 * tests read it back or rewrite the last sync time.
 */
#include "vexa-plugins/src/source_refresh.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-plugins/tests/registry_fixture.hpp"
#include "vexa-plugins/tests/registry_server.hpp"

namespace vexa::plugins::registry {
namespace {

using namespace std::chrono_literals;
using vexa::testing::FakeAnswer;
using vexa::testing::FakeRequest;
using vexa::testing::IndexBody;

constexpr std::string_view kSubPath = "/sub/index.json";

// A subscription beside the switched-off official source, refreshed through
// one SourceRefresh as the server's listings share it.
class SourceRefreshTest : public plugins::testing::RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    ASSERT_TRUE(set_source_enabled(plugins_, "official", false));
    refresh_ = std::make_unique<SourceRefresh>(plugins_, io_, runtime_.executor());
  }
  RefreshedList refresh(bool force, std::chrono::milliseconds wait = 1min) {
    return runtime_.block_on(refresh_->refresh(force, wait));
  }
  Source subscribe() {
    auto added = add_source(plugins_, "sub", server_.url(kSubPath));
    EXPECT_TRUE(added) << added.error().message();
    return added.value_or(Source{});
  }
  std::size_t fetched() { return server_.http().count(kSubPath); }
  void set_last_sync(std::int64_t ms) {
    ASSERT_TRUE(update_sources(plugins_, [&](std::vector<Source>& sources) -> core::Result<void> {
      // Index 1 is the subscription; the official source keeps index 0 although it is switched
      // off.
      sources.at(1).last_sync_ms = ms;
      return {};
    }));
  }

  std::unique_ptr<SourceRefresh> refresh_;
};

TEST_F(SourceRefreshTest, ListingsShareOneFetchAndDoNotWaitForIt) {
  // The index is answered once `release` is set, at the latest when the
  // test ends (a broken promise also ends the wait).
  std::promise<void> release;
  // A shared future can be copied with the handler and waited on by several requests, which a
  // plain future does not allow.
  server_.http().on(std::string(kSubPath), [held = release.get_future().share()](const FakeRequest&) {
    held.wait();
    return FakeAnswer{.body = "{}"};
  });
  subscribe();

  // The handler is still held, so the fetch cannot have ended and `refreshing` does not depend on
  // timing.
  const RefreshedList first = refresh(false, 0ms);
  EXPECT_TRUE(first.refreshing);
  ASSERT_EQ(first.sources.size(), 2u);
  EXPECT_FALSE(first.sources[1].last_sync_ms) << "answered what it had";
  // A forced listing must join the running fetch as well; the count of 1 further down proves it.
  for (const bool force : {false, true}) {
    EXPECT_TRUE(refresh(force, 0ms).refreshing) << force;
  }

  release.set_value();
  const RefreshedList done = refresh(false);
  EXPECT_FALSE(done.refreshing);
  ASSERT_EQ(done.sources.size(), 2u);
  EXPECT_TRUE(done.sources[1].last_sync_ms);
  EXPECT_EQ(done.sources[1].last_error, std::nullopt);
  EXPECT_EQ(done.sources, load_sources(plugins_)) << "the fetch saved its outcome";
  EXPECT_EQ(fetched(), 1u) << "one fetch for all the listings";
  EXPECT_FALSE(refresh(false, 0ms).refreshing) << "nothing due, nothing running";
}

TEST_F(SourceRefreshTest, AForcedRefreshAsksASourceAtMostOncePerGap) {
  server_.serve_index(kSubPath, IndexBody::kEmpty);
  subscribe();
  EXPECT_FALSE(refresh(true).refreshing);
  EXPECT_EQ(fetched(), 1u);
  refresh(true);
  EXPECT_EQ(fetched(), 1u) << "asked just now";
  // One second older than the gap, so the source may be asked again.
  set_last_sync(now_ms() - kForcedRefreshGapMs - 1000);
  refresh(true);
  EXPECT_EQ(fetched(), 2u) << "asked before the gap";
  // The time since the last attempt is now about -60,000 ms. A bare "less than the gap" check
  // would hold the source back until the clock caught up.
  set_last_sync(now_ms() + 60'000);
  refresh(true);
  EXPECT_EQ(fetched(), 3u) << "a last attempt in the future is no reason to wait";
}

}  // namespace
}  // namespace vexa::plugins::registry
