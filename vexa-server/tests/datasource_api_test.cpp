#include "vexa-server/src/api/datasource_api.hpp"

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-model/src/collect_file.hpp"
#include "vexa-server/tests/live_server_fixture.hpp"

namespace vexa::server::api {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;
using testing::ClientResponse;
namespace paths = collect::zentra_paths;

class DatasourceEndpointsTest : public testing::LiveServerTest {
 protected:
  // Doubled braces are literal ones to fmt; the single pair takes the gateway's address.
  std::string gateway_config() const { return fmt::format(R"({{"mode":"zentra","zentra_url":"{}"}})", gateway_.url()); }
  // Reads the mode from the health endpoint, an independent view of whether a save has taken
  // effect.
  std::string health_mode() { return parsed(call("GET", "/api/health")).find("datasource_mode")->as_string(); }
};

TEST_F(DatasourceEndpointsTest, SavingAnswersTheStoredConfigurationAndPutsItInForce) {
  start();
  EXPECT_EQ(call("GET", "/api/datasource").body,
            R"({"config":{"mode":"sim","zentra_url":"","poll_interval_ms":2000,"channels":[]},"read_only":true})");

  // An answer to a save leaves out an empty channel list, while the GET above shows it as
  // "channels":[].
  const ClientResponse sim = call("PUT", "/api/datasource", R"({"mode":"sim"})");
  EXPECT_EQ(sim.status, 200);
  EXPECT_EQ(sim.body, R"({"config":{"mode":"sim","zentra_url":"","poll_interval_ms":2000},"read_only":true})");
  EXPECT_EQ(health_mode(), "sim");

  // The address is sent with spaces, without a scheme and with a trailing slash, and must be
  // stored in the form of gateway_.url(). The interval of 100 ms is raised to the minimum of 500.
  const ClientResponse gw = call(
      "PUT", "/api/datasource",
      fmt::format(R"({{"mode":"zentra","zentra_url":"  127.0.0.1:{}/ ","poll_interval_ms":100}})", gateway_.port()));
  EXPECT_EQ(gw.status, 200);
  EXPECT_EQ(gw.body, fmt::format(R"({{"config":{{"mode":"zentra","zentra_url":"{}","poll_interval_ms":500}},)"
                                 R"("read_only":true}})",
                                 gateway_.url()));
  EXPECT_EQ(health_mode(), "zentra");
  EXPECT_EQ(call("GET", "/api/datasource").body,
            fmt::format(R"({{"config":{{"mode":"zentra","zentra_url":"{}","poll_interval_ms":500,"channels":[]}},)"
                        R"("read_only":true}})",
                        gateway_.url()));
  // Parsed back from disk, so the cleaned address, and not the text as sent, is shown to be what
  // was stored.
  auto file = model::read_collect_config(read(collect_file()));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->zentra_url, gateway_.url());
}

// The settings form sends the channel list it was shown; a body without
// channels stores a configuration without channels.
TEST_F(DatasourceEndpointsTest, TheBodyIsTheWholeConfiguration) {
  start();
  const std::string channel = fmt::format(
      R"({{"id":"gw1","kind":"zentra","default_poll_ms":100,"params":{{"base_url":"{}"}}}})", gateway_.url());
  // The top-level fields sent here disagree with the channel, and the channel wins: "sim" and 3000
  // are answered as "zentra" with the channel's address, and its 100 ms appear as 500.
  const ClientResponse kept =
      call("PUT", "/api/datasource", R"({"mode":"sim","poll_interval_ms":3000,"channels":[)" + channel + "]}");
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_TRUE(kept.body.starts_with(
      fmt::format(R"({{"config":{{"mode":"zentra","zentra_url":"{}","poll_interval_ms":500,"channels":[{{"id":"gw1",)",
                  gateway_.url())))
      << kept.body;
  EXPECT_EQ(collect::runtime::collect_config(runtime()).channels.size(), 1u);

  // Sends no channels key, which removes the stored channel instead of leaving it untouched.
  const ClientResponse dropped =
      call("PUT", "/api/datasource", R"({"mode":"sim","zentra_url":"","poll_interval_ms":2000})");
  EXPECT_EQ(dropped.body, R"({"config":{"mode":"sim","zentra_url":"","poll_interval_ms":2000},"read_only":true})");
  EXPECT_TRUE(collect::runtime::collect_config(runtime()).channels.empty());
}

// A password in a gateway address is stored, used, and never shown.
TEST_F(DatasourceEndpointsTest, ViewsMaskTheGatewayPasswordAndAMaskedSaveKeepsIt) {
  start();
  // Drops the scheme so that user name and password can be put in front of the host and port.
  const std::string host = gateway_.url().substr(std::string("http://").size());
  const std::string secret_url = "http://op:s3cret@" + host;
  const std::string masked_url = "http://op:***@" + host;
  // {0} is used twice, so the same address goes into the top-level field and into the channel, and
  // both places are tested at once.
  const auto config_with = [&](const std::string& url) {
    return fmt::format(R"({{"mode":"zentra","zentra_url":"{0}","channels":[)"
                       R"({{"id":"gw1","kind":"zentra","params":{{"base_url":"{0}"}}}}]}})",
                       url);
  };
  const ClientResponse saved = call("PUT", "/api/datasource", config_with(secret_url));
  ASSERT_EQ(saved.status, 200) << saved.body;
  // The answer to the save is examined along with the two GET views, since it repeats the
  // configuration too.
  for (const ClientResponse& view : {saved, call("GET", "/api/datasource"), call("GET", "/api/channels")}) {
    EXPECT_EQ(view.body.find("s3cret"), std::string::npos) << view.body;
    EXPECT_NE(view.body.find(masked_url), std::string::npos) << view.body;
  }
  // The file holds the password in the clear, so only its owner may read or write it (mode 0600).
  // The mask keeps the nine permission bits and drops special ones such as set-group-ID.
  EXPECT_EQ(fs::status(collect_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The settings form sends back what it was shown.
  ASSERT_EQ(call("PUT", "/api/datasource", config_with(masked_url)).status, 200);
  auto file = model::read_collect_config(read(collect_file()));
  ASSERT_TRUE(file.has_value());
  // The three asterisks must not be stored as a password: the earlier one is put back, in the
  // top-level field and in the channel.
  EXPECT_EQ(file->zentra_url, secret_url);
  EXPECT_EQ(file->channels.at(0).params.find("base_url")->as_string(), secret_url);

  // A new password, or none, is taken as sent.
  ASSERT_EQ(call("PUT", "/api/datasource", config_with("http://op:other@" + host)).status, 200);
  EXPECT_EQ(model::read_collect_config(read(collect_file()))->zentra_url, "http://op:other@" + host);
}

TEST_F(DatasourceEndpointsTest, ARefusedSaveChangesNeitherFileNorRuntime) {
  start({{"project/collect.json", R"({"channels":[{"id":"sim1","kind":"sim"}]})"}});
  const std::string before = read(collect_file());
  // A copy taken before the requests, so the comparison at the end is with the earlier state and
  // not with the live one.
  const model::CollectConfig in_force = collect::runtime::collect_config(runtime());
  struct Case {
    std::string body;
    std::string content_type;
    int status;
    std::string answer;  // whole JSON answer, or the start of a plain-text one
  };
  // The status tells the kinds of refusal apart. Well-formed settings that break a rule give 400
  // with a JSON error; JSON with an unknown mode or a repeated key gives 422; text that is not
  // complete JSON gives 400 in plain text; the wrong content type gives 415 even though the body
  // itself is valid.
  const Case cases[] = {
      {R"({"zentra_url":" ftp://10.0.0.5 "})", "application/json", 400,
       R"({"error":"驱动配置无效：ZENTRA 地址必须为有效的 http/https 地址：ftp://10.0.0.5"})"},
      {R"({"channels":[{"id":"a1"},{"id":"a1"}]})", "application/json", 400,
       R"({"error":"驱动配置无效：通道 ID「a1」重复"})"},
      {R"({"channels":[{"id":"9x"}]})", "application/json", 400,
       R"({"error":"驱动配置无效：通道 ID「9x」无效：需以小写字母开头，仅含小写字母/数字/下划线/短横线（2–48 字符）"})"},
      {R"({"mode":"plugin_driver"})", "application/json", 422, "Failed to deserialize the JSON body"},
      {R"({"mode":"sim","mode":"zentra"})", "application/json", 422, "Failed to deserialize the JSON body"},
      {R"({"mode":)", "application/json", 400, "Failed to parse the request body as JSON"},
      {R"({"mode":"sim"})", "text/plain", 415, "Expected request with `Content-Type: application/json`"},
  };
  for (const Case& c : cases) {
    const ClientResponse res = call("PUT", "/api/datasource", c.body, c.content_type);
    EXPECT_EQ(res.status, c.status) << c.body << ": " << res.body;
    EXPECT_TRUE(res.body.starts_with(c.answer)) << c.body << ": " << res.body;
    // A JSON answer is compared whole. For the plain-text ones the start is enough, as the
    // parser's own details may follow.
    if (c.answer.starts_with("{")) {
      EXPECT_EQ(res.body, c.answer);
    }
  }
  EXPECT_EQ(read(collect_file()), before);
  EXPECT_EQ(collect::runtime::collect_config(runtime()), in_force);
}

TEST_F(DatasourceEndpointsTest, AFailedWriteIsABadRequestAndKeepsTheRuntime) {
  // A folder in the place of the collect file makes the write fail, whatever rights the tests run
  // with. It is created before the start, so the server also has to come up with it there.
  std::filesystem::create_directories(collect_file());
  start();
  const ClientResponse res = call("PUT", "/api/datasource", gateway_config());
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, fmt::format(R"({{"error":"保存采集配置失败：{}"}})", collect_file().string()));
  // The new mode may come into force only after the file is written, so a failed write leaves the
  // simulator running.
  EXPECT_EQ(collect::runtime::collect_config(runtime()).mode, model::SourceMode::kSim);
  EXPECT_EQ(health_mode(), "sim");
}

TEST_F(DatasourceEndpointsTest, ConcurrentSavesLeaveTheFileAndTheRuntimeAlike) {
  start();
  for (int round = 0; round < 8; ++round) {
    std::vector<std::thread> savers;
    for (int i = 0; i < 2; ++i) {
      savers.emplace_back([this, round, i] {
        // Each save has an interval of its own, so a file from one save and a runtime from the
        // other cannot look alike: round 3 sends 1600 and 1700. The values run from 1000 to 2500,
        // clear of the 500 ms minimum.
        const std::string body = fmt::format(R"({{"mode":"sim","poll_interval_ms":{}}})", 1000 + 100 * (2 * round + i));
        EXPECT_EQ(call("PUT", "/api/datasource", body).status, 200);
      });
    }
    // Both savers have to be done before the file and the runtime are compared; in between, the
    // two may differ. Which save wins is left open.
    for (std::thread& t : savers) t.join();
    auto file = model::read_collect_config(read(collect_file()));
    ASSERT_TRUE(file.has_value());
    ASSERT_EQ(*file, collect::runtime::collect_config(runtime())) << "round " << round;
  }
}

TEST_F(DatasourceEndpointsTest, TheProbeTestsTheGivenOrTheConfiguredAddress) {
  std::string vars;
  // 150 variables are more than the 120 an answer lists, so the test can tell the full count from
  // the shortened list.
  for (int i = 0; i < 150; ++i) vars += fmt::format("{}{{\"vName\":\"V{}\"}}", i ? "," : "", i);
  gateway_.answer(paths::kDeviceConfig, R"({"device_params":[{"pName":"D","variables":[)" + vars + "]}]}");
  start();
  const std::string not_configured = R"({"configured":false,"online":false,"base_url":"","version":"","time":"",)"
                                     R"("message":"尚未填写 ZENTRA 地址","tag_count":0,"tags":[]})";
  EXPECT_EQ(call("POST", "/api/datasource/probe").body, not_configured);
  ASSERT_EQ(call("PUT", "/api/datasource", gateway_config()).status, 200);
  // A blank address counts as given but empty: the answer is "not configured", although a gateway
  // address has just been saved.
  EXPECT_EQ(call("POST", "/api/datasource/probe", R"({"zentra_url":"   "})").body, not_configured);

  // A null address or a missing key is no address at all, and the configured gateway is probed.
  for (const char* body : {R"({"zentra_url":null})", "{}"}) {
    const ClientResponse res = call("POST", "/api/datasource/probe", std::string(body));
    ASSERT_EQ(res.status, 200) << body;
    const json::Value v = parsed(res);
    EXPECT_TRUE(v.find("online")->as_bool()) << res.body;
    EXPECT_EQ(v.find("message")->as_string(), "ZENTRA 在线（共发现 150 个只读点位）");
    EXPECT_EQ(v.find("tag_count")->as_unsigned(), 150u);
    // The list stops at 120 entries while tag_count above still reports 150.
    EXPECT_EQ(v.find("tags")->as_array().size(), 120u);
  }
  // A port on which nothing listens, so the connection fails. The probe still answers with JSON
  // that says offline, and its message starts with a fixed text.
  const std::string nowhere = fmt::format(R"({{"zentra_url":"127.0.0.1:{}"}})", vexa::testing::unused_loopback_port());
  const json::Value off = parsed(call("POST", "/api/datasource/probe", nowhere));
  EXPECT_FALSE(off.find("online")->as_bool());
  EXPECT_TRUE(off.find("message")->as_string().starts_with("通讯断开或超时：")) << off.find("message")->as_string();
  // Probing another address is only a test and must not change the configured one.
  EXPECT_EQ(collect::runtime::collect_config(runtime()).zentra_url, gateway_.url());
}

TEST_F(DatasourceEndpointsTest, TheHeartbeatTestsTheGivenOrTheConfiguredAddress) {
  start();
  EXPECT_EQ(call("POST", "/api/datasource/heartbeat").body,
            R"({"configured":false,"online":false,"base_url":"","time":"","latency_ms":0,)"
            R"("message":"尚未填写 ZENTRA 地址"})");
  ASSERT_EQ(call("PUT", "/api/datasource", gateway_config()).status, 200);
  // The collection loop's passes with nothing to read beat the gateway too.
  loop_.abort();
  // Gives a pass that was under way when the loop was stopped time to finish, so its heartbeat is
  // not counted as the endpoint's. The count is read only after this wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t asked = gateway_.count(paths::kHeartbeat);
  const ClientResponse res = call("POST", "/api/datasource/heartbeat");
  ASSERT_EQ(res.status, 200);
  const json::Value v = parsed(res);
  EXPECT_TRUE(v.find("online")->as_bool());
  EXPECT_EQ(v.find("base_url")->as_string(), gateway_.url());
  EXPECT_EQ(v.find("time")->as_string(), "2026-12-21 08:00:00");
  EXPECT_EQ(v.find("message")->as_string(), "ZENTRA 心跳正常");
  // Exactly one more: the endpoint asks the gateway itself, once, and does not answer from an
  // earlier result.
  EXPECT_EQ(gateway_.count(paths::kHeartbeat), asked + 1);
  // As with the probe, a blank address does not fall back to the configured one.
  EXPECT_EQ(parsed(call("POST", "/api/datasource/heartbeat", R"({"zentra_url":" "})")).find("configured")->as_bool(),
            false);
}

TEST_F(DatasourceEndpointsTest, UnreadableAddressBodiesAreRefused) {
  start();
  struct Case {
    const char* target;
    std::string body;
    std::string content_type;
    int status;
  };
  // The same classes of refusal as for a save: a wrong type gives 422, incomplete JSON 400 and a
  // wrong content type 415.
  const Case cases[] = {
      {"/api/datasource/probe", R"({"zentra_url":5})", "application/json", 422},
      {"/api/datasource/heartbeat", R"({"zentra_url":5})", "application/json", 422},
      {"/api/datasource/heartbeat", R"({"zentra_url":)", "application/json", 400},
      {"/api/datasource/probe", R"({"zentra_url":"x"})", "text/plain", 415},
  };
  for (const Case& c : cases) {
    const ClientResponse res = call("POST", c.target, c.body, c.content_type);
    EXPECT_EQ(res.status, c.status) << c.target << " " << c.body;
    // These refusals are plain text, unlike the JSON errors for settings that break a rule.
    EXPECT_EQ(res.headers.get("content-type"), "text/plain; charset=utf-8") << c.target;
  }
  // The bodies are refused before an address is tried, and no gateway is configured that the
  // server could have contacted on its own.
  EXPECT_EQ(gateway_.total(), 0u);
}

}  // namespace
}  // namespace vexa::server::api
