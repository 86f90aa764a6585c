#include "vexa-server/src/notify/notifier.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_tree.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-http/tests/fake_http_server.hpp"
#include "vexa-project/tests/project_fixture.hpp"

namespace vexa::server::notify {
namespace {

namespace fs = std::filesystem;
using alarm::engine::ActiveAlarm;
using vexa::testing::FakeAnswer;
using vexa::testing::FakeHttpServer;
using vexa::testing::FakeRequest;

constexpr std::int64_t kNow = 1'800'000'000'123;

ActiveAlarm alarm_of(std::string id) {
  ActiveAlarm a;
  a.id = std::move(id);
  a.rule_id = "temp-high";
  a.rule_name = "1号炉温度高";
  a.tag = "TT101";
  a.device_name = "1号炉";
  a.group = "工艺越限";
  a.severity = model::AlarmSeverity::kCritical;
  a.message = "1号炉温度高（触发 86.5℃，限值 80℃）";
  a.trigger_value = a.current_value = 86.5;
  a.limit_value = 80;
  a.unit = "℃";
  a.triggered_at = "2027-01-15 16:00:00";
  a.triggered_at_ms = kNow;
  return a;
}

using List = std::shared_ptr<const std::vector<ActiveAlarm>>;
List list_of(std::vector<ActiveAlarm> alarms) {
  return std::make_shared<const std::vector<ActiveAlarm>>(std::move(alarms));
}

std::string golden(std::string_view name) {
  const fs::path p = fs::path(VEXA_TEST_DATA_DIR) / "notify" / name;
  auto bytes = core::read_file(p);
  EXPECT_TRUE(bytes) << p;
  std::string text = bytes ? *bytes : std::string();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class NotifierTest : public project::testing::StoreTest {
 protected:
  void write_settings(const std::string& channels,
                      const std::string& events = R"(["raised","reminder","recovered","acknowledged"])") {
    project::testing::write_file(dir_ / kSettingsFile,
                                 fmt::format(R"({{"channels":{},"routes":[{{"id":"all","channels":{},"events":{}}}]}})",
                                             channels, channel_ids(channels), events));
  }
  static std::string channel_ids(const std::string& channels) {
    auto v = core::json::parse_value(channels);
    std::string out = "[";
    for (const auto& c : v->as_array())
      out += (out.size() > 1 ? "," : "") + fmt::format(R"("{}")", c.find("id")->as_string());
    return out + "]";
  }
  std::unique_ptr<Notifier> start(std::vector<ActiveAlarm> active = {}) {
    NotifierOptions o;
    o.data_dir = dir_;
    o.outbox_path = (dir_ / "data" / "outbox.sqlite").string();
    fs::create_directories(dir_ / "data");
    auto made = http::make_http_client(core::BlockingPool{});
    EXPECT_TRUE(made);
    o.http = std::move(*made);
    o.hosts = RobotHosts{robots_.url(), robots_.url()};
    o.now_ms = [this] { return now_.load(); };
    o.context = MessageContext{"plant-srv", "炉区", "http://plant-srv:8620/alarms"};
    o.active = std::move(active);
    return std::make_unique<Notifier>(std::move(o));
  }
  // Waits up to 10 s for `n` requests to `path` of `server`.
  static bool arrived(const FakeHttpServer& server, std::string_view path, std::size_t n) {
    for (int i = 0; i < 200 && server.count(path) < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return server.count(path) >= n;
  }
  static std::vector<FakeRequest> of(const FakeHttpServer& server, std::string_view path) {
    std::vector<FakeRequest> out;
    for (auto& r : server.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  std::atomic<std::int64_t> now_{kNow};
  FakeHttpServer hooks_;
  FakeHttpServer robots_;
};

const FakeAnswer kOk{200, {}, "ok"};
const FakeAnswer kRobotOk{200, {{"Content-Type", "application/json"}}, R"({"errcode":0,"errmsg":"ok"})"};

TEST_F(NotifierTest, EachChannelGetsItsFormatAndSignature) {
  hooks_.on("/hook", kOk);
  robots_.on("/cgi-bin/webhook/send", kRobotOk);
  robots_.on("/robot/send", kRobotOk);
  robots_.on("/open-apis/bot/v2/hook/abc", FakeAnswer{200, {}, R"({"code":0,"msg":"success"})"});
  write_settings(fmt::format(
      R"([{{"id":"hook","kind":"webhook","url":"{}","secret":"hook-secret"}},
          {{"id":"wecom","kind":"wecom","key":"wk-1"}},
          {{"id":"ding","kind":"dingtalk","access_token":"dt-1","secret":"SECtest-dingtalk-secret"}},
          {{"id":"feishu","kind":"feishu","url":"{}","secret":"feishu-secret"}}])",
      hooks_.url("/hook"), robots_.url("/open-apis/bot/v2/hook/abc")));
  auto n = start();
  n->on_pass(list_of({alarm_of("A-1")}), kNow);
  ASSERT_TRUE(arrived(hooks_, "/hook", 1));
  ASSERT_TRUE(arrived(robots_, "/cgi-bin/webhook/send", 1));
  ASSERT_TRUE(arrived(robots_, "/robot/send", 1));
  ASSERT_TRUE(arrived(robots_, "/open-apis/bot/v2/hook/abc", 1));

  const FakeRequest hook = of(hooks_, "/hook").at(0);
  EXPECT_EQ(hook.body, golden("webhook_raised.json"));
  // Worked out apart from the server (Python's hmac over the golden body).
  EXPECT_EQ(hook.header("X-Vexa-Signature"), "sha256=" + golden("webhook_raised.sig"));

  const FakeRequest wecom = of(robots_, "/cgi-bin/webhook/send").at(0);
  EXPECT_EQ(wecom.target, "/cgi-bin/webhook/send?key=wk-1");
  EXPECT_EQ(wecom.body, golden("wecom_raised.json"));

  // The 加签 of the robot's documentation, worked out with its Python sample.
  const FakeRequest ding = of(robots_, "/robot/send").at(0);
  EXPECT_EQ(
      ding.target,
      "/robot/send?access_token=dt-1&timestamp=1800000000123&sign=2iD5x7vumf0XkXxy3wKzj9r0oSH791HYhiEz3vryyDo%3D");
  EXPECT_EQ(ding.body, golden("dingtalk_raised.json"));

  const FakeRequest feishu = of(robots_, "/open-apis/bot/v2/hook/abc").at(0);
  EXPECT_EQ(feishu.body, golden("feishu_raised.json"));
  EXPECT_NE(feishu.body.find(R"("timestamp":"1800000000","sign":"Cei8pEB5FAey21aJyU+zKK0WFMVZTzFPr1htLe6ThKU=")"),
            std::string::npos);

  // Every message is marked sent, and none goes again.
  Outbox* box = n->outbox();
  ASSERT_NE(box, nullptr);
  for (int i = 0; i < 100 && box->list(MessageState::kSent, std::nullopt, 10).value().size() < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(box->list(MessageState::kSent, std::nullopt, 10).value().size(), 4u);
  now_ = kNow + 1000;
  n->on_pass(list_of({alarm_of("A-1")}), now_);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(hooks_.count("/hook"), 1u);
}

TEST_F(NotifierTest, TheEventsOfOneAlarmFollowInOrder) {
  std::vector<std::string> events;
  hooks_.on("/hook", kOk);
  write_settings(fmt::format(R"([{{"id":"hook","kind":"webhook","url":"{}"}}])", hooks_.url("/hook")));
  auto n = start();
  ActiveAlarm a = alarm_of("A-2");
  n->on_pass(list_of({a}), kNow);
  ActiveAlarm reminded = a;
  reminded.notify_due = true;
  reminded.notified_at = "2027-01-15 16:01:00";
  now_ = kNow + 60'000;
  n->on_pass(list_of({reminded}), now_);
  ActiveAlarm acked = reminded;
  acked.acknowledged = true;
  acked.ack_by = "张工";
  now_ = kNow + 61'000;
  n->on_pass(list_of({acked}), now_);
  now_ = kNow + 62'000;
  n->on_pass(list_of({}), now_);
  ASSERT_TRUE(arrived(hooks_, "/hook", 4));
  for (const FakeRequest& r : of(hooks_, "/hook")) {
    auto v = core::json::parse_value(r.body);
    ASSERT_TRUE(v);
    events.push_back(v->find("event")->as_string());
  }
  EXPECT_EQ(events, (std::vector<std::string>{"raised", "reminder", "acknowledged", "recovered"}));
  EXPECT_NE(of(hooks_, "/hook")[2].body.find(R"("ack_by":"张工")"), std::string::npos);
}

TEST_F(NotifierTest, AFailedSendIsTriedAgainAfterItsBackOff) {
  std::atomic<int> calls{0};
  hooks_.on("/hook", [&calls](const FakeRequest&) { return ++calls == 1 ? FakeAnswer{500, {}, "busy"} : kOk; });
  write_settings(fmt::format(R"([{{"id":"hook","kind":"webhook","url":"{}"}}])", hooks_.url("/hook")));
  auto n = start();
  n->on_pass(list_of({alarm_of("A-3")}), kNow);
  ASSERT_TRUE(arrived(hooks_, "/hook", 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(hooks_.count("/hook"), 1u) << "tried again before 5 s had passed";
  auto pending = n->outbox()->list(MessageState::kPending, std::nullopt, 10).value();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].attempts, 1u);
  EXPECT_EQ(pending[0].last_error, "接收方回答 HTTP 500");
  now_ += 5000;
  ASSERT_TRUE(arrived(hooks_, "/hook", 2));
  for (int i = 0; i < 100 && n->outbox()->list(MessageState::kSent, std::nullopt, 10).value().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto sent = n->outbox()->list(MessageState::kSent, std::nullopt, 10).value();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].attempts, 2u);
  now_ += 600'000;
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(hooks_.count("/hook"), 2u);
}

TEST_F(NotifierTest, AChannelThatHangsHoldsUpNoOther) {
  FakeHttpServer stalled;
  stalled.on("/slow", FakeAnswer{200, {}, "late", {}, std::chrono::milliseconds(0), std::chrono::milliseconds(4000)});
  hooks_.on("/hook", kOk);
  write_settings(fmt::format(R"([{{"id":"slow","kind":"webhook","url":"{}","timeout_ms":3000}},
                                 {{"id":"hook","kind":"webhook","url":"{}"}}])",
                             stalled.url("/slow"), hooks_.url("/hook")));
  auto n = start();
  n->on_pass(list_of({alarm_of("A-4")}), kNow);
  ASSERT_TRUE(arrived(stalled, "/slow", 1));
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(arrived(hooks_, "/hook", 1));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
  now_ = kNow + 1000;
  n->on_pass(list_of({}), now_);
  ASSERT_TRUE(arrived(hooks_, "/hook", 2));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
}

TEST_F(NotifierTest, AMessageDecidedBeforeAStopIsSentAfterTheStart) {
  write_settings(fmt::format(R"([{{"id":"hook","kind":"webhook","url":"http://127.0.0.1:{}/hook"}}])",
                             vexa::testing::unused_loopback_port()));
  {
    auto n = start();
    n->on_pass(list_of({alarm_of("A-5")}), kNow);
    for (int i = 0; i < 200 && n->outbox()->list(MessageState::kPending, std::nullopt, 1).value().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  hooks_.on("/hook", kOk);
  write_settings(fmt::format(R"([{{"id":"hook","kind":"webhook","url":"{}"}}])", hooks_.url("/hook")));
  now_ += 60'000;
  // The alarm is still active after the start: it is not raised again.
  auto n = start({alarm_of("A-5")});
  n->on_pass(list_of({alarm_of("A-5")}), now_);
  ASSERT_TRUE(arrived(hooks_, "/hook", 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(hooks_.count("/hook"), 1u);
}

TEST_F(NotifierTest, WithoutSettingsNothingIsWritten) {
  auto n = start();
  n->on_pass(list_of({alarm_of("A-6")}), kNow);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  n.reset();
  EXPECT_FALSE(fs::exists(dir_ / "data" / "outbox.sqlite"));
  EXPECT_FALSE(fs::exists(dir_ / kSettingsFile));
}

}  // namespace
}  // namespace vexa::server::notify
