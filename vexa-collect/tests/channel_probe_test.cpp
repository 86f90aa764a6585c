#include "vexa-collect/src/channel_probe.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-collect/tests/fake_gateway.hpp"
#include "vexa-collect/tests/fake_plugin_host.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_reader.hpp"

namespace vexa::collect {
namespace {

namespace json = core::json;
using testing::text_result;

json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

struct FixedRuntime {
  model::CollectConfig config;
};

class ChannelProbeTest : public ::testing::Test {
 protected:
  ChannelProbeTest() : runtime_(1, 2) {}

  model::ChannelConfig& add(std::string id, model::ChannelKind kind, std::string_view params = "{}") {
    model::ChannelConfig c;
    c.id = std::move(id);
    c.kind = kind;
    c.protocol = "proto-x";
    c.params = parse(params);
    if (kind == model::ChannelKind::kPluginDriver) c.plugin_id = "drv";
    fixed_.config.channels.push_back(c);
    return fixed_.config.channels.back();
  }

  std::pair<int, json::Value> probe(std::string id, std::optional<std::string> continuation = std::nullopt) {
    ProbeContext ctx{fixed_.config, host_, runtime_.blocking(), "0.2.0"};
    const core::Result<ProbeResult> a = runtime_.block_on(probe_channel(ctx, std::move(id), std::move(continuation)));
    if (!a)
      return {a.error().kind() == core::ErrorKind::kNotFound ? 404 : 400,
              parse(R"({"error":")" + a.error().message() + "\"}")};
    return {200, parse(write_probe_result(*a))};
  }

  static std::string text(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m != nullptr && m->kind() == json::Kind::kString ? m->as_string() : "<missing>";
  }

  core::AsyncRuntime runtime_;
  FixedRuntime fixed_;
  testing::FakePluginHost host_;
};

TEST_F(ChannelProbeTest, SimulationAndUnknownIds) {
  add("sim1", model::ChannelKind::kSim).enabled = false;
  auto [status, body] = probe("sim1");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(*body.find("online"), json::Value(true));
  EXPECT_EQ(text(body, "endpoint"), "内置仿真");
  EXPECT_EQ(text(body, "version"), "0.2.0");
  EXPECT_EQ(text(body, "message"), "内置工业仿真通道运行正常（只读）");
  EXPECT_EQ(text(body, "time").size(), 8u);
  EXPECT_EQ(body.find("tags")->as_array().size(), 0u);

  fixed_.config.channels.clear();
  EXPECT_EQ(probe("default_sim").first, 200);
  auto [missing, error] = probe("Default_sim");
  EXPECT_EQ(missing, 404);
  EXPECT_EQ(text(error, "error"), "找不到通道「Default_sim」");
}

TEST_F(ChannelProbeTest, Gateway) {
  add("gw0", model::ChannelKind::kZentra);
  auto [s0, none] = probe("gw0");
  EXPECT_EQ(s0, 200);
  EXPECT_EQ(*none.find("online"), json::Value(false));
  EXPECT_EQ(text(none, "message"), "尚未填写 ZENTRA 地址");

  testing::FakeGateway gateway;
  std::string vars;
  for (int i = 0; i < 500; ++i) vars += fmt::format("{}{{\"vName\":\"V{}\"}}", i ? "," : "", i);
  gateway.answer(zentra_paths::kInnerConfig, R"({"innerVariables":[)" + vars + "]}");
  add("gw1", model::ChannelKind::kZentra, fmt::format(R"({{"base_url":"{}"}})", gateway.url()));
  auto [s1, body] = probe("gw1");
  EXPECT_EQ(s1, 200);
  EXPECT_EQ(*body.find("online"), json::Value(true));
  EXPECT_EQ(body.find("tag_count")->as_unsigned(), 500u);
  EXPECT_EQ(body.find("tags")->as_array().size(), 120u);
  EXPECT_EQ(text(body, "endpoint"), gateway.url());
  EXPECT_EQ(text(body, "version"), "3.2.1");
  gateway.expect_only_read_paths();
}

TEST_F(ChannelProbeTest, DriverWithoutOrWithMissingPlugin) {
  add("plc0", model::ChannelKind::kPluginDriver).plugin_id.reset();
  auto [s0, e0] = probe("plc0");
  EXPECT_EQ(s0, 400);
  EXPECT_EQ(text(e0, "error"), "通道缺少 plugin_id");

  add("plc1", model::ChannelKind::kPluginDriver);
  auto [s1, body] = probe("plc1");
  EXPECT_EQ(s1, 200);
  EXPECT_EQ(*body.find("online"), json::Value(false));
  EXPECT_EQ(text(body, "endpoint"), "proto-x");
  EXPECT_EQ(text(body, "version"), "");
  EXPECT_EQ(text(body, "message"), "驱动配置无效：驱动插件「drv」未安装或已停用");
  EXPECT_TRUE(host_.calls.empty());

  host_.add_driver("drv", "modbus-tcp");
  host_.script("probe", core::fail("插件进程无法启动", core::ErrorKind::kPeer));
  auto [s2, failed] = probe("plc1");
  EXPECT_EQ(text(failed, "message"), "通讯断开或超时：插件进程无法启动");
  ASSERT_EQ(host_.calls.size(), 1u);  // no browse after a failed probe
}

TEST_F(ChannelProbeTest, DriverAnswers) {
  host_.add_driver("drv", "modbus-tcp");
  add("plc1", model::ChannelKind::kPluginDriver).timeout_ms = 500;
  struct Case {
    const char* answer;
    bool online;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"online":true})", true, "连接正常"},
      {R"({"online":"true"})", false, "设备未连通"},
      {R"({"online":true,"detail":5,"message":"m"})", true, "连接正常"},
      {R"({"online":false,"message":"端口未开"})", false, "端口未开"},
      {R"({"online":true,"detail":"d","message":"m","version":"1.2","time":7})", true, "d"},
      {"[1]", false, "设备未连通"},
  };
  host_.script("browse", text_result(R"({"tags":[["T","D","P","A","d","float","u","device"]]})"));
  for (const Case& c : cases) {
    host_.calls.clear();
    host_.script("probe", text_result(c.answer));
    auto [status, body] = probe("plc1");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(*body.find("online"), json::Value(c.online)) << c.answer;
    EXPECT_EQ(text(body, "message"), c.message) << c.answer;
    EXPECT_EQ(body.find("tag_count")->as_unsigned(), 1u) << c.answer;  // browse runs even when offline
    ASSERT_EQ(host_.calls.size(), 2u);
    EXPECT_EQ(host_.calls[0].timeout, std::chrono::milliseconds(1000));
    EXPECT_EQ(json::to_compact(host_.calls[1].arguments), R"({"params":{}})");
  }
  EXPECT_EQ(text(probe("plc1").second, "version"), "");
}

TEST_F(ChannelProbeTest, DriverEndpoint) {
  host_.add_driver("drv", "modbus-tcp");
  host_.script("probe", text_result(R"({"online":true})"));
  const std::vector<std::pair<const char*, std::string>> cases = {
      {R"({"host":"H","port":1502})", "H:1502"}, {R"({"host":"H","port":"1502"})", "H:502"},
      {R"({"host":"H","port":-1})", "H:502"},    {R"({"host":"H","port":1.5})", "H:502"},
      {R"({"host":"","port":7})", ":7"},         {R"({"host":""})", ":502"},
      {R"({"host":5})", "modbus-tcp"},           {"[1]", "modbus-tcp"},
  };
  for (const auto& [params, endpoint] : cases) {
    fixed_.config.channels.clear();
    add("plc1", model::ChannelKind::kPluginDriver, params).timeout_ms = 30000;
    EXPECT_EQ(text(probe("plc1").second, "endpoint"), endpoint) << params;
    EXPECT_EQ(host_.calls.back().timeout, std::chrono::milliseconds(30000));
  }
}

TEST_F(ChannelProbeTest, BrowseContinuation) {
  host_.add_driver("drv", "opcua");
  host_.script("probe", text_result(R"({"online":true})"));
  add("ua1", model::ChannelKind::kPluginDriver);
  const std::string tag =
      R"({"tag":"T","device":"","protocol":"","address":"","desc":"","data_type":"","unit":"","source":""})";
  struct Case {
    std::optional<std::string> asked;  // the continuation the probe is given
    std::string answer;                // the browse's answer
    std::string arguments;             // what the browse was called with
    std::optional<std::string> next;   // the continuation the result carries
  };
  const std::vector<Case> cases = {
      {std::nullopt, R"({"tags":[)" + tag + R"(],"continuation":"p2"})", R"({"params":{}})", "p2"},
      {"p2", R"({"tags":[)" + tag + R"(],"continuation":"p3"})", R"({"continuation":"p2","params":{}})", "p3"},
      {"p3", R"({"tags":[)" + tag + "]}", R"({"continuation":"p3","params":{}})", std::nullopt},
      {std::nullopt, R"({"tags":[)" + tag + R"(],"continuation":""})", R"({"params":{}})", std::nullopt},
      {std::nullopt, R"({"tags":[)" + tag + R"(],"continuation":7})", R"({"params":{}})", std::nullopt},
      // A page that cannot be read gives neither tags nor a next page.
      {"p2", R"({"tags":{},"continuation":"p3"})", R"({"continuation":"p2","params":{}})", std::nullopt},
  };
  for (const Case& c : cases) {
    host_.calls.clear();
    host_.script("browse", text_result(c.answer));
    const json::Value body = probe("ua1", c.asked).second;
    ASSERT_EQ(host_.calls.size(), 2u) << c.answer;
    EXPECT_EQ(json::to_compact(host_.calls[1].arguments), c.arguments) << c.answer;
    const json::Value* next = body.find("continuation");
    EXPECT_EQ(next != nullptr ? std::optional<std::string>(next->as_string()) : std::nullopt, c.next) << c.answer;
  }
  // Without a continuation the answer's members stay the nine of before.
  host_.script("browse", text_result(R"({"tags":[)" + tag + "]}"));
  EXPECT_EQ(probe("ua1").second.as_object().size(), 9u);
}

TEST_F(ChannelProbeTest, BrowseFailuresGiveNoTags) {
  host_.add_driver("drv", "modbus-tcp");
  host_.script("probe", text_result(R"({"online":true,"version":"9"})"));
  add("plc1", model::ChannelKind::kPluginDriver);
  const std::vector<std::string> answers = {
      R"({"tags":[{"tag":"T","device":"","protocol":"","address":"","desc":"","data_type":"","source":""}]})",
      R"({"tags":[{"tag":5,"device":"","protocol":"","address":"","desc":"","data_type":"","unit":"","source":""}]})",
      R"({"tags":{}})",
      R"({"other":1})",
      "not json",
  };
  for (const std::string& a : answers) {
    host_.script("browse", text_result(a));
    const json::Value body = probe("plc1").second;
    EXPECT_EQ(body.find("tag_count")->as_unsigned(), 0u) << a;
    EXPECT_EQ(text(body, "version"), "9");
    EXPECT_EQ(*body.find("online"), json::Value(true));
  }
  host_.add_driver("drv", "modbus-tcp", true, false);
  host_.calls.clear();
  EXPECT_EQ(probe("plc1").second.find("tag_count")->as_unsigned(), 0u);
  EXPECT_EQ(host_.calls.size(), 1u);
}

}  // namespace
}  // namespace vexa::collect

namespace vexa::collect {
namespace {

TEST(ProbeReqTest, Forms) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> accepted = {
      {R"({"zentra_url":"http://h:1"})", "http://h:1"},
      {R"({"zentra_url":""})", ""},
      {R"({"zentra_url":null})", std::nullopt},
      {R"({"other":1})", std::nullopt},
      {R"(["http://h"])", "http://h"},
      {R"([null])", std::nullopt},
  };
  for (const auto& [body, url] : accepted) {
    auto r = core::json::read_bytes<ProbeReq>(body);
    ASSERT_TRUE(r.has_value()) << body;
    EXPECT_EQ(r->zentra_url, url) << body;
  }
  for (const char* body : {R"({"zentra_url":5})", R"({"zentra_url":"a","zentra_url":"b"})", "7"}) {
    auto r = core::json::read_bytes<ProbeReq>(body);
    ASSERT_FALSE(r.has_value()) << body;
    EXPECT_EQ(r.error().category, core::json::ErrorCategory::kData) << body;
  }
  EXPECT_FALSE(core::json::read_bytes<ProbeReq>(R"(["a","b"])").has_value());
  for (const char* body : {"", "{", R"({} x)"}) {
    auto r = core::json::read_bytes<ProbeReq>(body);
    ASSERT_FALSE(r.has_value()) << body;
    EXPECT_NE(r.error().category, core::json::ErrorCategory::kData) << body;
  }
}

}  // namespace
}  // namespace vexa::collect
