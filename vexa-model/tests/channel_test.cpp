#include "vexa-model/src/channel.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::model {
namespace {

const std::string kIdMessageTail = "」无效：需以小写字母开头，仅含小写字母/数字/下划线/短横线（2–48 字符）";

ChannelConfig channel(std::string id, ChannelKind kind = ChannelKind::kSim) {
  ChannelConfig c;
  c.id = std::move(id);
  c.kind = kind;
  return c;
}

ChannelConfig gateway(std::string id, json::Object params, bool enabled = true) {
  ChannelConfig c = channel(std::move(id), ChannelKind::kZentra);
  c.params = std::move(params);
  c.enabled = enabled;
  return c;
}

ChannelConfig driver(std::string id, std::optional<std::string> plugin_id, bool enabled = true) {
  ChannelConfig c = channel(std::move(id), ChannelKind::kPluginDriver);
  c.plugin_id = std::move(plugin_id);
  c.enabled = enabled;
  return c;
}

json::Object params(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Object o;
  for (const auto& [k, v] : members) o.insert_or_assign(k, v);
  return o;
}

TEST(ChannelTest, IdRule) {
  struct Case {
    std::string given;
    bool accepted;
    std::string normalized;
  };
  const std::vector<Case> cases = {
      {"a", false, "a"},
      {"ab", true, "ab"},
      {"a" + std::string(47, 'x'), true, "a" + std::string(47, 'x')},
      {"a" + std::string(48, 'x'), false, "a" + std::string(48, 'x')},
      {"1ab", false, "1ab"},
      {"_ab", false, "_ab"},
      {"-ab", false, "-ab"},
      {"aBc", false, "aBc"},
      {"a b", false, "a b"},
      {"plc_1-line", true, "plc_1-line"},
      {"  plc1 \t", true, "plc1"},
      {"\u3000plc1\u00a0", true, "plc1"},
      {"\u3000a\u00a0", false, "a"},
      {"频道", false, "频道"},
  };
  for (const Case& c : cases) {
    const auto got = normalize_channel(channel(c.given));
    if (c.accepted) {
      ASSERT_TRUE(got.has_value()) << c.given << ": " << got.error().message();
      EXPECT_EQ(got->id, c.normalized);
    } else {
      ASSERT_FALSE(got.has_value()) << c.given;
      EXPECT_EQ(got.error().message(), "通道 ID「" + c.normalized + kIdMessageTail);
      EXPECT_EQ(got.error().kind(), ErrorKind::kInvalid);
    }
  }
}

TEST(ChannelTest, NameProtocolAndPluginDefaults) {
  ChannelConfig blank_name = channel("sim1");
  blank_name.name = " \u3000 ";
  EXPECT_EQ(normalize_channel(blank_name)->name, "sim1");

  ChannelConfig named = channel("sim1");
  named.name = "  一号仿真 ";
  named.protocol = " modbus ";
  EXPECT_EQ(normalize_channel(named)->name, "一号仿真");
  EXPECT_EQ(normalize_channel(named)->protocol, "modbus");

  EXPECT_EQ(normalize_channel(channel("s1", ChannelKind::kSim))->protocol, "sim");
  EXPECT_EQ(normalize_channel(channel("z1", ChannelKind::kZentra))->protocol, "zentra");
  EXPECT_EQ(normalize_channel(driver("d1", "drv"))->protocol, "");

  for (const std::optional<std::string>& missing : {std::optional<std::string>{}, std::optional<std::string>{" \t"}}) {
    const auto got = normalize_channel(driver("d1", missing));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "驱动插件通道「d1」缺少 plugin_id");
  }
  EXPECT_EQ(normalize_channel(driver("d1", " drv "))->plugin_id, " drv ");
  ChannelConfig sim_with_plugin = channel("s1");
  sim_with_plugin.plugin_id = " x ";
  EXPECT_EQ(normalize_channel(sim_with_plugin)->plugin_id, " x ");
}

TEST(ChannelTest, ClampsAndParams) {
  struct Case {
    std::uint64_t poll, timeout, want_poll, want_timeout;
  };
  for (const Case& c : std::vector<Case>{{0, 100, 100, 500},
                                         {100000, 45000, 60000, 30000},
                                         {100, 500, 100, 500},
                                         {60000, 30000, 60000, 30000},
                                         {2000, 2500, 2000, 2500}}) {
    ChannelConfig ch = channel("c1");
    ch.default_poll_ms = c.poll;
    ch.timeout_ms = c.timeout;
    const auto got = normalize_channel(ch);
    EXPECT_EQ(got->default_poll_ms, c.want_poll);
    EXPECT_EQ(got->timeout_ms, c.want_timeout);
  }
  for (const json::Value& v : {json::Value(nullptr), json::Value(json::Array{json::Value(1)}), json::Value("x"),
                               json::Value(3), json::Value(true)}) {
    ChannelConfig ch = channel("c1");
    ch.params = v;
    EXPECT_EQ(normalize_channel(ch)->params, json::Value(json::Object{}));
  }
  ChannelConfig keep = channel("c1");
  keep.collect_mode_override = CollectMode::kOnDemand;
  keep.enabled = false;
  EXPECT_EQ(normalize_channel(keep)->collect_mode_override, CollectMode::kOnDemand);
  EXPECT_FALSE(normalize_channel(keep)->enabled);
}

TEST(ChannelTest, GatewayUrlParam) {
  struct Case {
    json::Value params;
    std::string want;
  };
  const std::vector<Case> cases = {
      {params({{"base_url", " http://gw:8080 "}}), "http://gw:8080"},
      {params({{"zentra_url", "gw:8080/"}}), "gw:8080/"},
      {params({{"base_url", "http://a"}, {"zentra_url", "http://b"}}), "http://a"},
      {params({{"base_url", 12}, {"zentra_url", "http://b"}}), ""},
      {params({{"zentra_url", nullptr}}), ""},
      {json::Value(json::Object{}), ""},
      {json::Value("http://gw"), ""},
  };
  for (const Case& c : cases) {
    ChannelConfig ch = channel("z1", ChannelKind::kZentra);
    ch.params = c.params;
    EXPECT_EQ(gateway_url_param(ch), c.want);
  }
}

TEST(CollectConfigTest, TopLevelClampAndAddress) {
  CollectConfig c;
  c.poll_interval_ms = 100;
  c.zentra_url = "  GW.Local:8080/ ";
  c.mode = SourceMode::kSim;
  const auto got = normalize_collect_config(c);
  ASSERT_TRUE(got.has_value()) << got.error().fmt();
  EXPECT_EQ(got->poll_interval_ms, 500u);
  EXPECT_EQ(got->zentra_url, "http://gw.local:8080");
  EXPECT_EQ(got->mode, SourceMode::kSim);

  c.zentra_url = "ftp://gw";
  const auto refused = normalize_collect_config(c);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), CollectErrorKind::kConfig);
  EXPECT_EQ(refused.error().fmt(), "驱动配置无效：ZENTRA 地址必须为有效的 http/https 地址：ftp://gw");

  c.zentra_url = " \u3000";
  c.poll_interval_ms = 90000;
  EXPECT_EQ(normalize_collect_config(c)->zentra_url, "");
  EXPECT_EQ(normalize_collect_config(c)->poll_interval_ms, 60000u);
}

TEST(CollectConfigTest, ChannelFailuresStopAtTheFirst) {
  struct Case {
    std::vector<ChannelConfig> channels;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{channel("ok"), channel("X"), driver("d1", std::nullopt)}, "通道 ID「X" + kIdMessageTail},
      {{channel("ok"), driver("d1", std::nullopt), channel("X")}, "驱动插件通道「d1」缺少 plugin_id"},
      {{channel("ab"), channel(" ab ")}, "通道 ID「ab」重复"},
      {{channel("ab"), gateway("ab", params({{"base_url", "http://gw"}}), false)}, "通道 ID「ab」重复"},
      {{gateway("z1", params({{"base_url", "ftp://gw"}}), false)}, "ZENTRA 地址必须为有效的 http/https 地址：ftp://gw"},
      {{gateway("z1", params({{"zentra_url", "http://a b"}}))}, "ZENTRA 地址格式无效：http://a b"},
  };
  for (const Case& c : cases) {
    CollectConfig config;
    config.channels = c.channels;
    const auto got = normalize_collect_config(config);
    ASSERT_FALSE(got.has_value()) << c.message;
    EXPECT_EQ(got.error(), CollectError::config(c.message));
  }
}

TEST(CollectConfigTest, GatewayChannelAddress) {
  CollectConfig config;
  config.channels = {gateway("z1", params({{"zentra_url", "10.0.0.5:9000/"}})),
                     gateway("z2", params({{"base_url", 7}, {"zentra_url", "ftp://not-consulted"}})),
                     gateway("z3", params({{"base_url", "HTTPS://GW:443/api/"}}), false)};
  const auto got = normalize_collect_config(config);
  ASSERT_TRUE(got.has_value()) << got.error().fmt();
  EXPECT_EQ(got->channels[0].params,
            json::Value(params({{"base_url", "http://10.0.0.5:9000"}, {"zentra_url", "10.0.0.5:9000/"}})));
  EXPECT_EQ(got->channels[1].params, config.channels[1].params);
  EXPECT_EQ(*got->channels[2].params.find("base_url"), json::Value("https://gw/api"));
}

TEST(CollectConfigTest, LegacyFieldsFollowTheChannels) {
  ChannelConfig sim = channel("sim1");
  sim.default_poll_ms = 1000;
  ChannelConfig gw = gateway("gw1", params({{"base_url", "http://gw:8080"}}));
  gw.default_poll_ms = 3000;
  ChannelConfig drv = driver("drv1", "modbus-plugin");
  drv.default_poll_ms = 200;

  struct Case {
    std::string name;
    std::vector<ChannelConfig> channels;
    SourceMode mode;
    std::string url;
    std::uint64_t poll;
    std::string default_id;
  };
  ChannelConfig gw_off = gw;
  gw_off.enabled = false;
  ChannelConfig drv_off = drv;
  drv_off.enabled = false;
  ChannelConfig sim_off = sim;
  sim_off.enabled = false;
  ChannelConfig gw_no_address = gateway("gw2", json::Object{});
  const std::vector<Case> cases = {
      {"all three", {sim, gw, drv}, SourceMode::kZentra, "http://gw:8080", 3000, "gw1"},
      {"gateway disabled", {sim, gw_off, drv}, SourceMode::kZentra, "http://old:1", 500, "drv1"},
      {"only simulation", {gw_off, drv_off, sim}, SourceMode::kSim, "http://old:1", 1000, "sim1"},
      {"all disabled", {drv_off, sim_off, gw_off}, SourceMode::kZentra, "http://old:1", 7000, "drv1"},
      {"gateway without address", {gw_no_address}, SourceMode::kZentra, "http://old:1", 2000, "gw2"},
  };
  for (const Case& c : cases) {
    CollectConfig config;
    config.mode = SourceMode::kZentra;
    config.zentra_url = "http://old:1";
    config.poll_interval_ms = 7000;
    config.channels = c.channels;
    const auto got = normalize_collect_config(config);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(got->mode, c.mode) << c.name;
    EXPECT_EQ(got->zentra_url, c.url) << c.name;
    EXPECT_EQ(got->poll_interval_ms, c.poll) << c.name;
    EXPECT_EQ(default_channel_id(*got), c.default_id) << c.name;
    EXPECT_EQ(effective_channels(*got), got->channels) << c.name;
  }
}

TEST(CollectConfigTest, NoChannelsGiveTheDefaultChannel) {
  CollectConfig sim;
  sim.poll_interval_ms = 1500;
  const auto s = normalize_collect_config(sim);
  const std::vector<ChannelConfig> sims = effective_channels(*s);
  ASSERT_EQ(sims.size(), 1u);
  EXPECT_EQ(sims[0].id, "default_sim");
  EXPECT_EQ(sims[0].name, "默认内置仿真");
  EXPECT_EQ(sims[0].kind, ChannelKind::kSim);
  EXPECT_EQ(sims[0].protocol, "sim");
  EXPECT_EQ(sims[0].default_poll_ms, 1500u);
  EXPECT_EQ(sims[0].timeout_ms, 2500u);
  EXPECT_EQ(sims[0].params, json::Value(json::Object{}));
  EXPECT_EQ(default_channel_id(*s), "default_sim");

  CollectConfig gw;
  gw.mode = SourceMode::kZentra;
  const auto g = normalize_collect_config(gw);
  EXPECT_EQ(g->mode, SourceMode::kZentra);
  const std::vector<ChannelConfig> gws = effective_channels(*g);
  ASSERT_EQ(gws.size(), 1u);
  EXPECT_EQ(gws[0].id, "default_zentra");
  EXPECT_EQ(gws[0].name, "默认 ZENTRA 网关");
  EXPECT_EQ(gws[0].kind, ChannelKind::kZentra);
  EXPECT_EQ(gws[0].protocol, "zentra");
  EXPECT_TRUE(gws[0].enabled);
  EXPECT_EQ(gws[0].params, json::Value(params({{"base_url", ""}})));
  EXPECT_EQ(default_channel_id(*g), "default_zentra");
}

}  // namespace
}  // namespace vexa::model
