#include "plugins/mqtt/src/driver.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugins/mqtt/tests/broker_fixture.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_reader.hpp"

namespace vexa::plugin::mqtt {
namespace {

using testing::Broker;
using testing::BrokerOptions;
namespace json = core::json;
using namespace std::chrono_literals;

Driver::Options options(std::chrono::seconds idle) {
  Driver::Options o;
  o.idle = idle;
  return o;
}

// The driver's tools as the host reaches them (reads as the server makes
// them, for the channel "ch-test"): tools/call lines through the
// stdio session, the answer object read back from the result's text.
class Tools {
 public:
  explicit Tools(std::chrono::seconds idle = std::chrono::minutes(2)) : driver_(options(idle)) {}
  json::Value read(const json::Value& a) { return call("mqtt_read", a); }
  json::Value probe(const json::Value& a) { return call("mqtt_probe", a); }
  json::Value browse(const json::Value& a) { return call("mqtt_browse", a); }

 private:
  json::Value call(const char* tool, const json::Value& arguments) {
    json::Object params;
    params.insert_or_assign("arguments", arguments);
    params.insert_or_assign("name", tool);
    json::Object request;
    request.insert_or_assign("id", ++id_);
    request.insert_or_assign("jsonrpc", "2.0");
    request.insert_or_assign("method", "tools/call");
    request.insert_or_assign("params", std::move(params));
    const auto line = session_.handle_line(json::to_compact(json::Value(std::move(request))));
    EXPECT_TRUE(line.has_value());
    auto answer = json::parse_value(line.value_or("null"));
    EXPECT_TRUE(answer.has_value());
    const json::Value* result = answer->find("result");
    EXPECT_NE(result, nullptr) << *line;
    if (result == nullptr) return json::Value();
    EXPECT_EQ(json::to_compact(*result->find("isError")), "false") << *line;
    auto text = json::parse_value(result->find("content")->as_array().front().find("text")->as_string());
    return text ? std::move(*text) : json::Value();
  }

  Driver driver_;
  driver_kit::Session session_ = make_tool_session(driver_);
  std::uint64_t id_ = 0;
};

json::Object base_params(const Broker& b) {
  json::Object p;
  p.insert_or_assign("host", "127.0.0.1");
  p.insert_or_assign("port", b.port());
  p.insert_or_assign("client_id", "drv");
  return p;
}

struct Tag {
  const char* name;
  const char* address;
  const char* type;
};

json::Value args(json::Object params, std::initializer_list<Tag> tags = {}) {
  json::Array list;
  for (const Tag& t : tags) {
    json::Object o;
    o.insert_or_assign("address", t.address);
    o.insert_or_assign("data_type", t.type);
    o.insert_or_assign("name", t.name);
    list.emplace_back(std::move(o));
  }
  json::Object a;
  a.insert_or_assign("channel_id", "ch-test");
  a.insert_or_assign("params", std::move(params));
  a.insert_or_assign("tags", std::move(list));
  return json::Value(std::move(a));
}

std::string member_text(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (m == nullptr) return "<absent>";
  return m->kind() == json::Kind::kString ? m->as_string() : json::to_compact(*m);
}

const json::Value& sample(const json::Value& answer, std::string_view tag) {
  static const json::Value none;
  const json::Value* s = answer.find("samples");
  const json::Value* t = s != nullptr ? s->find(tag) : nullptr;
  return t != nullptr ? *t : none;
}

// Reads until `done` holds for the answer or `limit` passes; the last answer.
template <typename Done>
json::Value read_until(Tools& d, const json::Value& a, Done done, std::chrono::milliseconds limit = 8s) {
  const auto until = Clock::now() + limit;
  json::Value answer = d.read(a);
  while (!done(answer) && Clock::now() < until) {
    std::this_thread::sleep_for(50ms);
    answer = d.read(a);
  }
  return answer;
}

TEST(DriverRead, AnswersFromTheLastMessageOfEachTopic) {
  Broker broker;
  Tools d;
  const json::Value a = args(base_params(broker), {{"kw", "plant/m7#$.power.kw", "float"},
                                                   {"state", "plant/m7#$.state", "string"},
                                                   {"plain", "plant/plain", "int"},
                                                   {"missing", "plant/m7#$.power.kva", "float"},
                                                   {"wild", "plant/+", "float"},
                                                   {"quiet", "plant/quiet", "float"}});
  json::Value first = d.read(a);
  EXPECT_EQ(member_text(first, "online"), "true");
  EXPECT_EQ(member_text(sample(first, "kw"), "error"), "还没收到过消息");
  broker.publish("plant/m7", R"({"power":{"kw":3.5},"state":"运行"})");
  broker.publish("plant/plain", "42");
  broker.publish("plant/m7", R"({"power":{"kw":4.25},"state":"停机"})");
  const json::Value answer =
      read_until(d, a, [](const json::Value& v) { return member_text(sample(v, "kw"), "value") == "4.25"; });
  EXPECT_EQ(member_text(sample(answer, "kw"), "quality"), "good");
  EXPECT_EQ(member_text(sample(answer, "kw"), "value"), "4.25");
  EXPECT_EQ(member_text(sample(answer, "state"), "value"), "停机");
  EXPECT_EQ(member_text(sample(answer, "plain"), "value"), "42.0");
  EXPECT_EQ(member_text(sample(answer, "kw"), "updated_at").size(), 8u);
  EXPECT_EQ(member_text(sample(answer, "missing"), "quality"), "bad");
  EXPECT_EQ(member_text(sample(answer, "missing"), "error"), "消息里没有「$.power.kva」");
  EXPECT_EQ(member_text(sample(answer, "wild"), "quality"), "bad");
  EXPECT_THAT(member_text(sample(answer, "wild"), "error"), ::testing::HasSubstr("通配符"));
  EXPECT_EQ(member_text(sample(answer, "quiet"), "error"), "还没收到过消息");
}

TEST(DriverRead, RetainedMessageOfANewTopicIsThereAtTheFirstRead) {
  Broker broker;
  broker.publish("kept/t", "7", true);
  Tools d;
  const json::Value answer = d.read(args(base_params(broker), {{"t", "kept/t", "float"}}));
  EXPECT_EQ(member_text(sample(answer, "t"), "value"), "7.0") << broker.log();
}

TEST(DriverRead, ValueTurnsStaleAfterTheAge) {
  Broker broker;
  Tools d;
  json::Object p = base_params(broker);
  p.insert_or_assign("stale_after_s", 1);
  const json::Value a = args(p, {{"t", "s/t", "float"}});
  d.read(a);
  broker.publish("s/t", "1.5");
  json::Value answer =
      read_until(d, a, [](const json::Value& v) { return member_text(sample(v, "t"), "quality") == "good"; });
  ASSERT_EQ(member_text(sample(answer, "t"), "value"), "1.5");
  std::this_thread::sleep_for(1200ms);
  answer = d.read(a);
  EXPECT_EQ(member_text(sample(answer, "t"), "quality"), "bad");
  EXPECT_EQ(member_text(sample(answer, "t"), "error"), "超过 1 秒没有收到新消息");
  broker.publish("s/t", "2.5");
  answer = read_until(d, a, [](const json::Value& v) { return member_text(sample(v, "t"), "quality") == "good"; });
  EXPECT_EQ(member_text(sample(answer, "t"), "value"), "2.5");
}

TEST(DriverRead, LostBrokerMarksTheChannelOfflineAndReconnects) {
  Broker broker;
  Tools d;
  const json::Value a = args(base_params(broker), {{"t", "r/t", "float"}});
  d.read(a);
  broker.publish("r/t", "1");
  ASSERT_EQ(
      member_text(sample(read_until(d, a, [](const json::Value& v) { return !sample(v, "t").find("error"); }), "t"),
                  "value"),
      "1.0");
  broker.stop();
  json::Value down = read_until(d, a, [](const json::Value& v) { return member_text(v, "online") == "false"; });
  EXPECT_EQ(member_text(down, "online"), "false");
  EXPECT_THAT(member_text(down, "error"), ::testing::HasSubstr("连接断开"));
  down = read_until(
      d, a, [](const json::Value& v) { return member_text(v, "error").find("拒绝连接") != std::string::npos; }, 3s);
  EXPECT_THAT(member_text(down, "error"), ::testing::HasSubstr("对方拒绝连接"));
  broker.start();
  // The topic is subscribed again on the new connection: a new message arrives.
  const json::Value back = read_until(
      d, a,
      [&broker](const json::Value& v) {
        if (member_text(v, "online") != "true") return false;
        broker.publish("r/t", "2");
        return member_text(sample(v, "t"), "value") == "2.0";
      },
      20s);
  EXPECT_EQ(member_text(sample(back, "t"), "value"), "2.0");
}

TEST(DriverRead, SubscribesExactlyTheTopicsOfTheTags) {
  Broker broker;
  Tools d(std::chrono::seconds(0));
  d.read(args(base_params(broker), {{"a", "x/a", "float"}, {"b", "x/b#$.v", "float"}}));
  const std::string log = broker.log();
  EXPECT_THAT(log, ::testing::HasSubstr("drv 0 x/a"));
  EXPECT_THAT(log, ::testing::HasSubstr("drv 0 x/b"));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("drv 0 #")));
  // With an idle window of zero, a topic no longer asked for is dropped.
  d.read(args(base_params(broker), {{"a", "x/a", "float"}}));
  const auto until = Clock::now() + 3s;
  while (broker.log().find("Received UNSUBSCRIBE from drv") == std::string::npos && Clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_THAT(broker.log(), ::testing::HasSubstr("Received UNSUBSCRIBE from drv"));
}

// Changed parameters with the same client id: the session of the old ones
// goes, or the two would take the id from each other at every reconnect.
TEST(DriverRead, ChangedParametersReplaceTheSessionOfTheSameClientId) {
  Broker broker;
  Tools d;
  json::Object p = base_params(broker);
  d.read(args(p, {{"t", "c/t", "float"}}));
  p.insert_or_assign("keepalive_s", 60);
  const json::Value a = args(p, {{"t", "c/t", "float"}});
  d.read(a);
  std::this_thread::sleep_for(4s);
  const std::string log = broker.log();
  std::size_t takeovers = 0;
  for (std::size_t at = log.find("Client drv already connected"); at != std::string::npos;
       at = log.find("Client drv already connected", at + 1)) {
    ++takeovers;
  }
  EXPECT_LE(takeovers, 1u) << log;
  broker.publish("c/t", "5");
  EXPECT_EQ(
      member_text(sample(read_until(d, a, [](const json::Value& v) { return !sample(v, "t").find("error"); }), "t"),
                  "value"),
      "5.0");
  // The same client id on another broker is another client: both stay up.
  Broker other;
  json::Object q = base_params(other);
  const json::Value b = args(q, {{"t", "c/t", "float"}});
  for (int i = 0; i < 3; ++i) {
    d.read(a);
    d.read(b);
  }
  std::size_t connects = 0;
  const std::string mark = " as drv (";
  for (const std::string& l : {broker.log(), other.log()}) {
    for (std::size_t at = l.find(mark); at != std::string::npos; at = l.find(mark, at + 1)) ++connects;
  }
  EXPECT_EQ(connects, 3u) << "the two keep-alive sessions and the new one on the second broker";
}

struct ProbeCase {
  const char* name;
  BrokerOptions broker;
  const char* user;
  const char* password;
  int tls;  // 0 off, 1 with the broker's authority, 2 with another one, 3 with the system's
  bool online;
  const char* detail;
};

TEST(DriverProbe, AnswersWhetherTheBrokerAcceptedTheSession) {
  const ProbeCase cases[] = {
      {"anonymous", {}, "", "", 0, true, "接受了连接（MQTT 3.1.1）"},
      {"right password", {.password = true}, Broker::kUser, Broker::kPassword, 0, true, "接受了连接"},
      {"wrong password", {.password = true}, Broker::kUser, "wrong", 0, false, "用户名或密码错误"},
      {"no user", {.password = true}, "", "", 0, false, "用户名或密码错误"},
      {"tls trusted", {.tls = true}, "", "", 1, true, "接受了连接"},
      {"tls untrusted", {.tls = true}, "", "", 2, false, "TLS 握手失败"},
      {"tls to plain port", {}, "", "", 3, false, "TLS 握手失败"},
      {"plain to tls port", {.tls = true}, "", "", 0, false, "没有应答连接就断开了"},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Broker broker(c.broker);
    json::Object p = base_params(broker);
    p.insert_or_assign("username", c.user);
    p.insert_or_assign("password", c.password);
    if (c.tls != 0) {
      p.insert_or_assign("tls", true);
      if (c.tls != 3) p.insert_or_assign("ca_file", c.tls == 1 ? broker.ca_file() : broker.other_ca_file());
    }
    Tools d;
    const json::Value answer = d.probe(args(p));
    EXPECT_EQ(member_text(answer, "online"), c.online ? "true" : "false");
    EXPECT_THAT(member_text(answer, "detail"), ::testing::HasSubstr(c.detail));
    if (!c.online) {
      const json::Value read = d.read(args(p, {{"t", "t", "float"}}));
      EXPECT_EQ(member_text(read, "online"), "false");
      EXPECT_THAT(member_text(read, "error"), ::testing::HasSubstr(c.detail));
    }
  }
}

TEST(DriverProbe, RefusedPortAndMqtt5) {
  int port = 0;
  {
    Broker gone;
    port = gone.port();
  }
  Tools d;
  json::Object p;
  p.insert_or_assign("port", port);
  EXPECT_THAT(member_text(d.probe(args(p)), "detail"), ::testing::HasSubstr("对方拒绝连接"));
  Broker broker({.password = true});
  p = base_params(broker);
  p.insert_or_assign("mqtt_version", "5");
  p.insert_or_assign("username", Broker::kUser);
  p.insert_or_assign("password", "wrong");
  EXPECT_THAT(member_text(d.probe(args(p)), "detail"), ::testing::HasSubstr("用户名或密码错误"));
  p.insert_or_assign("password", Broker::kPassword);
  EXPECT_THAT(member_text(d.probe(args(p)), "detail"), ::testing::HasSubstr("接受了连接（MQTT 5）"));
}

TEST(DriverBrowse, ListsTheTopicsSeenUnderTheFilterWithASample) {
  Broker broker;
  broker.publish("site/a", "1.5", true);
  broker.publish("site/b", R"({"kw":2})", true);
  broker.publish("site/7号-表", "on", true);
  broker.publish("other/c", "x", true);
  json::Object p = base_params(broker);
  p.insert_or_assign("browse_filter", "site/+");
  p.insert_or_assign("browse_seconds", 1);
  Tools d;
  const json::Value answer = d.browse(args(p));
  const json::Value* tags = answer.find("tags");
  ASSERT_NE(tags, nullptr);
  ASSERT_EQ(tags->as_array().size(), 3u) << json::to_compact(answer);
  // In byte order of the topics; a topic's other characters make no
  // invalid tag name.
  const json::Array& list = tags->as_array();
  EXPECT_EQ(member_text(list[0], "address"), "site/7号-表");
  EXPECT_EQ(member_text(list[0], "tag"), "site_7_");
  EXPECT_EQ(member_text(list[0], "data_type"), "string");
  EXPECT_EQ(member_text(list[1], "address"), "site/a");
  EXPECT_EQ(member_text(list[1], "data_type"), "float");
  EXPECT_EQ(member_text(list[1], "tag"), "site_a");
  EXPECT_EQ(member_text(list[2], "desc"), R"(示例消息：{"kw":2})");
}

// Read-only towards the broker: over every tool, every address form, both
// protocol versions and both QoS levels, the broker receives no PUBLISH
// from any client but the test's own publisher, and no will.
TEST(DriverReadOnly, NoToolEverPublishes) {
  Broker broker;
  broker.publish("ro/a", R"({"v":1})", true);
  Tools d;
  for (const char* version : {"3.1.1", "5"}) {
    for (int qos : {0, 1}) {
      json::Object p = base_params(broker);
      p.insert_or_assign("mqtt_version", version);
      p.insert_or_assign("qos", qos);
      p.insert_or_assign("browse_seconds", 1);
      const json::Value a = args(p, {{"plain", "ro/a", "string"},
                                     {"path", "ro/a#$.v", "float"},
                                     {"wild", "ro/+", "float"},
                                     {"hash", "ro/#", "float"},
                                     {"bad", "ro/a#$[", "float"}});
      d.probe(a);
      d.read(a);
      broker.publish("ro/a", R"({"v":2})");
      d.read(a);
      d.browse(a);
    }
  }
  const std::string log = broker.log();
  EXPECT_THAT(log, ::testing::HasSubstr("Received SUBSCRIBE from drv"));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("Will message")));
  for (const std::string& who : broker.publishers()) EXPECT_EQ(who, Broker::kPublisher);
}

TEST(DriverParams, RefusedParametersAreTheReason) {
  struct Case {
    const char* key;
    json::Value value;
    const char* reason;
  };
  const Case cases[] = {
      {"port", json::Value(0), "参数 port 应当是 1 到 65535 之间的整数"},
      {"port", json::Value("x"), "参数 port 应当是 1 到 65535 之间的整数"},
      {"mqtt_version", json::Value("4"), "参数 mqtt_version 只能是 3.1.1 或 5"},
      {"tls", json::Value(1), "参数 tls 应当是 true 或 false"},
      {"host", json::Value(""), "缺少 MQTT 代理地址（host）"},
      {"qos", json::Value(2), "参数 qos 应当是 0 到 1 之间的整数"},
  };
  Tools d;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    json::Object p;
    p.insert_or_assign(c.key, c.value);
    const json::Value read = d.read(args(p, {{"t", "t", "float"}}));
    EXPECT_EQ(member_text(read, "online"), "false");
    EXPECT_EQ(member_text(read, "error"), c.reason);
    EXPECT_EQ(member_text(d.probe(args(p)), "detail"), c.reason);
  }
}

// The program's tools are those its manifest declares and names as the
// driver's, and every one is announced read-only (the host lends only those
// and hides undeclared ones).
TEST(DriverTools, ListedToolsMatchTheManifestAndAreReadOnly) {
  std::ifstream in(VEXA_MQTT_MANIFEST);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto manifest = json::parse_value(text);
  ASSERT_TRUE(manifest.has_value());
  std::vector<std::string> declared;
  for (const json::Value& t : manifest->find("tools")->as_array()) declared.push_back(t.as_string());
  const json::Value& driver = *manifest->find("provides")->find("driver");
  for (const char* role : {"probe", "read", "browse"}) {
    EXPECT_THAT(declared, ::testing::Contains(driver.find(role)->as_string())) << role;
  }
  Driver d;
  driver_kit::Session session = make_tool_session(d);
  const auto line = session.handle_line(R"({"id":1,"jsonrpc":"2.0","method":"tools/list","params":{}})");
  ASSERT_TRUE(line.has_value());
  const auto answer = json::parse_value(*line);
  ASSERT_TRUE(answer.has_value());
  std::vector<std::string> listed;
  for (const json::Value& t : answer->find("result")->find("tools")->as_array()) {
    listed.push_back(t.find("name")->as_string());
    EXPECT_EQ(json::to_compact(*t.find("annotations")->find("readOnlyHint")), "true") << listed.back();
  }
  EXPECT_THAT(listed, ::testing::UnorderedElementsAreArray(declared));
}

}  // namespace
}  // namespace vexa::plugin::mqtt
