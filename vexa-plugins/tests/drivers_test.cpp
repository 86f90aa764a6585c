// The host as the runtime's driver seam: which plug-ins are drivers, and
// tool calls through the seam.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-plugins/src/host.hpp"
#include "vexa-plugins/src/supervisor.hpp"
#include "vexa-plugins/tests/host_fixture.hpp"

namespace vexa::plugins::host {
namespace {

namespace j = core::json;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

std::string driver_manifest(const std::string& id, const std::string& protocol) {
  return fmt::format(R"({{"id":"{}","name":"驱动{}","description":"d","version":"1.0.0","tools":["probe","read"],)"
                     R"("run":{{"command":"bin/test_plugin","args":["mcp","tools=probe,read"]}},)"
                     R"("provides":{{"driver":{{"protocol":"{}","probe":"probe","read":"read",)"
                     R"("protocol_meta":{{"protocol":"{}","display_name":"演示","data_types":["float"]}}}}}}}})",
                     id, id, protocol, protocol);
}

class DriversTest : public testing::HostFixture {
 protected:
  void make_driver(const std::string& id, const std::string& protocol = "demo") {
    testing::put(store::plugin_dir(paths_, id) / store::kManifestFile, driver_manifest(id, protocol));
    put_program(store::plugin_dir(paths_, id) / "bin" / "test_plugin");
  }
  Strings protocol_ids() const {
    Strings out;
    for (const collect::DriverHandle& d : host_->driver_protocols())
      out.push_back(d.plugin_id + ":" + d.driver.protocol);
    return out;
  }
};

TEST_F(DriversTest, OnlyEnabledPluginsThatDeclareADriverCount) {
  make_driver("drv-b", "beta");
  make_driver("drv-a", "alpha");
  make_driver("off");
  make_plugin("plain");
  testing::write_plugin(store::plugin_dir(paths_, "broken"), "other", "1.0.0");
  ASSERT_TRUE(store::update_settings(paths_, [](store::Settings& s) { s.plugins["off"].enabled = false; }));
  open_host();
  EXPECT_EQ(protocol_ids(), (Strings{"drv-a:alpha", "drv-b:beta"}));
  for (const char* none : {"nobody", "off", "plain", "broken"}) EXPECT_FALSE(host_->driver_plugin(none)) << none;
  const std::optional<collect::DriverHandle> a = host_->driver_plugin("drv-a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->plugin_name, "驱动drv-a");
  EXPECT_EQ(a->driver.read, "read");
  EXPECT_EQ(a->driver.protocol_meta.display_name, "演示");
  EXPECT_EQ(host_->driver_spec("drv-a"), a->driver) << "the project checks read the same host";

  ASSERT_TRUE(store::update_settings(paths_, [](store::Settings& s) { s.plugins["off"].enabled = true; }));
  EXPECT_EQ(protocol_ids(), (Strings{"drv-a:alpha", "drv-b:beta", "off:demo"})) << "the file is read on every call";
}

// A coroutine's lookup of a driver answers as driver_plugin() does, with
// the settings file as it is at the lookup.
TEST_F(DriversTest, ACoroutinesLookupFollowsTheSettingsFile) {
  make_driver("drv");
  make_driver("off");
  make_plugin("plain");
  ASSERT_TRUE(store::update_settings(paths_, [](store::Settings& s) { s.plugins["off"].enabled = false; }));
  open_host();
  const collect::PluginHost& seam = *host_;
  const auto found = [&] {
    Strings out;
    for (const char* id : {"drv", "off", "plain", "nobody"}) {
      const std::optional<collect::DriverHandle> d = runtime_.block_on(seam.find_driver(id, core::BlockingPool{}));
      EXPECT_EQ(d.has_value(), host_->driver_plugin(id).has_value()) << id;
      if (d) out.push_back(d->plugin_id + ":" + d->driver.read);
    }
    return out;
  };
  const std::filesystem::path file = paths_.plugins / store::kSettingsFile;
  struct Step {
    const char* name;
    std::function<void()> change;
    Strings found;
  };
  const Step steps[] = {
      {"as installed", [] {}, {"drv:read"}},
      {"switched on through the store",
       [&] {
         ASSERT_TRUE(store::update_settings(paths_, [](store::Settings& s) { s.plugins["off"].enabled = true; }));
       },
       {"drv:read", "off:read"}},
      {"switched off by hand", [&] { testing::put(file, R"({"plugins":{"drv":{"enabled":false}}})"); }, {"off:read"}},
      {"a file that does not read", [&] { testing::put(file, R"({"plugins":{)"); }, {"drv:read", "off:read"}},
      {"the file removed", [&] { std::filesystem::remove(file); }, {"drv:read", "off:read"}},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(found(), step.found) << step.name;
    EXPECT_EQ(found(), step.found) << step.name << ", asked again";
  }
}

TEST_F(DriversTest, ReadsGoThroughTheSeamAndAFaultedDriverStaysADriver) {
  make_driver("drv");
  open_host();
  collect::PluginHost& seam = *host_;
  const auto read = [&] {
    return runtime_.block_on(seam.call_tool("drv", "read", j::parse_value(R"({"tags":[]})").value(), 2000ms));
  };
  const core::Result<j::Value> first = read();
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_TRUE(first->find("content"));

  for (int i = 0; i < 3; ++i) record_failure(*host_, *entry("drv"), "连不上");
  ASSERT_EQ(status("drv").state, PluginState::kFaulted);
  EXPECT_TRUE(host_->driver_plugin("drv"));
  runtime_.block_on(stop_plugin(host_, "drv"));
  const core::Result<j::Value> refused = read();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), "插件「驱动drv」正在故障恢复，4 秒后自动重试（最近错误：连不上）");
  advance(4s);
  EXPECT_TRUE(read()) << "a read once the retry time has come starts the program";
}

}  // namespace
}  // namespace vexa::plugins::host
