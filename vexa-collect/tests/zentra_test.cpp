#include "vexa-collect/src/zentra.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-collect/tests/fake_gateway.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_reader.hpp"

namespace vexa::collect::zentra {
namespace {

using namespace std::chrono_literals;
using model::CollectErrorKind;
using model::Quality;
using testing::FakeAnswer;
using testing::FakeGateway;
namespace json = core::json;

json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

std::uint64_t trace_of(const testing::FakeRequest& r) {
  const std::string id = r.header("traceId").value_or("");
  EXPECT_TRUE(id.starts_with("orvanta_")) << id;
  return std::stoull(id.substr(8));
}

class ZentraClientTest : public ::testing::Test {
 protected:
  ZentraClientTest() : runtime_(1, 2) {}

  ZentraClient client(std::string address, std::chrono::milliseconds timeout = 3s) {
    auto c = ZentraClient::create(address, timeout, runtime_.blocking());
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }

  std::expected<json::Object, model::CollectError> post(const ZentraClient& c, std::string_view path,
                                                        std::optional<json::Value> body = std::nullopt) {
    return runtime_.block_on(post_json(c, std::string(path), std::move(body)));
  }

  std::expected<LiveSampleMap, model::CollectError> values(const ZentraClient& c, std::vector<std::string> names) {
    return runtime_.block_on(parse_values(c, "/v1/cms/io/read", std::move(names)));
  }

  core::AsyncRuntime runtime_;
  FakeGateway gateway_;
};

TEST_F(ZentraClientTest, TimeOutIsAtLeastHalfASecond) {
  EXPECT_EQ(client(gateway_.url(), 200ms).timeout(), 500ms);
  EXPECT_EQ(client(gateway_.url(), 3s).timeout(), 3s);
  auto bad = ZentraClient::create("ftp://x", 1s, runtime_.blocking());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), CollectErrorKind::kConfig);
}

TEST_F(ZentraClientTest, TraceNumbersCountUpAcrossClientsAndFailures) {
  const ZentraClient a = client(gateway_.url());
  const ZentraClient b = client(gateway_.url());
  const ZentraClient dead = client(fmt::format("http://127.0.0.1:{}", testing::unused_loopback_port()));
  ASSERT_TRUE(post(a, "/v1/zentra/base/heartbeat").has_value());
  ASSERT_TRUE(post(b, "/v1/zentra/base/heartbeat").has_value());
  ASSERT_FALSE(post(dead, "/v1/zentra/base/heartbeat").has_value());
  ASSERT_TRUE(post(a, "/v1/zentra/base/heartbeat").has_value());
  const auto reqs = gateway_.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(trace_of(reqs[1]), trace_of(reqs[0]) + 1);
  EXPECT_EQ(trace_of(reqs[2]), trace_of(reqs[1]) + 2);  // the failed request used one up
}

TEST_F(ZentraClientTest, RequestForm) {
  const ZentraClient c = client(gateway_.url() + "/");
  ASSERT_TRUE(post(c, "/v1/zentra/base/config/read").has_value());
  json::Object cmd;
  cmd.insert_or_assign("cmd", json::Value("heartbeat"));
  ASSERT_TRUE(post(c, "/v1/zentra/base/heartbeat", json::Value(cmd)).has_value());
  const auto reqs = gateway_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/zentra/base/config/read");
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_FALSE(reqs[0].header("Content-Type").has_value());
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
  EXPECT_EQ(reqs[1].body, R"({"cmd":"heartbeat"})");
  EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
  gateway_.expect_only_read_paths();
}

TEST_F(ZentraClientTest, AnswerChecks) {
  const std::string html = "<html>" + std::string(494, 'x');
  std::string chinese;
  for (int i = 0; i < 130; ++i) chinese += "页";
  struct Case {
    FakeAnswer answer;
    std::optional<std::string> error;  // none: an empty object
  };
  const std::vector<Case> cases = {
      {{.status = 204}, std::nullopt},
      {{.body = " \t\n\u3000"}, std::nullopt},
      {{.body = "[1,2]"}, "协议解析失败：ZENTRA 响应顶层必须是 JSON 对象"},
      {{.body = html}, "协议解析失败：ZENTRA 响应不是合法 JSON：" + html.substr(0, 120)},
      {{.body = chinese}, "协议解析失败：ZENTRA 响应不是合法 JSON：" + chinese.substr(0, 120 * 3)},
      {{.status = 500, .body = "{}"}, "通讯断开或超时：ZENTRA 返回 HTTP 500（/p）"},
      {{.status = 302, .headers = {{"Location", "/elsewhere"}}}, "通讯断开或超时：ZENTRA 返回 HTTP 302（/p）"},
  };
  const ZentraClient c = client(gateway_.url());
  for (const Case& k : cases) {
    gateway_.answer("/p", k.answer);
    auto r = post(c, "/p");
    if (k.error) {
      ASSERT_FALSE(r.has_value()) << *k.error;
      EXPECT_EQ(r.error().fmt(), *k.error);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().fmt();
      EXPECT_TRUE(r->empty());
    }
  }
  EXPECT_EQ(gateway_.count("/elsewhere"), 0u);
}

TEST_F(ZentraClientTest, ConnectionFailuresNameTheAddressWithoutCredentials) {
  const std::uint16_t port = testing::unused_loopback_port();
  const ZentraClient refused = client(fmt::format("http://admin:secret@127.0.0.1:{}", port));
  auto r = post(refused, "/v1/cms/io/read");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), CollectErrorKind::kComm);
  EXPECT_TRUE(r.error().message().starts_with(fmt::format("无法连接 ZENTRA（http://***@127.0.0.1:{}）：", port)))
      << r.error().message();
  EXPECT_EQ(r.error().message().find("secret"), std::string::npos);

  gateway_.answer("/slow", FakeAnswer{.body = "{}", .head_delay = 2s});
  const ZentraClient slow = client(gateway_.url(), 500ms);
  r = post(slow, "/slow");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().fmt(), fmt::format("通讯断开或超时：连接 ZENTRA（{}）超时", gateway_.url()));
}

TEST_F(ZentraClientTest, StalledBodyIsAReadFailure) {
  gateway_.answer("/stall", FakeAnswer{.body = "{}", .body_delay = 2s});
  const ZentraClient c = client(gateway_.url(), 500ms);
  auto r = post(c, "/stall");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("读取 ZENTRA 响应失败：")) << r.error().message();
}

TEST_F(ZentraClientTest, ValueAnswers) {
  const ZentraClient c = client(gateway_.url());
  gateway_.answer("/v1/cms/io/read",
                  R"({"body":{"tagDatas":{"B":{"data":null,"value":3},"A":{"value":3,"quality":1},
                      "C":{"value":3},"D":{"quality":0},"E":7,"F":"","G":null,"X":{"value":"1","timestamp":"2026-01-02 08:09:10"}}}})");
  auto r = values(c, {"A", "B"});
  ASSERT_TRUE(r.has_value()) << r.error().fmt();
  const auto reqs = gateway_.requests();
  EXPECT_EQ(reqs.back().body, R"({"tagNames":["A","B"]})");
  struct Expect {
    std::string name;
    std::optional<model::PointValue> value;
    Quality quality;
  };
  const std::vector<Expect> expected = {
      {"A", std::nullopt, Quality::kNotExist},
      {"B", std::nullopt, Quality::kGood},
      {"C", 3.0, Quality::kGood},
      {"D", std::nullopt, Quality::kGood},
      {"E", 7.0, Quality::kGood},
      {"F", std::nullopt, Quality::kNotInited},
      {"G", std::nullopt, Quality::kNotInited},
      {"X", 1.0, Quality::kGood},
  };
  ASSERT_EQ(r->size(), expected.size());
  for (const Expect& e : expected) {
    const LiveSample& s = r->at(e.name);
    EXPECT_EQ(s.value, e.value) << e.name;
    EXPECT_EQ(s.quality, e.quality) << e.name;
    EXPECT_EQ(s.updated_at.size(), 8u) << e.name;
  }
  EXPECT_EQ(r->at("X").updated_at, "08:09:10");
}

TEST_F(ZentraClientTest, ValueAnswersWithoutTagTable) {
  const ZentraClient c = client(gateway_.url());
  for (const char* body : {"", "{}", R"({"tagDatas":[1]})", R"({"tagDatas":5,"TagDatas":{}})", R"({"body":{}})"}) {
    gateway_.answer("/v1/cms/io/read", body);
    auto r = values(c, {"A"});
    ASSERT_FALSE(r.has_value()) << body;
    EXPECT_EQ(r.error().fmt(), "协议解析失败：ZENTRA 读值返回缺少 tagDatas 对象") << body;
  }
  gateway_.answer("/v1/cms/io/read", R"({"body":"x","TagDatas":{"A":1}})");
  auto r = values(c, {"A"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->at("A").value, model::PointValue(1.0));
}

TEST(ZentraConvertTest, Qualities) {
  const std::vector<std::pair<const char*, Quality>> cases = {
      {"true", Quality::kGood},
      {"false", Quality::kBad},
      {"null", Quality::kBad},
      {"[]", Quality::kBad},
      {"{}", Quality::kBad},
      {"-1", Quality::kNotInited},
      {"0", Quality::kGood},
      {"0.9", Quality::kGood},
      {"1", Quality::kNotExist},
      {"1.0", Quality::kNotExist},
      {"2", Quality::kNotFormat},
      {"3", Quality::kDeviceDisconnect},
      {"4", Quality::kBad},
      {"1e30", Quality::kBad},
      {"18446744073709551615", Quality::kBad},
      {R"("  ")", Quality::kGood},
      {R"(" Good ")", Quality::kGood},
      {R"("OFFLINE")", Quality::kDeviceDisconnect},
      {R"("2")", Quality::kNotFormat},
      {R"("+3")", Quality::kDeviceDisconnect},
      {R"("1.0")", Quality::kBad},
      {R"("-")", Quality::kBad},
      {R"("bad")", Quality::kBad},
      {R"("99999999999999999999")", Quality::kBad},
      {R"("uncertain")", Quality::kUncertain},
      {R"("Not_Exist")", Quality::kNotExist},
      {R"("notinited")", Quality::kNotInited},
      {R"("bad_format")", Quality::kNotFormat},
      {R"("disconnected")", Quality::kDeviceDisconnect},
  };
  EXPECT_EQ(parse_quality(nullptr), Quality::kGood);
  for (const auto& [text, q] : cases) {
    const json::Value v = parse(text);
    EXPECT_EQ(parse_quality(&v), q) << text;
  }
}

TEST(ZentraConvertTest, Values) {
  const std::vector<std::pair<const char*, std::optional<model::PointValue>>> cases = {
      {"null", std::nullopt},
      {"true", true},
      {"5", 5.0},
      {"-2.5", -2.5},
      {R"(" 42 ")", 42.0},
      {R"("TRUE")", true},
      {R"("False")", false},
      {R"("1e3")", 1000.0},
      {R"("+1.5")", 1.5},
      {R"("0x10")", model::PointValue("0x10")},
      {R"("NaN")", model::PointValue("NaN")},
      {R"("inf")", model::PointValue("inf")},
      {R"("1,000")", model::PointValue("1,000")},
      {R"("5 kg")", model::PointValue("5 kg")},
      {R"("+-1")", model::PointValue("+-1")},
      {R"("  ")", std::nullopt},
      {"[1, 2]", model::PointValue("[1,2]")},
      {R"({"b":1,"a":2})", model::PointValue(R"({"a":2,"b":1})")},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_point_value(parse(text)), expected) << text;
}

TEST(ZentraConvertTest, Times) {
  const auto seconds = parse_time_text(parse("1700000000"));
  ASSERT_TRUE(seconds.has_value());
  EXPECT_EQ(parse_time_text(parse("1700000000000")), seconds);
  EXPECT_EQ(parse_time_text(parse(R"("1700000000")")), seconds);
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {R"("2026-01-02 08:09:10")", "08:09:10"},
      {R"("2026-01-02T08:09:10.123+08:00")", "08:09:10"},
      {R"("12:34")", "12:34"},
      {R"("yesterday")", "yesterday"},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"null", std::nullopt},
      {R"("NaN")", std::nullopt},
      {R"("  ")", std::nullopt},
      {"1e300", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_time_text(parse(text)), expected) << text;
}

TEST(ZentraConvertTest, FirstText) {
  constexpr std::string_view ab[] = {"a", "b"};
  constexpr std::string_view a[] = {"a"};
  EXPECT_EQ(first_text(parse(R"({"a":"  ","b":5})"), ab), "5");
  EXPECT_EQ(first_text(parse(R"({"a":" x ","b":5})"), ab), "x");
  EXPECT_EQ(first_text(parse(R"({"a":1.5})"), a), "1.5");
  EXPECT_EQ(first_text(parse(R"({"a":true})"), a), "");
  EXPECT_EQ(first_text(parse(R"(["a"])"), a), "");
  EXPECT_EQ(first_text(parse(R"({"a":"x"})"), std::span<const std::string_view>()), "");
}

}  // namespace
}  // namespace vexa::collect::zentra
