#include "vexa-collect/src/channel_read.hpp"

#include <gtest/gtest.h>

#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/tests/fake_plugin_host.hpp"
#include "vexa-collect/tests/fake_project.hpp"
#include "vexa-collect/tests/screen_fixture.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/log.hpp"

namespace vexa::collect::runtime {
namespace {

model::ChannelConfig driver(bool enabled = true) {
  model::ChannelConfig c;
  c.id = "plc";
  c.name = "一号线";
  c.kind = model::ChannelKind::kPluginDriver;
  c.plugin_id = "modbus";
  c.protocol = "modbus-tcp";
  c.enabled = enabled;
  return c;
}

class ChannelRead : public ::testing::Test {
 protected:
  ChannelRead()
      : project_(std::make_shared<testing::FakeProject>()), host_(std::make_shared<testing::FakePluginHost>()) {
    host_->add_driver("modbus", "modbus-tcp");
    rt_ = std::make_shared<Runtime>(dir_.path(), project_, RuntimeClock{}, core::BlockingPool{}, host_);
  }
  std::expected<LiveSampleMap, model::CollectError> read(const model::ChannelConfig& channel, bool bypass,
                                                         std::vector<std::string> names = {"T1", "T2"}) {
    return async_.block_on(read_channel(rt_, channel, std::move(names), {}, bypass));
  }

  testing::TempDataDir dir_;
  std::shared_ptr<testing::FakeProject> project_;
  std::shared_ptr<testing::FakePluginHost> host_;
  std::shared_ptr<Runtime> rt_;
  core::AsyncRuntime async_{2, 1};
};

TEST_F(ChannelRead, DisabledChannelIsRefusedWithoutStatistics) {
  const auto refused = read(driver(false), true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "通道「一号线」已停用");
  EXPECT_TRUE(rt_->stats.read([](const ChannelRunStatsMap& table) { return table.empty(); }));
}

TEST_F(ChannelRead, GoodAnswerGivesOneSamplePerName) {
  host_->script("read", testing::text_result(R"({"samples": {"T1": {"value": 3, "quality": " GOOD "}}})"));
  const auto samples = read(driver(), false);
  ASSERT_TRUE(samples);
  EXPECT_EQ(samples->at("T1").value, model::PointValue(3.0));
  EXPECT_EQ(samples->at("T2").quality, model::Quality::kNotExist);
  rt_->stats.update([&](ChannelRunStatsMap& table) {
    EXPECT_TRUE(table.at("plc").online);
    EXPECT_EQ(table.at("plc").total_polls, 1u);
  });
}

TEST_F(ChannelRead, FailureStartsABackOffThatOnlyBypassingReadsIgnore) {
  core::log::ScopedCapture capture;
  host_->script("read", testing::text_result(R"({"online": false, "samples": {}})"));
  const auto first = read(driver(), false);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "现场设备断开连接（2 秒后重试）");
  EXPECT_TRUE(capture.contains(core::log::Level::kWarn, kRuntimeLog,
                               "通道「一号线」采集失败：通讯断开或超时：现场设备断开连接"));

  const auto gated = read(driver(), false);
  ASSERT_FALSE(gated);
  EXPECT_EQ(host_->calls.size(), 1u);  // answered from the back-off
  EXPECT_NE(gated.error().message().find("秒后重试"), std::string::npos);

  host_->script("read", testing::text_result(R"({"samples": {}})"));
  ASSERT_TRUE(read(driver(), true));
  EXPECT_EQ(host_->calls.size(), 2u);
  EXPECT_TRUE(capture.contains(core::log::Level::kInfo, kRuntimeLog, "通道「一号线」已恢复连接"));
}

TEST_F(ChannelRead, DriverChannelWithoutNamesAsksNoPlugin) {
  ASSERT_TRUE(read(driver(), false, {}));
  EXPECT_TRUE(host_->calls.empty());
}

TEST_F(ChannelRead, CollectNowPutsDriverValuesIntoTheFrames) {
  host_->script("read", testing::text_result(R"({"samples": {"FLOW": {"value": 42.5, "quality": "ok"}}})"));
  model::TagDef flow;
  flow.name = "FLOW";
  flow.channel_id = "plc";
  flow.address = "40001";
  project_->edit([&](auto& p) {
    p.tags = {flow};
    p.screens = {testing::one_point({.id = "p1", .tag = std::string("FLOW")})};
  });
  {
    rt_->config.update([&](model::CollectConfig& cfg) { cfg.channels = {driver()}; });
  }
  async_.block_on(collect_now(rt_));
  const auto frame = [&] { return rt_->live.latest_frame("s1"); }();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->points.at("p1").value, model::PointValue(42.5));
  EXPECT_EQ(frame->points.at("p1").quality, model::Quality::kGood);
  EXPECT_TRUE(frame->comm.online);
}

}  // namespace
}  // namespace vexa::collect::runtime
