#include <gtest/gtest.h>

#include <atomic>

#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/src/gateway_mode.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-collect/tests/fake_gateway.hpp"
#include "vexa-collect/tests/fake_project.hpp"
#include "vexa-collect/tests/screen_fixture.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/log.hpp"

namespace vexa::collect::runtime {
namespace {

using namespace std::chrono_literals;
namespace paths = zentra_paths;

int count_events(const core::log::ScopedCapture& capture, std::string_view part) {
  int n = 0;
  for (const auto& e : capture.events()) n += e.message.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// A runtime over a fake project and a steady clock that the test moves.
class GatewayFixture : public ::testing::Test {
 protected:
  GatewayFixture() : project_(std::make_shared<testing::FakeProject>()) {
    RuntimeClock clock;
    clock.steady = [this] { return base_ + std::chrono::milliseconds(offset_ms_.load()); };
    rt_ = std::make_shared<Runtime>(dir_.path(), project_, clock, async_.blocking());
  }
  ~GatewayFixture() override { gateway_.expect_only_read_paths(); }

  GatewayRead read(std::string address, std::vector<std::string> names = {"A"}) {
    return async_.block_on(read_gateway(rt_, std::move(address), std::move(names)));
  }
  void advance(std::chrono::milliseconds d) { offset_ms_ += d.count(); }
  std::optional<std::uint32_t> failures() const {
    return rt_->gateway.update([&](std::optional<GatewayState>& gw) -> std::optional<std::uint32_t> {
      if (!gw) return std::nullopt;
      return gw->failures;
    });
  }
  // The gateway's address with credentials, as a configuration may hold it.
  std::string secret_url() const { return "http://ops:hunter2@127.0.0.1:" + std::to_string(gateway_.port()); }

  const SteadyTime base_ = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> offset_ms_{0};
  core::AsyncRuntime async_{2, 2};
  testing::FakeGateway gateway_;
  testing::TempDataDir dir_;
  std::shared_ptr<testing::FakeProject> project_;
  std::shared_ptr<Runtime> rt_;
};

using LegacyGatewayRead = GatewayFixture;

TEST_F(LegacyGatewayRead, BlankOrUnusableAddressFailsWithoutStateOrRequest) {
  const auto blank = read("  ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().kind(), model::CollectErrorKind::kConfig);
  EXPECT_EQ(blank.error().message(), "尚未配置 ZENTRA 地址，请在「设置」页填写地址");
  for (int i = 0; i < 2; ++i) {
    const auto bad = read("ftp://127.0.0.1:1");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), model::CollectErrorKind::kConfig);
    EXPECT_EQ(bad.error().message().find("秒后重试"), std::string::npos);  // no back-off
  }
  EXPECT_EQ(failures(), std::nullopt);
  EXPECT_EQ(gateway_.total(), 0u);
}

TEST_F(LegacyGatewayRead, FailuresBackOffAndTheRecoveryIsLoggedOnce) {
  core::log::ScopedCapture capture;
  gateway_.answer(paths::kRead, "{}", 503);
  const auto first = read(secret_url());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), model::CollectErrorKind::kComm);
  EXPECT_TRUE(first.error().message().ends_with("（2 秒后重试）")) << first.error().message();
  EXPECT_EQ(gateway_.count(paths::kRead), 1u);

  // Within the back-off the stored error answers, with the time left.
  advance(1200ms);
  const auto gated = read(secret_url());
  ASSERT_FALSE(gated);
  EXPECT_TRUE(gated.error().message().ends_with("（1 秒后重试）")) << gated.error().message();
  EXPECT_EQ(gateway_.count(paths::kRead), 1u);

  advance(1000ms);
  const auto second = read(secret_url());
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().message().ends_with("（4 秒后重试）")) << second.error().message();
  EXPECT_EQ(failures(), 2u);

  advance(5000ms);
  gateway_.answer(paths::kRead, R"({"tagDatas":{"A":7}})");
  const auto good = read(secret_url());
  ASSERT_TRUE(good) << good.error().fmt();
  EXPECT_EQ(good->at("A").value, model::PointValue(7.0));
  EXPECT_EQ(failures(), 0u);
  ASSERT_TRUE(read(secret_url()));

  EXPECT_EQ(count_events(capture, "ZENTRA 读取失败（"), 1);
  EXPECT_EQ(count_events(capture, "ZENTRA 已恢复连接："), 1);
  EXPECT_TRUE(capture.contains(core::log::Level::kWarn, kRuntimeLog, "ZENTRA 读取失败（http://***@127.0.0.1"));
  EXPECT_TRUE(capture.contains(core::log::Level::kInfo, kRuntimeLog, "ZENTRA 已恢复连接：http://***@127.0.0.1"));
  for (const auto& e : capture.events()) EXPECT_EQ(e.message.find("hunter2"), std::string::npos) << e.message;
}

TEST_F(LegacyGatewayRead, AnswerAfterAnAddressChangeIsNotCounted) {
  const std::string url = gateway_.url();
  gateway_.answer(paths::kRead, testing::FakeHandler([this](const testing::FakeRequest&) {
                    return rt_->gateway.update([&](std::optional<GatewayState>& gw) {
                      if (gw) gw->address = "http://127.0.0.1:9";
                      return testing::FakeAnswer{.status = 503};
                    });
                  }));
  const auto failed = read(url);
  ASSERT_FALSE(failed);
  // Returned as the read gave it: no retry note, no back-off recorded.
  EXPECT_EQ(failed.error().message().find("秒后重试"), std::string::npos) << failed.error().message();
  EXPECT_EQ(failures(), 0u);
  // The state now belongs to another address: the next read builds a client
  // for its own and asks at once.
  ASSERT_FALSE(read(url));
  EXPECT_EQ(gateway_.count(paths::kRead), 2u);
}

model::TagDef tag(std::string name, model::TagKind kind = model::TagKind::kIo, std::string expression = "") {
  model::TagDef t;
  t.name = std::move(name);
  t.kind = kind;
  t.expression = std::move(expression);
  return t;
}

TEST(GatewayReadNames, IoTagsNamedAnywhereAndReachedThroughFormulas) {
  const std::vector<model::TagDef> tags = {
      tag("P1"),
      tag("P2"),
      tag("ST"),
      tag("AL"),
      tag("SNAP"),
      tag("OFF"),
      tag("HI"),
      tag("RUN"),
      tag("IN1"),
      tag("IN2"),
      tag("MEM", model::TagKind::kInternal),
      tag("C1", model::TagKind::kCalc, "C2 + IN1"),
      tag("C2", model::TagKind::kCalc, "IN2 * 2 + MEM"),
      tag("BAD", model::TagKind::kCalc, "(("),
  };
  TagIndex index;
  for (const auto& t : tags) index.emplace(t.name, &t);
  const NameSet calc = {"BAD", "C1", "C2"};

  auto screen = testing::make_screen("s1", {testing::make_unit("u1", "run",
                                                               {{.id = "a", .tag = std::string(" P1 ")},
                                                                {.id = "b", .tag = std::string("C1")},
                                                                {.id = "c", .tag = std::string("BAD")},
                                                                {.id = "d", .tag = std::string("GHOST")}})});
  screen.units[0].status_tag = "ST";
  std::vector<model::AlarmRule> rules(2);
  rules[0].tag = "AL";
  rules[0].snapshot_tags = {"SNAP", "MEM"};
  rules[1].tag = "OFF";
  rules[1].enabled = false;
  std::vector<model::HistoryGroup> groups(1);
  groups[0].tags = {"HI", "P2"};
  model::OeeProjectConfig oee;
  oee.equipments.resize(2);
  oee.equipments[0].run_tag = "RUN";
  oee.equipments[1].run_tag = "OFF";
  oee.equipments[1].enabled = false;

  // GHOST is bound by a point, so it is asked for as the frame shows it; the
  // internal, disabled and calculated names are not.
  EXPECT_EQ(gateway_read_names(std::vector{screen}, index, calc, rules, groups, oee),
            (NameSet{"AL", "GHOST", "HI", "IN1", "IN2", "P1", "P2", "RUN", "SNAP", "ST"}));
  EXPECT_EQ(gateway_read_names({}, index, calc, std::nullopt, std::nullopt, std::nullopt), NameSet{});
}

// A legacy gateway configuration (no channels of its own) outside bucket
// passes reads through the shared gateway client.
class GatewayMode : public GatewayFixture {
 protected:
  GatewayMode() {
    model::TagDef flow = tag("FLOW");
    project_->edit([&](auto& p) {
      p.tags = {flow};
      p.screens = {testing::one_point({.id = "p1", .tag = std::string("FLOW")})};
    });
    rt_->config.update([&](model::CollectConfig& cfg) {
      cfg.mode = model::SourceMode::kZentra;
      cfg.zentra_url = gateway_.url();
    });
  }
  std::optional<ScreenSnapshot> frame() const { return rt_->live.latest_frame("s1"); }
  ChannelStats stats() const {
    return rt_->stats.update([&](ChannelRunStatsMap& table) { return table.at("default_zentra"); });
  }
};

TEST_F(GatewayMode, CollectNowReadsTheGatewayAndRecordsTheLegacyChannel) {
  gateway_.answer(paths::kRead, R"({"tagDatas":{"FLOW":12.5}})");
  async_.block_on(collect_now(rt_));
  EXPECT_EQ(gateway_.count(paths::kRead), 1u);
  const auto f = frame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->comm.mode, "zentra");
  EXPECT_EQ(f->points.at("p1").value, model::PointValue(12.5));
  EXPECT_EQ(f->points.at("p1").source, "zentra");
  EXPECT_TRUE(stats().online);
  EXPECT_EQ(stats().total_polls, 1u);
  {
    rt_->live.update([&](CollectState& cs) { EXPECT_EQ(cs.live.at("FLOW").value, model::PointValue(12.5)); });
  }
}

TEST_F(GatewayMode, BackOffAnswersStillCountAsFailuresOfTheChannel) {
  gateway_.answer(paths::kRead, "{}", 503);
  async_.block_on(collect_now(rt_));
  async_.block_on(collect_now(rt_));  // within the back-off: no request
  EXPECT_EQ(gateway_.count(paths::kRead), 1u);
  const ChannelStats s = stats();
  EXPECT_FALSE(s.online);
  EXPECT_EQ(s.consecutive_failures, 2u);
  EXPECT_EQ(s.total_errors, 2u);
  ASSERT_TRUE(s.last_err);
  EXPECT_NE(s.last_err->find("秒后重试"), std::string::npos) << *s.last_err;
  const auto f = frame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->comm.label, "ZENTRA 离线");
  EXPECT_EQ(f->points.at("p1").quality, model::Quality::kDeviceDisconnect);
}

}  // namespace
}  // namespace vexa::collect::runtime
