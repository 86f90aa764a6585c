#include "vexa-collect/src/channel_stats.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vexa::collect {
namespace {

using std::chrono::seconds;

TEST(ChannelRunStats, BackOffDoublesUpToThirtySeconds) {
  auto stats = ChannelRunStats::make("sig", false);
  const SteadyTime now{};
  const auto error = model::CollectError::comm("超时");
  std::vector<std::uint64_t> backoffs;
  for (int i = 0; i < 7; ++i) backoffs.push_back(stats.record_failure(error, 10, now));
  EXPECT_EQ(backoffs, (std::vector<std::uint64_t>{2, 4, 8, 16, 30, 30, 30}));
  EXPECT_EQ(stats.backoff_until, now + seconds(30));
  EXPECT_EQ(stats.last_err, error.fmt());
  EXPECT_FALSE(stats.online);

  stats.consecutive_failures = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(stats.record_failure(error, 10, now), 30u);
  EXPECT_EQ(stats.consecutive_failures, std::numeric_limits<std::uint32_t>::max());
}

TEST(ChannelRunStats, SuccessEndsTheSeriesAndKeepsTheErrorCount) {
  auto stats = ChannelRunStats::make("sig", false);
  stats.record_failure(model::CollectError::comm("超时"), 2500, SteadyTime{});
  stats.record_failure(model::CollectError::comm("超时"), 2500, SteadyTime{});
  EXPECT_EQ(stats.record_success(40, "08:00:01"), 3u);
  EXPECT_TRUE(stats.online);
  EXPECT_EQ(stats.consecutive_failures, 0u);
  EXPECT_EQ(stats.last_err, std::nullopt);
  EXPECT_EQ(stats.backoff_until, std::nullopt);
  EXPECT_EQ(stats.total_errors, 2u);
  EXPECT_EQ(stats.last_ok_at, "08:00:01");
}

TEST(ChannelRunStats, AverageRoundTripStartsAtTheFirstGoodRead) {
  struct Case {
    const char* name;
    int failures_first;
    std::vector<std::uint64_t> successes;
    std::uint64_t average;
  };
  const std::vector<Case> cases = {
      {"first read good", 0, {40}, 40},
      {"second good read blends one fifth", 0, {40, 90}, 50},
      {"failures before the first good read do not dilute it", 3, {40}, 40},
      {"and later reads blend as usual", 3, {40, 90}, 50},
  };
  for (const auto& c : cases) {
    auto stats = ChannelRunStats::make("sig", false);
    for (int i = 0; i < c.failures_first; ++i) stats.record_failure(model::CollectError::comm("x"), 2500, SteadyTime{});
    for (const auto rtt : c.successes) stats.record_success(rtt, "08:00:00");
    EXPECT_EQ(stats.avg_rtt_ms, c.average) << c.name;
  }
}

TEST(WithRetryNote, RoundsTheTimeLeftUpAndKeepsOtherClasses) {
  using std::chrono::milliseconds;
  struct Case {
    model::CollectError error;
    std::chrono::nanoseconds left;
    std::string message;
  };
  const std::vector<Case> cases = {
      {model::CollectError::comm("连接被拒绝"), milliseconds(2300), "连接被拒绝（3 秒后重试）"},
      {model::CollectError::protocol("坏应答"), milliseconds(200), "坏应答（1 秒后重试）"},
      {model::CollectError::comm("连接被拒绝"), seconds(4), "连接被拒绝（4 秒后重试）"},
      {model::CollectError::config("地址为空"), seconds(4), "地址为空"},
  };
  for (const auto& c : cases) {
    const auto noted = runtime::with_retry_note(c.error, c.left);
    EXPECT_EQ(noted.kind(), c.error.kind());
    EXPECT_EQ(noted.message(), c.message);
  }
}

}  // namespace
}  // namespace vexa::collect
