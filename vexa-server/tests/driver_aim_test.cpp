// Where callers may point a driver plug-in's tools: a served application
// with the test program as the driver "aim-drv" (its read tool "pull" and
// the ordinary lent tool "notes" both answer with the arguments they
// received), one driver channel and one simulation channel.

#include "vexa-server/src/plugins/driver_aim.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "vexa-core/src/json_document.hpp"
#include "vexa-plugins/src/supervisor.hpp"
#include "vexa-server/src/plugins/local_only.hpp"
#include "vexa-server/tests/mcp_served_fixture.hpp"

namespace vexa::server::plugins {
namespace {

namespace fs = std::filesystem;
namespace j = core::json;
using server::testing::HttpTestClient;

constexpr const char* kRemoteHost = "192.0.2.1:8620";

constexpr std::string_view kCollect =
    R"({"channels":[{"id":"plc","name":"一号 PLC","kind":"plugin_driver","plugin_id":"aim-drv",)"
    R"("protocol":"modbus-tcp","params":{"framing":"tcp","host":"127.0.0.1","port":1502}},)"
    R"({"id":"sim","name":"仿真","kind":"sim"}]})";

// What the program received when it was called with the channel "plc".
constexpr std::string_view kStored = R"({"params":{"framing":"tcp","host":"127.0.0.1","port":1502},"tags":[]})";

class DriverAimTest : public server::testing::McpServedTest {
 protected:
  void SetUp() override {
    McpServedTest::SetUp();
    std::signal(SIGPIPE, SIG_IGN);  // this process writes to plug-in programs
    const fs::path plugin = dir_ / "plugins" / "aim-drv";
    fs::create_directories(plugin / "bin");
    fs::copy_file(fs::path(VEXA_TEST_DATA_DIR) / "aim-drv" / "plugin.json", plugin / "plugin.json");
    fs::copy_file(VEXA_TEST_PLUGIN_BIN, plugin / "bin" / "test_plugin");
    fs::permissions(plugin / "bin" / "test_plugin", fs::perms::owner_all);
    project::testing::write_file(plugin / "web" / "index.html", "<h1>驱动</h1>");
    project::testing::write_file(dir_ / "project" / "collect.json", kCollect);
    start_app();
    runtime_.block_on(
        vexa::plugins::host::start_session(app_.state.plugins, app_.state.plugins->find_plugin("aim-drv")));
  }
  void TearDown() override {
    runtime_.block_on(app_.state.plugins->shut_down());
    McpServedTest::TearDown();
  }

  // The text the tool answered, or its error message.
  std::string outcome(std::string_view tool, std::string_view arguments, bool local) {
    const j::Value result = mcp(fmt::format("plugin__aim-drv__{}", tool), arguments, local ? kLocalHost : kRemoteHost);
    if (!result.find("isError")->as_bool()) return text_of(result);
    return body_of(result).find("error")->as_string();
  }
};

TEST_F(DriverAimTest, RemoteCallersReachADriverOnlyThroughAConfiguredChannel) {
  const std::string refusal(kPluginManage);
  struct Case {
    const char* tool;
    bool local;
    const char* arguments;
    std::string expected;
  };
  const Case cases[] = {
      // The driver's read tool.
      {"pull", true, R"({"channel_id":"plc","tags":[]})", std::string(kStored)},
      {"pull", true, R"({"params":{"host":"192.0.2.9"},"tags":[]})", R"({"params":{"host":"192.0.2.9"},"tags":[]})"},
      {"pull", true, R"({"channel_id":"plc","params":{"host":"192.0.2.9"}})",
       R"({"channel_id":"plc","params":{"host":"192.0.2.9"}})"},
      {"pull", true, R"({"channel_id":"nope"})", "找不到通道「nope」"},
      {"pull", true, R"({"tags":[]})", R"({"tags":[]})"},
      {"pull", false, R"({"channel_id":"plc","tags":[]})", std::string(kStored)},
      {"pull", false, R"({"params":{"host":"192.0.2.9"},"tags":[]})", refusal},
      {"pull", false, R"({"channel_id":"plc","params":{"host":"192.0.2.9"}})", refusal},
      {"pull", false, R"({"channel_id":"nope"})", "找不到通道「nope」"},
      {"pull", false, R"({"tags":[]})", refusal},
      {"pull", false, R"([1])", refusal},
      {"pull", false, R"({"channel_id":"sim"})", "通道「sim」不由插件「aim-drv」采集"},
      {"pull", false, R"({"channel_id":7})", "channel_id 必须是文本"},
      // An ordinary lent tool of the same plug-in takes what it is given.
      {"notes", true, R"({"channel_id":"plc"})", R"({"channel_id":"plc"})"},
      {"notes", true, R"({"params":{"host":"192.0.2.9"}})", R"({"params":{"host":"192.0.2.9"}})"},
      {"notes", false, R"({"channel_id":"plc","params":{"host":"192.0.2.9"}})",
       R"({"channel_id":"plc","params":{"host":"192.0.2.9"}})"},
      {"notes", false, R"({"channel_id":"nope"})", R"({"channel_id":"nope"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.tool, c.arguments, c.local), c.expected)
        << c.tool << (c.local ? " local " : " remote ") << c.arguments;
  }
}

TEST_F(DriverAimTest, TheProbeIsAimedLikeTheRead) {
  const j::Value probe = j::parse_value(outcome("probe", R"({"channel_id":"plc"})", false)).value();
  EXPECT_TRUE(probe.find("online")->as_bool());
  EXPECT_EQ(outcome("probe", R"({"params":{"offline":true}})", false), kPluginManage);
  const j::Value offline = j::parse_value(outcome("probe", R"({"params":{"offline":true}})", true)).value();
  EXPECT_FALSE(offline.find("online")->as_bool()) << "a local caller's own parameters reach the program";
}

// The plug-in's own page calls its read-only tools for remote callers too,
// and its driver tools by the same rule.
TEST_F(DriverAimTest, ThePagesBridgeAimsTheDriverLikeTheMcpEndpoint) {
  const auto page_call = [&](std::string_view arguments, bool local) {
    HttpTestClient client(server_->port(), request_timeout_);
    const auto res = client.request("POST", "/api/plugins/aim-drv/ui-call",
                                    {{"content-type", "application/json"}, {"host", local ? kLocalHost : kRemoteHost}},
                                    fmt::format(R"({{"tool":"pull","arguments":{}}})", arguments));
    return res ? std::make_pair(res->status, res->body) : std::make_pair(0, std::string());
  };
  const auto [status, body] = page_call(R"({"params":{"host":"192.0.2.9"},"tags":[]})", false);
  EXPECT_EQ(status, 403);
  EXPECT_EQ(j::parse_value(body).value().find("error")->as_string(), kPluginManage);
  const auto [served, answer] = page_call(R"({"channel_id":"plc","tags":[]})", false);
  ASSERT_EQ(served, 200) << answer;
  EXPECT_NE(answer.find(j::to_compact(j::Value(std::string(kStored)))), std::string::npos) << answer;
  EXPECT_EQ(page_call(R"({"params":{"host":"192.0.2.9"},"tags":[]})", true).first, 200);
}

// The rule without a server: the channel's parameters replace nothing but
// the channel's name.
TEST(AimDriverCallTest, KeepsTheCallersOtherMembers) {
  model::DriverSpec driver;
  driver.probe = "p";
  driver.read = "r";
  driver.browse = "b";
  model::CollectConfig config;
  model::ChannelConfig channel;
  channel.id = "c";
  channel.kind = model::ChannelKind::kPluginDriver;
  channel.plugin_id = "d";
  channel.params = j::parse_value(R"({"host":"h"})").value();
  config.channels.push_back(channel);
  const auto aimed =
      aim_driver_call(&driver, "d", "b", j::parse_value(R"({"channel_id":"c","scan":"1-9"})").value(), false, config);
  ASSERT_TRUE(aimed) << aimed.error().full();
  EXPECT_EQ(j::to_compact(*aimed), R"({"params":{"host":"h"},"scan":"1-9"})");
  EXPECT_EQ(aim_driver_call(&driver, "other", "b", j::parse_value(R"({"channel_id":"c"})").value(), false, config)
                .error()
                .kind(),
            core::ErrorKind::kInvalid);
  const auto refused = aim_driver_call(&driver, "d", "r", j::parse_value(R"({"params":{}})").value(), false, config);
  EXPECT_EQ(refused.error().kind(), core::ErrorKind::kForbidden);
  EXPECT_TRUE(aim_driver_call(nullptr, "d", "r", j::parse_value(R"({"params":{}})").value(), false, config));
}

}  // namespace
}  // namespace vexa::server::plugins
