#include "vexa-collect/src/channel_health.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"

namespace vexa::collect {
namespace {

namespace json = core::json;

TEST(ChannelHealthTest, DerivationAndForms) {
  model::CollectConfig config;
  model::ChannelConfig sim;
  sim.id = "sim1";
  sim.name = "仿真";
  sim.enabled = false;
  model::ChannelConfig gw;
  gw.id = "line-1";
  gw.name = "一号线";
  gw.kind = model::ChannelKind::kZentra;
  gw.protocol = "zentra";
  model::ChannelConfig sim2 = sim;
  sim2.id = "sim2";
  sim2.enabled = true;
  config.channels = {sim, gw, sim2};
  CollectPolicies p;
  p.tag_channels = {{"A", "line-1"}, {"B", "line-1"}, {"C", "line-1"}, {"D", "sim2"}};
  p.policies["A"] = {model::CollectMode::kAuto, model::EffectivePolicy::kProactive, ""};
  p.policies["B"] = {model::CollectMode::kAuto, model::EffectivePolicy::kIdle, ""};
  p.policies["C"] = {model::CollectMode::kAuto, model::EffectivePolicy::kOnDemand, ""};
  ChannelStatsMap stats;
  stats["line-1"] = {true, "08:00:00", std::string("x"), 12, 10, 0, 5, 1};
  stats["sim1"] = {true, "", std::nullopt, 1, 1, 0, 1, 0};
  const auto healths = derive_channel_healths(config, stats, p);
  ASSERT_EQ(healths.size(), 3u);
  EXPECT_FALSE(healths[0].online);  // disabled, whatever the statistics say
  EXPECT_TRUE(healths[1].online);
  EXPECT_TRUE(healths[2].online);  // enabled sim without statistics
  EXPECT_EQ(healths[1].tag_count, 3u);
  EXPECT_EQ(healths[1].proactive_count, 1u);
  EXPECT_EQ(healths[1].on_demand_count, 1u);
  EXPECT_EQ(healths[1].idle_count, 1u);
  EXPECT_EQ(healths[2].idle_count, 1u);  // a name without policy counts as idle

  std::string direct;
  json::TextWriter w(direct);
  write_channel_health(w, healths[2]);
  EXPECT_EQ(direct, R"({"id":"sim2","name":"仿真","kind":"sim","protocol":"","enabled":true,"online":true,)"
                    R"("last_ok_at":"","last_rtt_ms":0,"avg_rtt_ms":0,"consecutive_failures":0,"total_polls":0,)"
                    R"("total_errors":0,"tag_count":1,"proactive_count":0,"reactive_count":0,"on_demand_count":0,)"
                    R"("idle_count":1})");
  const std::string value = json::to_compact(channel_healths_to_value({healths[1]}));
  EXPECT_TRUE(value.starts_with(R"([{"avg_rtt_ms":10,"consecutive_failures":0,"enabled":true,"id":"line-1",)"))
      << value;
  EXPECT_NE(value.find(R"("last_err":"x")"), std::string::npos);

  std::vector<model::TagDef> tags;
  model::TagValueMap values;
  SystemTagContext ctx{tags, values, "09:00:00"};
  push_channel_system_tags(ctx, healths);
  ASSERT_EQ(tags.size(), 9u);
  EXPECT_EQ(tags[3].name, "System_Ch_line_1_Online");
  EXPECT_EQ(tags[4].name, "System_Ch_line_1_LatencyMs");
  EXPECT_EQ(tags[4].decimals, std::optional<std::uint8_t>(1));
  EXPECT_EQ(tags[5].unit, "次");
  EXPECT_EQ(tags[3].desc, "通道「一号线」在线状态");
  EXPECT_EQ(values.at("System_Ch_line_1_LatencyMs").value, model::PointValue(12.0));
  EXPECT_EQ(values.at("System_Ch_sim1_Online").value, model::PointValue(false));
  EXPECT_EQ(values.at("System_Ch_sim1_Online").source, "system");
}

TEST(ChannelsViewTest, Body) {
  ChannelsView view;
  model::ChannelConfig sim;
  sim.id = "sim1";
  sim.name = "仿真";
  sim.protocol = "sim";
  view.channels = {sim};
  view.default_channel_id = "sim1";
  ProtocolCatalogEntry driver{model::ChannelKind::kPluginDriver, "modbus", "Modbus 驱动", {}};
  driver.meta.protocol = "modbus-tcp";
  driver.meta.display_name = "Modbus";
  view.protocols = {driver};
  const std::string body = write_channels_view(view);
  EXPECT_TRUE(body.starts_with(R"({"channels":[{"id":"sim1",)")) << body;
  EXPECT_NE(
      body.find(
          R"("healths":[],"protocols":[{"kind":"plugin_driver","plugin_id":"modbus","plugin_name":"Modbus 驱动","protocol":"modbus-tcp",)"),
      std::string::npos)
      << body;
  EXPECT_TRUE(body.ends_with(
      R"("default_channel_id":"sim1","allowed_poll_intervals_ms":[100,500,1000,2000,5000,10000],"read_only":true})"))
      << body;
}

}  // namespace
}  // namespace vexa::collect
