/*
 * Tests a single HTTP exchange with a model service: address and headers, reading of plain and
 * streamed answers, error texts, stopping, redirects and proxy use. Most tests script a fake
 * endpoint, call send_request through the fixture's helper and compare a flattened outcome.
 * Whether a failure carries a status is part of the contract: it does when the service's answer
 * was received and turned out to be an error or unusable, and does not when connecting or reading
 * broke or the call was stopped. The redirect policy and the shortening of messages are also
 * tested directly, without a server.
 */
#include "vexa-agent/src/model_exchange.hpp"

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-agent/tests/model_endpoint_fixture.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-http/tests/fake_http_server.hpp"

namespace vexa::agent::model {
namespace {

using namespace std::chrono_literals;
using testing::event_stream;
using testing::FakeAnswer;
using testing::plain;
using testing::sse;
namespace json = core::json;

// A flat copy of the result, so that one object can be checked for both success and failure. An
// empty answer marks a failure, because compact JSON always has at least one character.
struct Outcome {
  std::string answer;  // compact JSON; empty on failure
  // Empty on success too, so it only tells failures apart: set for a 401 or a 200 that is not
  // JSON, unset for a stop or a broken stream.
  std::optional<std::uint16_t> status;
  std::string text;                                   // the failure's text
  core::ErrorKind kind = core::ErrorKind::kInternal;  // the failure's kind
  std::vector<std::string> pieces;
  bool streamed = false;
};

class ExchangeTest : public testing::ModelEndpointTest {
 protected:
  // Sends an empty JSON object, since these tests look at the transport and not at the request's
  // content. With with_hooks false the call gets a null pointer, so pieces and streamed keep their
  // initial values.
  Outcome send(const Model& m, std::string_view path = "chat/completions", bool with_hooks = true,
               const std::atomic<bool>* stop = nullptr, const ExchangeOptions& options = {},
               std::function<void(std::string_view)> also = {}) {
    Outcome out;
    StreamHooks hooks;
    hooks.on_text = [&](std::string_view piece) {
      out.pieces.emplace_back(piece);
      // Runs after the piece is recorded, so a callback that sets the stop flag still leaves its
      // own piece in the outcome.
      if (also) also(piece);
    };
    auto result = send_request(m, path, json::Value(json::Object()), stop, with_hooks ? &hooks : nullptr, options);
    // Copied after the call, because the exchange sets it while it reads.
    out.streamed = hooks.streamed;
    if (result) {
      out.answer = json::to_compact(*result);
    } else {
      out.status = result.error().status;
      out.text = result.error().error.message();
      out.kind = result.error().error.kind();
    }
    return out;
  }

  // The entries are pieces of the stream as sent and need not match events or lines, so a test can
  // split an event anywhere; delay spaces them out.
  Outcome chat_stream(std::vector<std::string> pieces, std::chrono::milliseconds delay = {}) {
    endpoint_.script("chat/completions", {event_stream(std::move(pieces), delay)});
    return send(model());
  }
};

// Doubled braces are fmt's escape for single ones: "a" gives
// {"choices":[{"delta":{"content":"a"}}]}. The text goes in without JSON escaping, so it must hold
// no quotes, backslashes or control characters.
std::string text_chunk(std::string_view text) {
  return sse(fmt::format(R"({{"choices":[{{"delta":{{"content":"{}"}}}}]}})", text));
}

TEST_F(ExchangeTest, JoinsBaseUrlAndPathWithOneSlash) {
  endpoint_.script("chat/completions", {plain(200, testing::chat_completion_json("好"))});
  // Trailing slashes of the base address are dropped before the path is added, so "/v1///" and
  // "/v1" lead to the same target.
  for (const std::string suffix : {"", "/", "///"}) {
    Model m = model();
    m.base_url += suffix;
    const Outcome o = send(m);
    EXPECT_TRUE(o.text.empty()) << suffix << ": " << o.text;
    EXPECT_EQ(endpoint_.requests().back().target, "/v1/chat/completions") << suffix;
  }
}

TEST_F(ExchangeTest, StopSetBeforeTheCallSendsNothing) {
  endpoint_.script("chat/completions", {plain(200, testing::chat_completion_json("好"))});
  // Set before the call, so the check has to come before connecting: nothing is sent and the stop
  // text has no prefix, unlike a stop during reading.
  const std::atomic<bool> stop{true};
  const Outcome o = send(model(), "chat/completions", true, &stop);
  EXPECT_EQ(o.text, "已停止");
  EXPECT_EQ(o.kind, core::ErrorKind::kCancelled);
  EXPECT_FALSE(o.status.has_value());
  EXPECT_TRUE(endpoint_.requests().empty());
}

// The api name, matched with its case, picks the headers; the path does not. The "responses" row
// is sent to chat/completions and still gets a Bearer header. An empty key sends no credential
// header at all rather than an empty one, while the anthropic version header goes out with or
// without a key.
TEST_F(ExchangeTest, CredentialHeadersFollowTheApi) {
  struct Case {
    std::string api;
    std::string key;
    std::optional<std::string> authorization;
    std::optional<std::string> x_api_key;
    std::optional<std::string> version;
  };
  const std::string key(testing::kTestKey);
  const std::vector<Case> cases = {
      {"chat-completions", key, "Bearer " + key, std::nullopt, std::nullopt},
      {"chat-completions", "", std::nullopt, std::nullopt, std::nullopt},
      {"responses", key, "Bearer " + key, std::nullopt, std::nullopt},
      {"anthropic", key, std::nullopt, key, "2023-06-01"},
      {"anthropic", "", std::nullopt, std::nullopt, "2023-06-01"},
      {"Anthropic", key, "Bearer " + key, std::nullopt, std::nullopt},
  };
  for (const std::string path : {"chat/completions", "messages", "responses"}) {
    // An empty object is enough of an answer, as only the recorded requests are compared.
    endpoint_.script(path, {plain(200, "{}")});
  }
  for (const auto& c : cases) {
    Model m = model(c.api);
    m.key = c.key;
    send(m, c.api == "anthropic" ? "messages" : "chat/completions");
    const auto seen = endpoint_.requests().back();
    const std::string name = c.api + (c.key.empty() ? " without key" : " with key");
    EXPECT_EQ(seen.method, "POST") << name;
    EXPECT_EQ(seen.body, "{}") << name;
    EXPECT_EQ(seen.header("authorization"), c.authorization) << name;
    EXPECT_EQ(seen.header("x-api-key"), c.x_api_key) << name;
    EXPECT_EQ(seen.header("anthropic-version"), c.version) << name;
    EXPECT_EQ(seen.header("content-type"), "application/json") << name;
    EXPECT_EQ(seen.header("accept"), "*/*") << name;
    EXPECT_FALSE(seen.header("user-agent").has_value()) << name;
  }

  // Taken here because the rows above have already left requests behind; an unchanged count shows
  // that the bad key sent nothing.
  const std::size_t before = endpoint_.requests().size();
  Model bad = model();
  // A line break cannot stand in a header value, so the request fails while it is being built. The
  // failure text must not quote the value, or the key would be shown.
  bad.key = "sk-\n-injected";
  const Outcome o = send(bad);
  EXPECT_TRUE(o.text.starts_with("连不上这个模型服务：")) << o.text;
  EXPECT_EQ(o.text.find("injected"), std::string::npos) << "the key is never shown";
  EXPECT_EQ(endpoint_.requests().size(), before);
}

// Only the exact lower-case event-stream type, with or without parameters, is read as a stream.
// The same events under "Text/Event-Stream" are read as one JSON document and fail.
TEST_F(ExchangeTest, ContentTypeDecidesHowTheAnswerIsRead) {
  const std::vector<std::string> events = {text_chunk("好"), sse("[DONE]")};
  struct Case {
    std::string name;
    FakeAnswer answer;
    std::string expected;  // the answer, or the failure text
  };
  // A plain body is decoded by its charset first, and bytes that cannot be decoded become U+FFFD
  // instead of failing the call. Blanks around the document are allowed, other text after it is
  // not.
  const std::vector<Case> cases = {
      {"event stream with a charset", event_stream(events),
       R"({"choices":[{"finish_reason":null,"message":{"content":"好","role":"assistant"}}],"usage":null})"},
      {"upper-case type is no stream", FakeAnswer{.headers = {{"Content-Type", "Text/Event-Stream"}}, .chunks = events},
       "模型服务返回的不是 JSON"},
      {"JSON in another charset", plain(200, "{\"t\":\"\xC4\xE3\xBA\xC3\"}", "application/json; charset=GBK"),
       R"({"t":"你好"})"},
      {"undecodable bytes replaced", plain(200, "{\"t\":\"a\xFF\"}"), R"({"t":"a�"})"},
      {"JSON with blanks around", plain(200, " \n{\"a\":1}\n "), R"({"a":1})"},
      {"not JSON", plain(200, "<html>hi</html>", "text/html"), "模型服务返回的不是 JSON"},
      {"JSON with text after it", plain(200, "{} x"), "模型服务返回的不是 JSON"},
  };
  for (const auto& c : cases) {
    endpoint_.script("chat/completions", {c.answer});
    const Outcome o = send(model());
    EXPECT_EQ(o.answer.empty() ? o.text : o.answer, c.expected) << c.name;
    // The head arrived in full, so a body that cannot be used still reports its 200.
    if (o.answer.empty()) {
      EXPECT_EQ(o.status, 200) << c.name;
    }
  }
}

TEST_F(ExchangeTest, ErrorStatusesQuoteTheBodyCut) {
  std::string wide_250;
  for (int i = 0; i < 250; ++i) wide_250 += "漫";
  // substr counts bytes, so the cut is 240 times the byte length of one character: 720 with three
  // bytes each in UTF-8.
  const std::string wide_240 = wide_250.substr(0, 240 * std::string("漫").size());
  // The error status has to win over the content type: the body is quoted as raw text and not
  // parsed as events.
  FakeAnswer stream_500 = event_stream({"data: {\"a\":1}\n\n"});
  stream_500.status = 500;
  struct Case {
    std::string name;
    FakeAnswer answer;
    std::uint16_t status;
    std::string text;
  };
  // The key is masked before the text is cut. In the row with 235 x, the 18-character key becomes
  // "***", giving 238 characters, so two y fit before the limit of 240. Cutting first would leave
  // "sk-te", a part of the key that masking no longer recognises. A body of exactly 240 characters
  // gets no ellipsis, and the 3 MiB page still yields only its first 240.
  const std::vector<Case> cases = {
      {"401 cut at 240 characters", plain(401, std::string(300, 'x'), "text/plain"), 401,
       "模型服务返回 401 Unauthorized：" + std::string(240, 'x') + "…"},
      {"240 characters are kept whole", plain(404, std::string(240, 'y'), "text/plain"), 404,
       "模型服务返回 404 Not Found：" + std::string(240, 'y')},
      {"characters, not bytes", plain(429, wide_250, "text/plain"), 429,
       "模型服务返回 429 Too Many Requests：" + wide_240 + "…"},
      {"500 with an event-stream type", stream_500, 500, "模型服务返回 500 Internal Server Error：data: {\"a\":1}\n\n"},
      {"a code without phrase", plain(599, " raw ", "text/plain"), 599,
       "模型服务返回 599 <unknown status code>： raw "},
      {"the key in the body is hidden", plain(403, fmt::format("bad key {}", testing::kTestKey), "text/plain"), 403,
       "模型服务返回 403 Forbidden：bad key ***"},
      {"a key across the cut is hidden whole",
       plain(401, std::string(235, 'x') + std::string(testing::kTestKey) + std::string(20, 'y'), "text/plain"), 401,
       "模型服务返回 401 Unauthorized：" + std::string(235, 'x') + "***yy…"},
      {"an error page is read only in part", plain(500, std::string(3 << 20, 'e'), "text/html"), 500,
       "模型服务返回 500 Internal Server Error：" + std::string(240, 'e') + "…"},
  };
  for (const auto& c : cases) {
    endpoint_.script("chat/completions", {c.answer});
    const Outcome o = send(model());
    EXPECT_EQ(o.status, c.status) << c.name;
    EXPECT_EQ(o.text, c.text) << c.name;
  }
}

// Covers what a line reader must bear: comments, CR LF endings, no blank or two blanks after
// "data:", an event without data, an event split in the middle of a JSON key, and a last event
// without its closing blank line. "d" comes after [DONE], so it reaches the callback but not the
// answer, which stays "abc".
TEST_F(ExchangeTest, EventStreamWireVariants) {
  const Outcome o = chat_stream({
      ": keep-alive comment\r\n",
      "data:{\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\n",
      "data:  {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n\n",
      "data:\n\n",
      "data: {\"choices\":[{\"de",
      "lta\":{\"content\":\"c\"}}]}\n",
      "\n",
      "data: [DONE]\n\n",
      "data: {\"choices\":[{\"delta\":{\"content\":\"d\"}}]}",
  });
  EXPECT_EQ(o.answer,
            R"({"choices":[{"finish_reason":null,"message":{"content":"abc","role":"assistant"}}],"usage":null})")
      << o.text;
  EXPECT_EQ(o.pieces, (std::vector<std::string>{"a", "b", "c", "d"})) << "events after [DONE] still reach on_text";
  EXPECT_TRUE(o.streamed);
}

// The content type alone decides on streaming; without hooks the chunks are still joined into one
// answer.
TEST_F(ExchangeTest, AStreamIsReadAlsoWithoutHooks) {
  endpoint_.script("chat/completions", {event_stream({text_chunk("x")})});
  const Outcome o = send(model(), "chat/completions", false);
  EXPECT_EQ(o.answer,
            R"({"choices":[{"finish_reason":null,"message":{"content":"x","role":"assistant"}}],"usage":null})");
  EXPECT_TRUE(o.pieces.empty());
}

// The name and the data stand in separate events here. If the name survived the blank line, the
// data would count as message_start and begin a reply; since it does not, the stream ends without
// one.
TEST_F(ExchangeTest, TheEventNameIsClearedByABlankLine) {
  endpoint_.script("messages",
                   {event_stream({"event: message_start\n\n", "data: {\"message\":{\"role\":\"assistant\"}}\n\n"})});
  const Outcome o = send(model("anthropic"), "messages");
  EXPECT_EQ(o.text, "模型服务返回出错：流里没收到回答");
  EXPECT_EQ(o.status, 200);
}

// The 200 was sent before the trouble began, so the failure keeps it although the text speaks of
// an error. The tool-call index is checked against 255, so a huge value from the service ends in
// an error and not in a list of that length.
TEST_F(ExchangeTest, FailuresInsideA200Stream) {
  struct Case {
    std::string name;
    std::vector<std::string> events;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"an error chunk", {text_chunk("a"), sse(R"({"error":{"message":"额度用完"}})")}, "模型服务返回出错：额度用完"},
      {"a tool-call index of 4,000,000,000",
       {sse(R"({"choices":[{"delta":{"tool_calls":[{"index":4000000000,"function":{"name":"x"}}]}}]})")},
       "模型服务返回出错：工具调用序号 4000000000 超过 255"},
  };
  for (const auto& c : cases) {
    const Outcome o = chat_stream(c.events);
    EXPECT_EQ(o.text, c.text) << c.name;
    EXPECT_EQ(o.status, 200) << c.name;
  }
}

TEST_F(ExchangeTest, BrokenStreamsAreReadFailures) {
  // The model's time-out: short where the case is a silence, generous
  // elsewhere, so that a loaded machine sending 32 MiB is no silence.
  constexpr int kSilence = 300;
  constexpr int kAmple = 30'000;
  struct Case {
    std::string name;
    FakeAnswer answer;
    // Only the start is compared, because the rest can come from the system or the HTTP library.
    // It also tells the phases apart: connecting, reading a stream and reading a plain body have
    // different openings.
    std::string prefix;
    int timeout_ms = kAmple;
  };
  FakeAnswer cut = event_stream({text_chunk("a")});
  cut.cut_off = true;
  // The gap between the two events is far longer than the time-out, so the silence after the first
  // one must end the read.
  FakeAnswer silent = event_stream({text_chunk("a"), text_chunk("b")}, 10s);
  const std::string mebibyte_event = "data: " + std::string(std::size_t{1} << 20, 'x') + "\n\n";
  // One event more than the bound has mebibytes: 32 MiB gives 33 events. Each line stays well
  // below the 8 MiB line bound, so only the total can trip.
  const std::vector<std::string> oversized((kMaxAnswerBytes >> 20) + 1, mebibyte_event);
  // Bytes that are not UTF-8 break a stream, whereas in a plain body they are replaced. The bounds
  // are passed by a single byte in the long-line and plain-body rows.
  const std::vector<Case> cases = {
      {"an abrupt close", cut, "读返回时断了："},
      {"a line that is not UTF-8", event_stream({"data: \xFF\xFE\n\n"}), "读返回时断了：返回的一行不是有效的 UTF-8"},
      {"a stream that falls silent", silent, "读返回时断了：Operation timed out", kSilence},
      {"a line past the bound", event_stream({std::string(kMaxLineBytes + 1, 'x')}), "读返回时断了：一行超过 8 MiB"},
      {"a body past the bound", event_stream(oversized), "读返回时断了：返回超过 32 MiB"},
      {"a plain body past the bound", plain(200, std::string(kMaxAnswerBytes + 1, ' ')), "读不到返回：返回超过 32 MiB"},
      {"no head in time", FakeAnswer{.body = "{}", .head_delay = 10s}, "连不上这个模型服务：请求超时", kSilence},
  };
  for (const auto& c : cases) {
    endpoint_.script("chat/completions", {c.answer});
    Model m = model();
    m.timeout_ms = c.timeout_ms;
    const Outcome o = send(m);
    EXPECT_TRUE(o.text.starts_with(c.prefix)) << c.name << ": " << o.text;
    // Even where a 200 head had arrived, an answer that was not read to its end reports no status.
    EXPECT_FALSE(o.status.has_value()) << c.name;
  }
}

// The common causes of a request without answer are told in words, not in
// the HTTP library's English.
TEST_F(ExchangeTest, UnansweredRequestsNameTheirCause) {
  // Used only by the last row; the other two never reach this endpoint.
  endpoint_.script("chat/completions", {FakeAnswer{.body = "{}", .head_delay = 10s}});
  struct Case {
    std::string name;
    std::string base_url;
    std::string text;
  };
  // Each cause is produced locally: a loopback port where nothing listens, a name under .invalid,
  // which is reserved and never resolves, and a head that comes later than the time-out.
  const std::vector<Case> cases = {
      {"refused", fmt::format("http://127.0.0.1:{}/v1", vexa::testing::unused_loopback_port()),
       "连不上这个模型服务：连接被拒绝或网络不可达，请确认地址、端口无误且模型服务正在运行"},
      {"no such host", "http://no-such-model-host.invalid/v1",
       "连不上这个模型服务：找不到这个主机名，请检查地址拼写和本机的域名解析"},
      {"no head in time", endpoint_.base_url(), "连不上这个模型服务：请求超时，模型服务没有在限定时间内应答"},
  };
  for (const auto& c : cases) {
    Model m = model();
    m.base_url = c.base_url;
    m.timeout_ms = 300;
    const Outcome o = send(m);
    EXPECT_EQ(o.text, c.text) << c.name;
    EXPECT_FALSE(o.status.has_value()) << c.name;
  }
}

TEST_F(ExchangeTest, AnErrorStatusWithoutBodySaysSo) {
  // The two answers are given in order, one for each call below. A body of blanks alone counts as
  // empty, although blanks around real text are kept in the message.
  endpoint_.script("chat/completions", {plain(404, "", "text/plain"), plain(502, " \n", "text/plain")});
  EXPECT_EQ(send(model()).text, "模型服务返回 404 Not Found（没有返回内容）");
  EXPECT_EQ(send(model()).text, "模型服务返回 502 Bad Gateway（没有返回内容）");
}

// A stop ends the exchange while the endpoint sends nothing at all.
TEST_F(ExchangeTest, StopEndsASilentRequest) {
  // Far longer than the model's 5000 ms time-out. If the flag were not noticed while waiting, the
  // call would end with the time-out text and the comparison below would fail.
  endpoint_.script("chat/completions", {FakeAnswer{.body = "{}", .head_delay = 30s}});
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop = true;
  });
  const Outcome o = send(model(), "chat/completions", true, &stop);
  // The thread refers to the local stop flag and must end before it does; destroying a thread that
  // was not joined would also terminate the program.
  stopper.join();
  EXPECT_EQ(o.text, "已停止");
  EXPECT_EQ(o.kind, core::ErrorKind::kCancelled);
  EXPECT_FALSE(o.status.has_value());
}

TEST_F(ExchangeTest, StopBetweenLinesAbandonsTheAnswer) {
  endpoint_.script("chat/completions", {event_stream({text_chunk("a"), text_chunk("b"), sse("[DONE]")}, 50ms)});
  std::atomic<bool> stop{false};
  // The callback sets the flag on the first piece, and the 50 ms gap keeps "b" from having arrived
  // already. Reading then ends before the second event, and the stop text carries the reading
  // prefix but still the cancelled kind.
  const Outcome o = send(model(), "chat/completions", true, &stop, {}, [&](std::string_view) { stop = true; });
  EXPECT_EQ(o.text, "读返回时断了：已停止");
  EXPECT_EQ(o.kind, core::ErrorKind::kCancelled);
  EXPECT_FALSE(o.status.has_value());
  EXPECT_EQ(o.pieces, std::vector<std::string>{"a"});
}

// The first hop is a relative address on the same origin and keeps the key; the second leads to
// another endpoint and loses it. Both hops must be followed for the final answer to arrive.
TEST_F(ExchangeTest, RedirectsCarryTheKeyOnlyToTheFirstOrigin) {
  testing::FakeModelEndpoint other;
  other.script("chat/completions", {plain(200, "{\"from\":\"other\"}")});
  endpoint_.script("chat/completions", {FakeAnswer{.status = 308, .headers = {{"Location", "/v1/moved"}}}});
  endpoint_.script("moved",
                   {FakeAnswer{.status = 307, .headers = {{"Location", other.base_url() + "/chat/completions"}}}});
  const Outcome o = send(model());
  EXPECT_EQ(o.answer, R"({"from":"other"})") << o.text;
  const auto same = endpoint_.requests("moved");
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].header("authorization"), "Bearer " + std::string(testing::kTestKey));
  const auto landed = other.requests("chat/completions");
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_FALSE(landed[0].header("authorization").has_value());
  EXPECT_EQ(landed[0].body, "{}") << "307 and 308 repeat the body";

  // The same rule for the other credential header. The version header is no credential, so it
  // travels on to the new origin.
  Model anthropic = model("anthropic");
  endpoint_.script("messages", {FakeAnswer{.status = 307, .headers = {{"Location", other.base_url() + "/messages"}}}});
  other.script("messages", {plain(200, "{}")});
  send(anthropic, "messages");
  ASSERT_EQ(other.requests("messages").size(), 1u);
  EXPECT_FALSE(other.requests("messages")[0].header("x-api-key").has_value());
  EXPECT_EQ(other.requests("messages")[0].header("anthropic-version"), "2023-06-01");
}

TEST_F(ExchangeTest, AtMostTenRedirectsAreFollowed) {
  for (int hops : {10, 11}) {
    // A prefix for each length keeps the two chains apart on the shared endpoint. With 10 hops,
    // chain10-0 leads through to chain10-10, which answers after exactly ten redirects; the other
    // chain needs an eleventh.
    const std::string prefix = fmt::format("chain{}-", hops);
    for (int i = 0; i < hops; ++i) {
      // Location is a bare name, so it is resolved against the current address and stays under the
      // same folder.
      endpoint_.script(fmt::format("{}{}", prefix, i),
                       {FakeAnswer{.status = 302, .headers = {{"Location", fmt::format("{}{}", prefix, i + 1)}}}});
    }
    endpoint_.script(fmt::format("{}{}", prefix, hops), {plain(200, "{}")});
    const Outcome o = send(model(), fmt::format("{}0", prefix));
    if (hops == 10) {
      EXPECT_EQ(o.answer, "{}") << o.text;
    } else {
      EXPECT_TRUE(o.text.starts_with("连不上这个模型服务：")) << o.text;
      // Too many redirects count as a failure to connect, so the last 302 is not reported as a
      // status.
      EXPECT_FALSE(o.status.has_value());
    }
  }
}

// Credentials stay only while scheme, host and port are unchanged; another port is enough to strip
// them. Going from https to plain http is refused unless it is allowed or the target is this
// machine, and even then the credentials are dropped. The last row already comes from plain http,
// so there is no step down to refuse.
TEST(CredentialRedirectPolicyTest, DecidesEachHop) {
  http::HttpHeaders original;
  original.add("authorization", "Bearer k");
  original.add("x-api-key", "k");
  original.add("content-type", "application/json");
  struct Case {
    std::string from;
    std::string to;
    bool allow_http;
    // "stripped" means the hop is followed without both credential headers; the content type must
    // survive in either case.
    std::string outcome;  // "refused", "kept" or "stripped"
  };
  const std::string start = "https://api.example.com/v1/chat/completions";
  const std::vector<Case> cases = {
      {start, "https://api.example.com/v2/chat/completions", false, "kept"},
      {start, "https://api.example.com:8443/v1", false, "stripped"},
      {start, "https://other.example.com/v1", false, "stripped"},
      {start, "http://api.example.com/v1", false, "refused"},
      {start, "http://api.example.com/v1", true, "stripped"},
      {start, "http://127.0.0.1:8080/v1", false, "stripped"},
      {start, "http://localhost/v1", false, "stripped"},
      {"http://127.0.0.1/v1", "http://10.0.0.2/v1", false, "stripped"},
  };
  for (const auto& c : cases) {
    const auto decided =
        credential_redirect_policy(c.allow_http)(http::RedirectHop{start, original, c.from, c.to, 307});
    const std::string name = c.from + " -> " + c.to;
    if (c.outcome == "refused") {
      EXPECT_FALSE(decided.has_value()) << name;
      continue;
    }
    ASSERT_TRUE(decided.has_value()) << name;
    EXPECT_EQ(decided->find("authorization").has_value(), c.outcome == "kept") << name;
    EXPECT_EQ(decided->find("x-api-key").has_value(), c.outcome == "kept") << name;
    EXPECT_EQ(decided->find("content-type"), "application/json") << name;
  }
}

TEST_F(ExchangeTest, ProxyFromTheInjectedEnvironment) {
  vexa::testing::FakeHttpServer proxy;
  Model m = model();
  // An https address under a name that never resolves, so the request can get anywhere only
  // through the proxy.
  m.base_url = "https://model.vexa-test.invalid/v1";
  ExchangeOptions options;
  const std::map<std::string, std::string> env = {{"HTTPS_PROXY", proxy.url()}};
  // Stands in for the process environment, so the test neither changes it nor depends on it. An
  // unknown name must give nullopt, meaning unset, and not an empty string.
  options.environment = [&env](std::string_view name) -> std::optional<std::string> {
    const auto it = env.find(std::string(name));
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  const Outcome o = send(m, "chat/completions", true, nullptr, options);
  EXPECT_TRUE(o.text.starts_with("连不上这个模型服务：")) << o.text;
  const auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  // For https the proxy is asked to open a tunnel, so it sees just the host and the default port
  // 443, not the path or the key. No tunnel comes about, which is why the call fails although the
  // proxy was used.
  EXPECT_EQ(seen[0].method, "CONNECT");
  EXPECT_EQ(seen[0].target, "model.vexa-test.invalid:443");
}

// The limit counts the kept text only: 241 characters become 240 plus the ellipsis, which is again
// 241 long.
TEST(ShortenForMessageTest, CutsAt240Characters) {
  EXPECT_EQ(shorten_for_message(""), "");
  EXPECT_EQ(shorten_for_message(std::string(240, 'a')), std::string(240, 'a'));
  EXPECT_EQ(shorten_for_message(std::string(241, 'a')), std::string(240, 'a') + "…");
}

}  // namespace
}  // namespace vexa::agent::model
