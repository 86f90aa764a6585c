// A driver plug-in installed in the data directory, served by the test
// plug-in program through the server's own plug-in host: its channel is read
// by the collection loop, its protocol is in the catalogue, its address rule
// checks tag writes and its probe answers.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/tests/live_server_fixture.hpp"

namespace vexa::server::testing {
namespace {

namespace fs = std::filesystem;
namespace j = core::json;
namespace pt = project::testing;

constexpr std::string_view kCollect =
    R"({"channels":[{"id":"plc","name":"一号 PLC","kind":"plugin_driver","plugin_id":"modbus-drv",)"
    R"("protocol":"modbus-tcp","default_poll_ms":100,"params":{"host":"127.0.0.1","framing":"tcp"}}]})";

model::TagDef plc_tag(std::string name, std::string address, model::TagDataType type) {
  model::TagDef t;
  t.name = std::move(name);
  t.channel_id = "plc";
  t.address = std::move(address);
  t.data_type = type;
  return t;
}

class DriverPluginTest : public LiveServerTest {
 protected:
  void SetUp() override {
    LiveServerTest::SetUp();
    std::signal(SIGPIPE, SIG_IGN);  // this process writes to plug-in programs
    const fs::path plugin = dir_ / "plugins" / "modbus-drv";
    fs::create_directories(plugin / "bin");
    fs::copy_file(fs::path(VEXA_TEST_DATA_DIR) / "modbus-drv" / "plugin.json", plugin / "plugin.json");
    fs::copy_file(VEXA_TEST_PLUGIN_BIN, plugin / "bin" / "test_plugin");
    fs::permissions(plugin / "bin" / "test_plugin", fs::perms::owner_all);
    const model::Screen line =
        pt::screen("line-1", {pt::unit("p1", "进水泵", {pt::point("flow", "FLOW", "流量"), pt::point("run", "RUN")})});
    start({{"project/collect.json", std::string(kCollect)},
           {"project/tags.json", project::tags_file_text({plc_tag("FLOW", "40001", model::TagDataType::kFloat),
                                                          plc_tag("RUN", "40003", model::TagDataType::kBool)})},
           {"project/screens/line-1/screen.json", model::screen_file_text(line)}});
  }
  void TearDown() override {
    loop_.abort();
    runtime_.block_on(app_.state.plugins->shut_down());
    LiveServerTest::TearDown();
  }

  // The tag entry of `name` in the tag list.
  j::Value listed_tag(const std::string& name) {
    const j::Value list = parsed(call("GET", "/api/tags"));
    for (const j::Value& t : list.find("tags")->as_array()) {
      if (t.find("name")->as_string() == name) return t;
    }
    ADD_FAILURE() << "no tag " << name;
    return j::Value();
  }
};

TEST_F(DriverPluginTest, TheCollectionLoopReadsTheChannelThroughThePlugIn) {
  // The screen's tags are read by every pass of the loop.
  j::Value flow;
  for (int i = 0; i < 100; ++i) {
    flow = *listed_tag("FLOW").find("live");
    if (flow.find("quality")->as_string() == "good") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(flow.find("quality")->as_string(), "good") << j::to_compact(flow);
  EXPECT_EQ(flow.find("value")->as_double(), 1.5);
  EXPECT_EQ(flow.find("source")->as_string(), "plugin") << "a value a driver plug-in read";
  EXPECT_EQ(listed_tag("RUN").find("live")->find("value")->as_bool(), true) << "the data type goes with each tag";

  const j::Value tags = parsed(call("GET", "/api/tags"));
  const j::Value& plc = tags.find("channels")->as_array().at(0);
  EXPECT_TRUE(plc.find("online")->as_bool());
  EXPECT_EQ(plc.find("address_hint")->as_string(), "保持寄存器 40001 起");
}

TEST_F(DriverPluginTest, TheCatalogueListsTheProtocolAndTheProbeAsksThePlugIn) {
  const j::Value view = parsed(call("GET", "/api/channels"));
  const j::Array& protocols = view.find("protocols")->as_array();
  ASSERT_EQ(protocols.size(), 3u);
  const j::Value& driver = protocols[2];
  EXPECT_EQ(driver.find("kind")->as_string(), "plugin_driver");
  EXPECT_EQ(driver.find("plugin_id")->as_string(), "modbus-drv");
  EXPECT_EQ(driver.find("plugin_name")->as_string(), "Modbus 驱动");
  EXPECT_EQ(driver.find("protocol")->as_string(), "modbus-tcp");
  EXPECT_EQ(driver.find("conn_params")->as_array().size(), 4u);

  const j::Value probe = parsed(call("POST", "/api/channels/plc/probe"));
  EXPECT_TRUE(probe.find("online")->as_bool()) << j::to_compact(probe);
  EXPECT_EQ(probe.find("endpoint")->as_string(), "127.0.0.1:502");
  EXPECT_EQ(probe.find("version")->as_string(), "1.0");

  // Saving a channel checks its parameters against the declaration.
  const ClientResponse missing =
      call("POST", "/api/channels",
           R"({"id":"plc2","kind":"plugin_driver","plugin_id":"modbus-drv","protocol":"modbus-tcp"})");
  EXPECT_EQ(missing.status, 400) << missing.body;
  EXPECT_NE(missing.body.find("缺少必填连接参数「主机」(host)"), std::string::npos) << missing.body;
  const ClientResponse saved = call("POST", "/api/channels",
                                    R"({"id":"plc2","kind":"plugin_driver","plugin_id":"modbus-drv",)"
                                    R"("protocol":"modbus-tcp","params":{"host":"10.0.0.5","framing":"tcp"}})");
  EXPECT_EQ(saved.status, 200) << saved.body;
}

TEST_F(DriverPluginTest, ATagAddressOutsideTheDriversRuleIsRefused) {
  const ClientResponse refused =
      call("POST", "/api/tags", R"({"name":"PT9","channel_id":"plc","address":"30001","data_type":"float"})");
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(
      refused.body,
      R"({"error":"变量 'PT9'（通道 一号 PLC）：地址「30001」不属于协议「Modbus TCP」的合法数据区（允许：保持寄存器；)"
      R"(保持寄存器 40001 起）","details":["变量 'PT9'（通道 一号 PLC）：地址「30001」不属于协议「Modbus TCP」的)"
      R"(合法数据区（允许：保持寄存器；保持寄存器 40001 起）"]})");
  EXPECT_EQ(
      call("POST", "/api/tags", R"({"name":"PT9","channel_id":"plc","address":"40005","data_type":"float"})").status,
      201);
}

// The host reads its settings file for every view that masks a driver
// channel's secrets or lists the protocols; the sanitizer build aborts when
// one does so on an I/O thread.
TEST_F(DriverPluginTest, EveryViewOfTheDriverChannelAnswers) {
  const ClientResponse shown = call("GET", "/api/datasource");
  ASSERT_EQ(shown.status, 200) << shown.body;
  const j::Value view = parsed(shown);
  const std::string config = j::to_compact(*view.find("config"));
  EXPECT_EQ(call("PUT", "/api/datasource", config).status, 200);
  ASSERT_EQ(call("POST", "/api/channels",
                 R"({"id":"plc2","kind":"plugin_driver","plugin_id":"modbus-drv","protocol":"modbus-tcp",)"
                 R"("params":{"host":"10.0.0.5","framing":"tcp"}})")
                .status,
            200);
  EXPECT_EQ(call("DELETE", "/api/channels/plc2").status, 200);
  for (const char* tool : {"vexa_driver_reference", "vexa_channels"}) {
    const ClientResponse res = call(
        "POST", "/mcp",
        fmt::format(R"({{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{{"name":"{}","arguments":{{}}}}}})",
                    tool));
    ASSERT_EQ(res.status, 200) << tool;
    EXPECT_EQ(res.body.find(R"("isError":true)"), std::string::npos) << tool << ": " << res.body;
    EXPECT_NE(res.body.find("modbus-tcp"), std::string::npos) << tool << ": " << res.body;
  }
}

TEST_F(DriverPluginTest, ADisabledPlugInServesNoChannel) {
  ASSERT_EQ(call("GET", "/api/channels").status, 200);
  runtime_.block_on(vexa::plugins::host::set_plugin_enabled(app_.state.plugins, "modbus-drv", false)).value();
  const j::Value view = parsed(call("GET", "/api/channels"));
  EXPECT_EQ(view.find("protocols")->as_array().size(), 2u) << "the settings file is read afresh";
  const j::Value probe = parsed(call("POST", "/api/channels/plc/probe"));
  EXPECT_FALSE(probe.find("online")->as_bool());
  EXPECT_NE(probe.find("message")->as_string().find("驱动插件「modbus-drv」未安装或已停用"), std::string::npos);
}

}  // namespace
}  // namespace vexa::server::testing
