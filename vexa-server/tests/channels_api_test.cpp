#include "vexa-server/src/api/channels_api.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-model/src/collect_file.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-server/tests/live_server_fixture.hpp"

namespace vexa::server::api {
namespace {

namespace json = core::json;
using testing::ClientResponse;
namespace paths = collect::zentra_paths;

class ChannelEndpointsTest : public testing::LiveServerTest {
 protected:
  // collect.json with a simulation channel and a gateway channel at the fake
  // gateway.
  std::string two_channels() const {
    return fmt::format(R"({{"channels":[{{"id":"sim1","kind":"sim"}},)"
                       R"({{"id":"gw1","name":"一号网关","kind":"zentra","params":{{"base_url":"{}"}}}}]}})",
                       gateway_.url());
  }

  static std::string tags_json(const std::vector<std::pair<std::string, std::string>>& name_channel) {
    std::vector<model::TagDef> tags;
    for (const auto& [name, channel] : name_channel) {
      model::TagDef t;
      t.name = name;
      t.channel_id = channel;
      t.address = "40001";
      tags.push_back(t);
    }
    return project::tags_file_text(tags);
  }

  std::vector<std::string> channel_ids(const json::Value& list) {
    std::vector<std::string> ids;
    for (const json::Value& c : list.as_array()) ids.push_back(c.find("id")->as_string());
    return ids;
  }

  // The file and the runtime hold the same configuration.
  void expect_file_is_runtime() {
    auto file = model::read_collect_config(read(collect_file()));
    ASSERT_TRUE(file.has_value()) << read(collect_file());
    EXPECT_EQ(*file, collect::runtime::collect_config(runtime()));
  }
};

TEST_F(ChannelEndpointsTest, TheListWaitsForAFirstCycleAndShowsTheSynthesisedChannel) {
  run_collect_loop_ = false;  // no cycle before the list asks for one
  start();
  EXPECT_FALSE(runtime().alarms_primed.load());
  const ClientResponse res = call("GET", "/api/channels");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers.get("content-type"), "application/json");
  EXPECT_TRUE(runtime().alarms_primed.load());
  const json::Value v = parsed(res);
  EXPECT_EQ(channel_ids(*v.find("channels")), std::vector<std::string>{"default_sim"});
  ASSERT_EQ(v.find("healths")->as_array().size(), 1u);
  EXPECT_EQ(v.find("healths")->as_array()[0].find("id")->as_string(), "default_sim");
  EXPECT_TRUE(v.find("healths")->as_array()[0].find("online")->as_bool());
  const json::Array& protocols = v.find("protocols")->as_array();
  ASSERT_EQ(protocols.size(), 2u);
  EXPECT_EQ(protocols[0].find("kind")->as_string(), "sim");
  EXPECT_EQ(protocols[1].find("kind")->as_string(), "zentra");
  EXPECT_TRUE(res.body.ends_with(
      R"(,"default_channel_id":"default_sim","allowed_poll_intervals_ms":[100,500,1000,2000,5000,10000],)"
      R"("read_only":true})"))
      << res.body;
  EXPECT_TRUE(res.body.starts_with(R"({"channels":[)")) << res.body;
  EXPECT_FALSE(std::filesystem::exists(collect_file()));
}

TEST_F(ChannelEndpointsTest, TheListCountsTheTagsOfEachChannel) {
  start({{"project/collect.json", two_channels()},
         {"project/tags.json", tags_json({{"T1", "gw1"}, {"T2", " gw1 "}, {"T3", ""}})}});
  const json::Value v = parsed(call("GET", "/api/channels"));
  EXPECT_EQ(channel_ids(*v.find("channels")), (std::vector<std::string>{"sim1", "gw1"}));
  EXPECT_EQ(v.find("default_channel_id")->as_string(), "gw1");
  const json::Array& healths = v.find("healths")->as_array();
  ASSERT_EQ(healths.size(), 2u);
  EXPECT_EQ(healths[0].find("tag_count")->as_unsigned(), 0u);
  EXPECT_EQ(healths[1].find("tag_count")->as_unsigned(), 3u);
}

TEST_F(ChannelEndpointsTest, TheProbeReachesTheSourceOfEachChannel) {
  gateway_.answer(paths::kDeviceConfig,
                  R"({"device_params":[{"pName":"PLC1","variables":[{"vName":"FT101"},{"vName":"PT101"}]}]})");
  start();
  const ClientResponse sim = call("POST", "/api/channels/default_sim/probe");
  ASSERT_EQ(sim.status, 200) << sim.body;
  const json::Value s = parsed(sim);
  EXPECT_EQ(s.find("channel_id")->as_string(), "default_sim");
  EXPECT_TRUE(s.find("online")->as_bool());
  EXPECT_EQ(s.find("endpoint")->as_string(), "内置仿真");
  EXPECT_EQ(s.find("message")->as_string(), "内置工业仿真通道运行正常（只读）");
  EXPECT_EQ(s.find("tag_count")->as_unsigned(), 0u);
  EXPECT_TRUE(sim.body.ends_with(R"("tag_count":0,"tags":[]})")) << sim.body;

  ASSERT_EQ(call("PUT", "/api/datasource",
                 fmt::format(R"({{"channels":[{{"id":"gw1","kind":"zentra","params":{{"base_url":"{}"}}}},)"
                             R"({{"id":"drv1","kind":"plugin_driver","plugin_id":"modbus"}}]}})",
                             gateway_.url()))
                .status,
            200);
  const json::Value gw = parsed(call("POST", "/api/channels/gw1/probe"));
  EXPECT_TRUE(gw.find("online")->as_bool());
  EXPECT_EQ(gw.find("endpoint")->as_string(), gateway_.url());
  EXPECT_EQ(gw.find("version")->as_string(), "3.2.1");
  EXPECT_EQ(gw.find("message")->as_string(), "ZENTRA 在线（共发现 2 个只读点位）");
  EXPECT_EQ(gw.find("tags")->as_array()[0].find("tag")->as_string(), "FT101");

  const ClientResponse drv = call("POST", "/api/channels/drv1/probe");
  EXPECT_EQ(drv.status, 200);
  EXPECT_FALSE(parsed(drv).find("online")->as_bool());
  EXPECT_NE(drv.body.find("驱动插件「modbus」未安装或已停用"), std::string::npos) << drv.body;

  const ClientResponse unknown = call("POST", "/api/channels/%E6%B3%B5/probe");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"error":"找不到通道「泵」"})");
}

TEST_F(ChannelEndpointsTest, CreateAndUpdateStoreTheChannelInPlace) {
  start({{"project/collect.json", two_channels()}});
  const ClientResponse created =
      call("POST", "/api/channels", R"({"id":"sim2","name":" 备用 ","kind":"sim","default_poll_ms":50})");
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_TRUE(created.body.starts_with(R"({"channel":{"default_poll_ms":100,)")) << created.body;
  EXPECT_TRUE(created.body.ends_with(R"(,"read_only":true})")) << created.body;
  const json::Value c = parsed(created);
  EXPECT_EQ(channel_ids(*c.find("channels")), (std::vector<std::string>{"sim1", "gw1", "sim2"}));
  EXPECT_EQ(c.find("healths")->as_array().size(), 3u);
  expect_file_is_runtime();

  // The path names the channel; the body's id is never looked at.
  const ClientResponse updated = call("PUT", "/api/channels/sim1", R"({"id":"other","name":"改名","kind":"sim"})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  const json::Value u = parsed(updated);
  EXPECT_EQ(u.find("channel")->find("name")->as_string(), "改名");
  EXPECT_EQ(channel_ids(*u.find("channels")), (std::vector<std::string>{"sim1", "gw1", "sim2"}));
  expect_file_is_runtime();
}

TEST_F(ChannelEndpointsTest, RefusedWritesChangeNothing) {
  start({{"project/collect.json", two_channels()}});
  const std::string before = read(collect_file());
  struct Case {
    std::string method;
    std::string target;
    std::optional<std::string> body;
    std::string content_type;
    int status;
    std::string body_start;
  };
  const Case cases[] = {
      {"POST", "/api/channels", R"({"id":"Bad Id","kind":"sim"})", "application/json", 400,
       R"({"details":["通道 ID「Bad Id」无效：)"},
      {"POST", "/api/channels", R"({"id":"gw2","kind":"zentra","params":{"base_url":" "}})", "application/json", 400,
       R"x({"details":["缺少必填连接参数「ZENTRA 地址」(base_url)"],"error":)x"},
      {"POST", "/api/channels", R"({"id":"drv","kind":"plugin_driver","plugin_id":"s7"})", "application/json", 400,
       R"({"details":["找不到已启用的采集驱动插件「s7」)"},
      {"PUT", "/api/channels/gw1", R"({"kind":"modbus"})", "application/json", 422,
       "Failed to deserialize the JSON body"},
      {"POST", "/api/channels", R"({"id":)", "application/json", 400, "Failed to parse the request body as JSON"},
      {"POST", "/api/channels", R"({"id":"sim3"})", "text/plain", 415, "Expected request with `Content-Type"},
      {"DELETE", "/api/channels/gw1?force=yes", std::nullopt, "", 400, "Failed to deserialize query string"},
      {"DELETE", "/api/channels/%20gw1", std::nullopt, "", 404, R"({"error":"找不到通道「 gw1」"})"},
  };
  for (const Case& c : cases) {
    const ClientResponse res = call(c.method, c.target, c.body, c.content_type);
    EXPECT_EQ(res.status, c.status) << c.target << " " << c.body.value_or("") << ": " << res.body;
    EXPECT_TRUE(res.body.starts_with(c.body_start)) << c.target << ": " << res.body;
  }
  EXPECT_EQ(read(collect_file()), before);
}

TEST_F(ChannelEndpointsTest, DeleteKeepsTheLastChannelAndAsksBeforeDroppingBoundTags) {
  start({{"project/collect.json", two_channels()},
         {"project/tags.json", tags_json({{"T1", "sim1"}, {"T2", " gw1 "}, {"T3", "gw1"}})}});
  const std::string tags_before = read(dir_ / "project" / "tags.json");

  const ClientResponse bound = call("DELETE", "/api/channels/gw1");
  EXPECT_EQ(bound.status, 409);
  EXPECT_EQ(bound.body, R"({"bound_tags":["T2","T3"],"error":"通道「gw1」下仍有 2 个显式绑定变量，)"
                        R"(请先改绑或传 force=true 退回默认通道"})");

  const ClientResponse forced = call("DELETE", "/api/channels/gw1?force=true");
  ASSERT_EQ(forced.status, 200) << forced.body;
  const json::Value f = parsed(forced);
  EXPECT_EQ(channel_ids(*f.find("channels")), std::vector<std::string>{"sim1"});
  EXPECT_EQ(f.find("deleted")->as_string(), "gw1");
  EXPECT_EQ(f.find("healths")->as_array().size(), 1u);
  EXPECT_TRUE(forced.body.starts_with(R"({"channels":)")) << forced.body;
  expect_file_is_runtime();
  EXPECT_EQ(read(dir_ / "project" / "tags.json"), tags_before);

  for (const char* target : {"/api/channels/sim1", "/api/channels/sim1?force=true"}) {
    const ClientResponse last = call("DELETE", target);
    EXPECT_EQ(last.status, 409) << target;
    EXPECT_EQ(last.body, R"({"error":"至少需保留 1 条通信通道，无法删除最后一条通道"})");
  }
  EXPECT_EQ(call("DELETE", "/api/channels/gw1").status, 404);
}

TEST_F(ChannelEndpointsTest, AnUnreadableTagTableBindsNoTagToTheChannel) {
  start({{"project/collect.json", two_channels()}, {"project/tags.json", "[{\"name\":"}});
  const ClientResponse res = call("DELETE", "/api/channels/gw1");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(read(dir_ / "project" / "tags.json"), "[{\"name\":");
}

TEST_F(ChannelEndpointsTest, TheDeleteAnswerMasksThePasswordsOfTheChannelsLeft) {
  const std::string secret = fmt::format("http://ops:hunter2@127.0.0.1:{}", gateway_.port());
  start({{"project/collect.json",
          fmt::format(R"({{"channels":[{{"id":"sim1","kind":"sim"}},{{"id":"sim2","kind":"sim"}},)"
                      R"({{"id":"gw1","kind":"zentra","params":{{"base_url":"{}"}}}}]}})",
                      secret)}});
  const ClientResponse res = call("DELETE", "/api/channels/sim2");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body.find("hunter2"), std::string::npos) << res.body;
  EXPECT_NE(res.body.find("ops:***@"), std::string::npos) << res.body;
  EXPECT_NE(read(collect_file()).find("hunter2"), std::string::npos);  // the file keeps it
}

TEST_F(ChannelEndpointsTest, TheFirstChangeMakesTheSynthesisedChannelExplicit) {
  start();
  const ClientResponse res = call("PUT", "/api/channels/sim2", R"({"id":"ignored","kind":"sim"})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(channel_ids(*parsed(res).find("channels")), (std::vector<std::string>{"default_sim", "sim2"}));
  expect_file_is_runtime();
  EXPECT_EQ(call("DELETE", "/api/channels/default_sim").status, 200);
  EXPECT_EQ(call("DELETE", "/api/channels/sim2").status, 409);
}

}  // namespace
}  // namespace vexa::server::api
