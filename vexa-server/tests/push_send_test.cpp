#include "vexa-server/src/push/send.hpp"

#include <string>

#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-http/tests/fake_http_server.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-server/src/push/machine_name.hpp"
#include "vexa-server/src/push/settings.hpp"
#include "vexa-server/src/push/verify.hpp"
#include "vexa-server/src/push/receive_key.hpp"
#include "vexa-server/src/push/signing.hpp"

namespace vexa::server::push {
namespace {

using namespace std::chrono_literals;
using vexa::testing::FakeAnswer;
using vexa::testing::FakeHttpServer;
using vexa::testing::FakeRequest;

constexpr std::string_view kKey = "b5lc-6yne-4gsa-8zuf";

class PushSendTest : public vexa::testing::TempDirTest {
 protected:
  core::Result<core::json::Value> send(SignedCall call) {
    return runtime_.block_on(send_signed(runtime_.outward(), std::move(call)));
  }
  SignedCall post(std::string path) {
    return SignedCall{server_.url(),   std::string(kKey),  "POST",
                      std::move(path), R"({"token":"t"})", "application/json"};
  }
  std::string failure(SignedCall call) {
    const auto got = send(std::move(call));
    if (got) return "(answered)";
    EXPECT_EQ(got.error().kind(), core::ErrorKind::kPeer);
    return got.error().message();
  }
  static std::string text(const core::json::Value& v) {
    std::string out;
    core::json::TextWriter(out).value(v);
    return out;
  }

  core::AsyncRuntime runtime_{1, 2};
  FakeHttpServer server_;
};

TEST_F(PushSendTest, SignsThePathAndBodyAsSent) {
  server_.on("/api/push/in/precheck", FakeAnswer{200, {{"Content-Type", "application/json"}}, R"({"token":"abc"})"});
  auto got = send(post("/api/push/in/precheck?keep_comm=true&from=A%20B"));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(text(*got), R"({"token":"abc"})");

  const std::vector<FakeRequest> seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  const FakeRequest& r = seen[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/push/in/precheck?keep_comm=true&from=A%20B");
  EXPECT_EQ(r.body, R"({"token":"t"})");
  EXPECT_EQ(r.header("content-type"), "application/json");
  const std::string ts = r.header(kTsHeader).value_or("");
  const std::string nonce = r.header(kNonceHeader).value_or("");
  EXPECT_EQ(nonce.size(), 32u);
  EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(ts.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_NEAR(
      std::stoll(ts),
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count(), 5);
  EXPECT_EQ(r.header(kSigHeader), sign_request("B5LC6YNE4GSA8ZUF", "POST", r.target, ts, nonce, r.body));
  // The three signature headers come in their order.
  std::vector<std::string> names;
  for (const auto& [name, value] : r.headers) {
    if (name.starts_with("x-vexa-push-")) names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"x-vexa-push-ts", "x-vexa-push-nonce", "x-vexa-push-sig"}));

  EXPECT_TRUE(send(post("/api/push/in/precheck")));
  EXPECT_NE(server_.requests()[1].header(kNonceHeader), nonce) << "a new nonce for every request";
}

TEST_F(PushSendTest, AGetCarriesNoBody) {
  server_.on("/api/push/in/hello", FakeAnswer{200, {}, R"({"name":"box"})"});
  SignedCall hello{server_.url(), std::string(kKey), "GET", "/api/push/in/hello", "ignored", "text/plain"};
  ASSERT_TRUE(send(hello));
  const FakeRequest r = server_.requests().at(0);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.body, "");
  EXPECT_FALSE(r.header("content-type").has_value());
  EXPECT_EQ(r.header(kSigHeader), sign_request(kKey, "GET", "/api/push/in/hello", r.header(kTsHeader).value(),
                                               r.header(kNonceHeader).value(), ""));
}

TEST_F(PushSendTest, AnswersBecomeValuesOrMessages) {
  const std::string url = server_.url();
  struct Case {
    FakeAnswer answer;
    std::string expected;  // the value as text, or the message
  };
  const std::vector<Case> cases = {
      {{200, {}, "not json"}, "{}"},
      {{200, {}, ""}, "{}"},
      {{204, {}, ""}, "{}"},
      {{200, {}, "[1]"}, "[1]"},
      {{404, {}, R"({"error":"没有这个接口"})"}, url + " 不支持接收下发（对方版本太旧，先升级）"},
      {{401, {}, R"({"error":"口令不对（或请求被改过）"})"}, "口令不对（或请求被改过）"},
      {{400, {}, R"({"error":""})"}, url + " 回 HTTP 400 Bad Request"},
      {{500, {}, "oops"}, url + " 回 HTTP 500 Internal Server Error"},
      {{503, {}, R"({"error":5})"}, url + " 回 HTTP 503 Service Unavailable"},
      {{599, {}, ""}, url + " 回 HTTP 599 <unknown status code>"},
  };
  for (const Case& c : cases) {
    server_.on("/p", c.answer);
    const auto got = send(post("/p"));
    EXPECT_EQ(got ? text(*got) : got.error().message(), c.expected) << c.answer.status << " " << c.answer.body;
  }
}

TEST_F(PushSendTest, ARedirectIsNotFollowed) {
  server_.on("/api/push/in/apply", FakeAnswer{302, {{"Location", server_.url("/elsewhere")}}, ""});
  server_.on("/elsewhere", FakeAnswer{200, {}, "{}"});
  EXPECT_EQ(failure(post("/api/push/in/apply")), server_.url() + " 回 HTTP 302 Found");
  EXPECT_EQ(server_.count("/elsewhere"), 0u);
}

TEST_F(PushSendTest, NoAnswerGivesItsText) {
  server_.on("/slow", FakeAnswer{200, {}, "{}", {}, 0ms, 2s});
  SignedCall slow = post("/slow");
  slow.timeout = 300ms;
  EXPECT_EQ(failure(slow), server_.url() + " 没在限定时间内回话");

  const std::string closed = "http://127.0.0.1:" + std::to_string(vexa::testing::unused_loopback_port());
  SignedCall refused = post("/api/push/in/hello");
  refused.url = closed;
  EXPECT_EQ(failure(refused), "连不上 " + closed + "：对方没开机、服务没在跑，或地址 / 端口不对");
}

// The two sides agree: a receiver that checks what arrives accepts what
// send_signed sends with its key, and refuses another key.
TEST_F(PushSendTest, TheReceiverAcceptsWhatIsSentWithItsKey) {
  const auto on = set_receive_enabled(dir_, true);
  ASSERT_TRUE(on.has_value());
  PeerGuard guard;
  const auto checked = [&](const FakeRequest& r) {
    net::Headers headers;
    for (const auto& [name, value] : r.headers) headers.add(name, value);
    headers.add("x-vexa-peer-ip", "127.0.0.1");
    const auto verified = guard.verify(dir_, headers, r.target, r.method, r.body, "预检");
    if (verified) return FakeAnswer{200, {}, R"({"ok":true})"};
    return FakeAnswer{401, {}, R"({"error":")" + verified.error().message() + R"("})"};
  };
  server_.on("/api/push/in/precheck", checked);
  server_.on("/api/push/in/hello", checked);

  SignedCall call = post("/api/push/in/precheck?keep_comm=false&from=%E4%B8%8A");
  call.key = format_receive_key(on->key);
  call.body = std::string(100'000, 'z');
  const auto accepted = send(call);
  ASSERT_TRUE(accepted.has_value()) << accepted.error().message();
  EXPECT_EQ(text(*accepted), R"({"ok":true})");
  SignedCall hello{server_.url(), on->key, "GET", "/api/push/in/hello", "", ""};
  EXPECT_TRUE(send(hello).has_value());

  call.key = "AAAA-AAAA-AAAA-AAAA";
  EXPECT_EQ(failure(call), "口令不对（或请求被改过）");
}

TEST(MachineNameTest, ComputerNameThenHostNameThenAFixedName) {
  std::string long_name;
  for (int i = 0; i < 70; ++i) long_name += "机";
  const struct {
    std::optional<std::string_view> computer;
    std::optional<std::string_view> host;
    std::string expected;
  } cases[] = {
      {" Line-1 ", "box", " Line-1 "},
      {"   ", " box\n", "box"},
      {std::nullopt, "box", "box"},
      {"\xff", "box", "box"},
      {std::nullopt, "b\xffx", "b\uFFFDx"},
      {std::nullopt, " ", "未命名机器"},
      {std::nullopt, std::nullopt, "未命名机器"},
      {long_name, std::nullopt, std::string(core::first_chars(long_name, 60))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(push::machine_name_from(c.computer, c.host), c.expected) << c.computer.value_or("-");
  }
  EXPECT_FALSE(push::machine_name().empty());
  EXPECT_EQ(&push::machine_name(), &machine_name());
}

}  // namespace
}  // namespace vexa::server::push
