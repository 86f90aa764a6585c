/*
 * Runs the heartbeat view against a fake gateway and checks both the returned fields and the
 * requests that arrived. A test scripts the answer for the heartbeat path, drives the coroutine to
 * its end through beat(), then compares the view with the gateway's record. Failures show up
 * inside the view as online=false plus a message, and an address that cannot be used is settled
 * without sending a request.
 */
#include "vexa-collect/src/zentra_heartbeat.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-collect/tests/fake_gateway.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_document.hpp"

namespace vexa::collect {
namespace {

using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::FakeGateway;
namespace paths = zentra_paths;

class HeartbeatViewTest : public ::testing::Test {
 protected:
  // Runs while gateway_ is still alive, so the path check covers the requests of the whole test
  // body.
  ~HeartbeatViewTest() override { gateway_.expect_only_read_paths(); }

  HeartbeatView beat(std::string address) {
    return runtime_.block_on(zentra_heartbeat_view(std::move(address), runtime_.blocking()));
  }

  core::AsyncRuntime runtime_{2, 4};
  FakeGateway gateway_;
};

TEST_F(HeartbeatViewTest, ReadsTheGatewaysAnswer) {
  struct Case {
    std::string name;
    FakeAnswer answer;
    bool online;
    std::string time;
    std::string message;
  };
  const auto json = [](std::string body, int status = 200) {
    return FakeAnswer{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
  };
  // A 200 with an empty body still counts as online, with no time. A blank "time" falls through to
  // "Time", where the number 5 becomes the text "5".
  const Case cases[] = {
      {"time", json(R"({"time":"2026-12-21 08:00:00"})"), true, "2026-12-21 08:00:00", "ZENTRA 心跳正常"},
      {"empty body", json(""), true, "", "ZENTRA 心跳正常"},
      {"Time only", json(R"({"Time":"2026/12/21 08:00"})"), true, "2026/12/21 08:00", "ZENTRA 心跳正常"},
      {"blank time, number Time", json(R"({"time":"  ","Time":5})"), true, "5", "ZENTRA 心跳正常"},
      {"404", json("", 404), false, "", "通讯断开或超时：ZENTRA 返回 HTTP 404（/v1/zentra/base/heartbeat）"},
      {"array", json("[]"), false, "", "协议解析失败：ZENTRA 响应顶层必须是 JSON 对象"},
      {"not JSON", json(" <html>oops</html> "), false, "", "协议解析失败：ZENTRA 响应不是合法 JSON：<html>oops</html>"},
  };
  for (const Case& c : cases) {
    gateway_.answer(paths::kHeartbeat, c.answer);
    const HeartbeatView v = beat(gateway_.url());
    EXPECT_TRUE(v.configured) << c.name;
    EXPECT_EQ(v.online, c.online) << c.name;
    EXPECT_EQ(v.base_url, gateway_.url()) << c.name;
    EXPECT_EQ(v.time, c.time) << c.name;
    EXPECT_EQ(v.message, c.message) << c.name;
  }
  // One request per row: a 404 or an unparsable body must not cause a retry or a call to another
  // path.
  EXPECT_EQ(gateway_.total(), std::size(cases));
  EXPECT_EQ(gateway_.count(paths::kHeartbeat), std::size(cases));
}

TEST_F(HeartbeatViewTest, SendsOneHeartbeatToTheNormalisedAddress) {
  const HeartbeatView first = beat(fmt::format("  127.0.0.1:{}/ ", gateway_.port()));
  EXPECT_TRUE(first.online);
  EXPECT_EQ(first.base_url, gateway_.url());
  beat(gateway_.url());
  const auto reqs = gateway_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, paths::kHeartbeat);
  EXPECT_EQ(reqs[0].body, R"({"cmd":"heartbeat"})");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].header("accept"), "application/json");
  const auto trace0 = reqs[0].header("traceId");
  const auto trace1 = reqs[1].header("traceId");
  // The optionals are dereferenced below, so a missing header has to stop the test here.
  ASSERT_TRUE(trace0 && trace1);
  EXPECT_TRUE(trace0->starts_with("orvanta_")) << *trace0;
  EXPECT_NE(*trace0, *trace1);
}

TEST_F(HeartbeatViewTest, SendsNothingWithoutAUsableAddress) {
  // U+3000 is the ideographic space; trimming that handles only ASCII blanks would treat this
  // input as a filled-in address.
  HeartbeatView v = beat(" \u3000 ");
  EXPECT_EQ(core::json::to_compact(v), R"({"configured":false,"online":false,"base_url":"","time":"",)"
                                       R"("latency_ms":0,"message":"尚未填写 ZENTRA 地址"})");
  v = beat("  ftp://10.0.0.5:8080 ");
  EXPECT_TRUE(v.configured);
  EXPECT_FALSE(v.online);
  EXPECT_EQ(v.base_url, "ftp://10.0.0.5:8080");
  // Latency stays 0 because the address is rejected before a request goes out.
  EXPECT_EQ(v.latency_ms, 0u);
  EXPECT_TRUE(v.message.starts_with("驱动配置无效：")) << v.message;
  EXPECT_EQ(gateway_.total(), 0u);
}

TEST_F(HeartbeatViewTest, AnUnreachableGatewayIsACommunicationFailure) {
  const std::uint16_t port = testing::unused_loopback_port();
  const HeartbeatView v = beat(fmt::format("http://ops:pw@127.0.0.1:{}", port));
  EXPECT_FALSE(v.online);
  EXPECT_EQ(v.base_url, fmt::format("http://***@127.0.0.1:{}", port));
  EXPECT_TRUE(v.message.starts_with(fmt::format("通讯断开或超时：无法连接 ZENTRA（http://***@127.0.0.1:{}）：", port)))
      << v.message;
  // The prefix check leaves the tail of the message open, so the whole text is searched for the
  // password.
  EXPECT_EQ(v.message.find("pw"), std::string::npos) << v.message;
}

TEST_F(HeartbeatViewTest, AStalledGatewayTimesOutAfterThreeSeconds) {
  // The 4 s delay outlasts the 3 s limit. A latency under 3900 ms shows that the view gave up
  // instead of waiting for the answer.
  gateway_.answer(paths::kHeartbeat, FakeAnswer{.body = "{}", .head_delay = 4s});
  const HeartbeatView v = beat(gateway_.url());
  EXPECT_FALSE(v.online);
  EXPECT_EQ(v.message, fmt::format("通讯断开或超时：连接 ZENTRA（{}）超时", gateway_.url()));
  EXPECT_GE(v.latency_ms, 2900u);
  EXPECT_LT(v.latency_ms, 3900u);
}

}  // namespace
}  // namespace vexa::collect
