#include "vexa-server/src/api/notify_api.hpp"

#include <filesystem>
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-http/tests/fake_http_server.hpp"
#include "vexa-server/src/notify/notifier.hpp"
#include "vexa-server/src/notify/settings.hpp"

namespace vexa::server::api {
namespace {

class NotifyApiTest : public project::testing::StoreTest {
 protected:
  net::Response call(const std::string& method, const std::string& path, std::string body = {}) {
    net::AppState s;
    s.data_dir = dir_;
    s.blocking = runtime_.blocking();
    s.outward = runtime_.blocking();
    s.notify = notifier_;
    const net::Router router = notify_routes(s);
    net::Request req = net::Request::make(method, path);
    if (!body.empty()) req.headers.add("content-type", "application/json");
    req.body = std::move(body);
    return runtime_.block_on(router.handle(std::move(req)));
  }
  std::string file() const {
    auto bytes = core::read_file(dir_ / notify::kSettingsFile);
    return bytes ? *bytes : std::string();
  }

  // A notifier over the data directory, sending for real.
  void start_notifier() {
    notify::NotifierOptions o;
    o.data_dir = dir_;
    o.outbox_path = (dir_ / "outbox.sqlite").string();
    o.http = http::make_http_client(core::BlockingPool{}).value();
    o.now_ms = [] { return core::unix_ms(std::chrono::system_clock::now()); };
    notifier_ = std::make_shared<notify::Notifier>(std::move(o));
  }

  core::AsyncRuntime runtime_{1, 2};
  std::shared_ptr<notify::Notifier> notifier_;
};

constexpr const char* kChannels =
    R"({"channels":[{"id":"mail","name":"值班邮箱","kind":"email","host":"127.0.0.1","port":2525,"security":"starttls","user":"u","password":"p4ss-word","from":"orvanta@plant.cn","to":["ops@plant.cn"]},
                    {"id":"hook","kind":"webhook","url":"http://127.0.0.1:9/h","secret":"hmac-key"}]})";

TEST_F(NotifyApiTest, WithoutTheFileBothListsAreEmptyAndNothingIsWritten) {
  EXPECT_EQ(call("GET", "/alarms/notify/channels").body, R"({"channels":[]})");
  EXPECT_EQ(call("GET", "/alarms/notify/routes").body, R"({"routes":[]})");
  EXPECT_FALSE(std::filesystem::exists(dir_ / notify::kSettingsFile));
}

TEST_F(NotifyApiTest, SecretsNeverComeBackAndAMaskedPutKeepsThem) {
  const net::Response put = call("PUT", "/alarms/notify/channels", kChannels);
  ASSERT_EQ(put.status, 200) << put.body;
  for (const net::Response& res : {put, call("GET", "/alarms/notify/channels")}) {
    EXPECT_EQ(res.body.find("p4ss-word"), std::string::npos) << res.body;
    EXPECT_EQ(res.body.find("hmac-key"), std::string::npos) << res.body;
    EXPECT_NE(res.body.find(R"("password":"******")"), std::string::npos) << res.body;
  }
  // The page sends back what it was given, with one name changed.
  std::string again = call("GET", "/alarms/notify/channels").body;
  again.replace(again.find("值班邮箱"), std::string("值班邮箱").size(), "夜班邮箱");
  ASSERT_EQ(call("PUT", "/alarms/notify/channels", again).status, 200);
  const std::string stored = file();
  EXPECT_NE(stored.find("p4ss-word"), std::string::npos);
  EXPECT_NE(stored.find("hmac-key"), std::string::npos);
  EXPECT_NE(stored.find("夜班邮箱"), std::string::npos);
}

TEST_F(NotifyApiTest, ARouteMustNameKnownChannelsAndKeepsThemKnown) {
  ASSERT_EQ(call("PUT", "/alarms/notify/channels", kChannels).status, 200);
  const net::Response bad = call("PUT", "/alarms/notify/routes", R"({"routes":[{"id":"r","channels":["sms"]}]})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"({"error":"路由引用了不存在的通道：sms","field":"routes[0].channels[0]"})");

  const net::Response ok = call("PUT", "/alarms/notify/routes", R"({"routes":[{"id":"r","channels":["hook"]}]})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_NE(ok.body.find(R"("events":["raised"])"), std::string::npos) << ok.body;

  // Taking away a channel that a route still sends to is refused, and the
  // stored file stays as it was.
  const std::string before = file();
  const net::Response orphan = call("PUT", "/alarms/notify/channels",
                                    R"({"channels":[{"id":"mail","kind":"email","host":"h","from":"a@b.cn"}]})");
  EXPECT_EQ(orphan.status, 400);
  EXPECT_EQ(file(), before);
}

TEST_F(NotifyApiTest, ABadChannelIsRefusedWithItsField) {
  const net::Response res = call("PUT", "/alarms/notify/channels",
                                 R"({"channels":[{"id":"h","kind":"webhook","url":"file:///etc/passwd"}]})");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body,
            R"({"error":"地址必须是 http:// 或 https:// 开头的网址：file:///etc/passwd","field":"channels[0].url"})");
  EXPECT_FALSE(std::filesystem::exists(dir_ / notify::kSettingsFile));
}

TEST_F(NotifyApiTest, ATestMessageGoesThroughTheOutbox) {
  vexa::testing::FakeHttpServer receiver;
  receiver.on("/in", vexa::testing::FakeAnswer{200, {}, "ok"});
  start_notifier();
  EXPECT_EQ(call("GET", "/alarms/notify/outbox").body, R"({"items":[],"next_cursor":null})");
  const std::string channels = R"({"channels":[{"id":"hook","name":"工单","kind":"webhook","url":")" +
                               receiver.url("/in") + R"("},{"id":"off","kind":"webhook","url":"http://127.0.0.1:9/",
                               "enabled":false}]})";
  ASSERT_EQ(call("PUT", "/alarms/notify/channels", channels).status, 200);

  const net::Response sent = call("POST", "/alarms/notify/channels/hook/test");
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_NE(sent.body.find(R"("event":"test","alarm_id":"","state":"sent","attempts":1)"), std::string::npos)
      << sent.body;
  EXPECT_EQ(receiver.count("/in"), 1u);

  EXPECT_EQ(call("POST", "/alarms/notify/channels/nope/test").status, 404);
  EXPECT_EQ(call("POST", "/alarms/notify/channels/off/test").body, R"({"error":"通道未启用：off"})");

  const net::Response sent_list = call("GET", "/alarms/notify/outbox?state=sent");
  EXPECT_NE(sent_list.body.find(R"("items":[{"id":1,)"), std::string::npos) << sent_list.body;
  EXPECT_EQ(call("GET", "/alarms/notify/outbox?state=failed").body, R"({"items":[],"next_cursor":null})");
  EXPECT_EQ(call("GET", "/alarms/notify/outbox?state=done").body, R"({"error":"未知的发送状态：done"})");
  EXPECT_EQ(call("GET", "/alarms/notify/outbox?cursor=x").status, 400);

  // A message the receiver took is never sent again.
  EXPECT_EQ(call("POST", "/alarms/notify/outbox/1/retry").body, R"({"error":"通知已发送，不再重发：1"})");
  EXPECT_EQ(call("POST", "/alarms/notify/outbox/7/retry").status, 404);
  EXPECT_EQ(receiver.count("/in"), 1u);
}

}  // namespace
}  // namespace vexa::server::api
