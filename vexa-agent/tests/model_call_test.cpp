/*
 * Runs chat, chat_once and chat_once_guarded against a fake HTTP endpoint and checks both the
 * returned reply and the requests that were sent. A test scripts answers for a path, calls through
 * the fixture's helper, then compares message, usage, text pieces or error text with the wording
 * users see. The pieces gather in one member across calls, so a loop that inspects them clears
 * them before each call. chat reports a failure as a plain error, while chat_once also carries the
 * HTTP status where there is one.
 */
#include "vexa-agent/src/model_call.hpp"

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-agent/tests/model_endpoint_fixture.hpp"
#include "vexa-agent/tests/wire_fixture.hpp"
#include "vexa-core/src/json_document.hpp"

namespace vexa::agent::model {
namespace {

using agent::testing::event_stream;
using agent::testing::plain;
namespace json = core::json;

class ModelCallTest : public agent::testing::ModelEndpointTest {
 protected:
  // The callback appends to pieces_ and never clears it, so the pieces of an earlier call stay in
  // front of those of the next. A null stop means the call cannot be cancelled from outside.
  core::Result<ChatReply> call(const Model& m, const std::atomic<bool>* stop = nullptr) {
    return chat(m, conversation_, json::Value(json::Array()), 8192, stop,
                [this](std::string_view piece) { pieces_.emplace_back(piece); });
  }

  const json::Array conversation_ = model::testing::messages_of(R"([{"role":"user","content":"你好"}])");
  std::vector<std::string> pieces_;
};

// The repeat needs both a fitting status and an error text about streaming, matched in upper or
// lower case. The 401 mentions "stream" but has the wrong status, and the 400 about an unknown
// model has the right status but not the word, so each ends after one request.
TEST_F(ModelCallTest, RepeatsWithoutStreamingOnlyWhenStreamingWasRefused) {
  struct Case {
    int status;
    std::string error;
    // How many requests the endpoint must have seen: 2 is the refused one plus its repeat.
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {400, R"({"error":{"message":"streaming unsupported"}})", 2},
      {422, R"({"error":"STREAM is not allowed here"})", 2},
      {400, R"({"error":{"message":"unknown model"}})", 1},
      {401, R"({"error":{"message":"stream needs a valid key"}})", 1},
      {500, "stream broke", 1},
  };
  for (const auto& c : cases) {
    // A new endpoint for each case, used instead of the fixture's, so that the request count
    // starts at zero and the script at its first answer. The model's base_url has to be pointed at
    // it below.
    agent::testing::FakeModelEndpoint endpoint;
    // Answers are handed out in order, so the good one is reached only by a second request.
    endpoint.script("chat/completions",
                    {plain(c.status, c.error), plain(200, agent::testing::chat_completion_json("好的"))});
    Model m = model();
    m.base_url = endpoint.base_url();
    pieces_.clear();
    const auto reply = call(m);
    const auto seen = endpoint.requests("chat/completions");
    // This has to stop the test on a mismatch, because seen[1] is read further down.
    ASSERT_EQ(seen.size(), c.requests) << c.status << " " << c.error;
    if (c.requests == 1) {
      ASSERT_FALSE(reply.has_value());
      EXPECT_TRUE(reply.error().message().starts_with("模型服务返回 " + std::to_string(c.status)))
          << reply.error().message();
      continue;
    }
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    EXPECT_EQ(json::to_compact(reply->message), R"({"content":"好的","role":"assistant"})");
    EXPECT_EQ(reply->usage, (TokenUsage{5, 7, 12}));
    EXPECT_EQ(pieces_, std::vector<std::string>{"好的"}) << "a plain answer reaches on_text once";
    // The repeat must differ from the first request only in its streaming members; the
    // conversation and the token limit go out unchanged.
    auto first = model::testing::json_of(seen[0].body);
    auto second = model::testing::json_of(seen[1].body);
    EXPECT_TRUE(first.find("stream") && first.find("stream_options"));
    EXPECT_FALSE(second.find("stream") || second.find("stream_options"));
    EXPECT_EQ(*second.find("messages"), *first.find("messages"));
    EXPECT_EQ(*second.find("max_tokens"), *first.find("max_tokens"));
  }
}

TEST_F(ModelCallTest, StreamedTextIsNotRepeated) {
  endpoint_.script("chat/completions", {event_stream(agent::testing::chat_completions_text({"你", "好"}))});
  const auto reply = call(model());
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(json::to_compact(reply->message), R"({"content":"你好","role":"assistant"})");
  EXPECT_EQ(reply->usage, (TokenUsage{5, 7, 12}));
  // A third piece "你好" here would mean that the assembled reply was delivered again after its
  // parts.
  EXPECT_EQ(pieces_, (std::vector<std::string>{"你", "好"}));
}

// The style is matched with its case: "Anthropic" is not the anthropic style and goes to
// chat/completions. The last usage number is the sum of the other two, as in 10 + 7 = 17.
TEST_F(ModelCallTest, EachStyleStreamsToItsOwnPath) {
  endpoint_.script("messages", {event_stream(agent::testing::anthropic_text({"甲", "乙"}))});
  endpoint_.script("responses", {event_stream(agent::testing::responses_text({"丙", "丁"}))});
  endpoint_.script("chat/completions", {event_stream(agent::testing::chat_completions_text({"戊"}))});
  struct Case {
    std::string api;
    std::string path;
    std::string content;
    TokenUsage usage;
  };
  for (const auto& c : std::vector<Case>{{"anthropic", "messages", "甲乙", {10, 7, 17}},
                                         {"responses", "responses", "丙丁", {5, 7, 12}},
                                         {"Anthropic", "chat/completions", "戊", {5, 7, 12}}}) {
    pieces_.clear();
    const auto reply = call(model(c.api));
    ASSERT_TRUE(reply.has_value()) << c.api << ": " << reply.error().message();
    EXPECT_EQ(endpoint_.requests().back().path, "/v1/" + c.path) << c.api;
    EXPECT_EQ(content_text(*reply->message.find("content")), c.content) << c.api;
    EXPECT_EQ(reply->usage, c.usage) << c.api;
    std::string joined;
    // Only the joined text is compared, so how it was split into pieces does not matter here.
    for (const auto& p : pieces_) joined += p;
    EXPECT_EQ(joined, c.content) << c.api;
  }
}

// Answers with status 200 that hold no message. A choice with a finish_reason but no message is
// the case where the two calls part: chat fails, while chat_once succeeds with a null message.
TEST_F(ModelCallTest, AnswersWithoutAReply) {
  struct Case {
    std::string api;
    std::string answer;
    bool once_succeeds;
  };
  const std::vector<Case> cases = {
      {"chat-completions", R"({"choices":[]})", false},
      {"chat-completions", R"({"usage":{}})", false},
      {"chat-completions", R"({"choices":[{"finish_reason":"stop"}]})", true},
      {"anthropic", R"({"content":null})", false},
  };
  for (const auto& c : cases) {
    // Scripting a path again replaces its answers, and the last answer is given again to later
    // requests, so this single one serves both calls below.
    endpoint_.script(c.api == "anthropic" ? "messages" : "chat/completions", {plain(200, c.answer)});
    const auto reply = call(model(c.api));
    ASSERT_FALSE(reply.has_value()) << c.answer;
    EXPECT_EQ(reply.error().message(), "模型服务没给回答") << c.answer;
    const auto once = chat_once(model(c.api), conversation_, json::Value(json::Array()), 16);
    EXPECT_EQ(once.has_value(), c.once_succeeds) << c.answer;
    if (once) {
      EXPECT_TRUE(once->message.is_null());
    } else {
      EXPECT_EQ(once.error().error.message(), "模型服务没给回答");
      // The HTTP answer was a 200, yet this failure carries no status.
      EXPECT_FALSE(once.error().status.has_value());
    }
  }
}

// Blank counts as missing, Unicode blanks included. The guarded call has its own wording for the
// same refusal, and the empty request list shows that both refuse before any connection is used.
TEST_F(ModelCallTest, IncompleteConnectionsSendNothing) {
  Model blank_url = model();
  blank_url.base_url = " \t ";
  Model blank_id = model();
  blank_id.model_id = "　";  // an ideographic space
  for (const Model& m : {blank_url, blank_id}) {
    const auto reply = call(m);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message(), "模型连接信息不完整，请先在 AI 助手页完成配置");
    const auto guarded = chat_once_guarded(m, conversation_, json::Value(json::Array()));
    ASSERT_FALSE(guarded.has_value());
    EXPECT_EQ(guarded.error().message(), "这个模型的连接信息不完整");
  }
  EXPECT_TRUE(endpoint_.requests().empty());
}

TEST_F(ModelCallTest, FailuresKeepTheirStatusOnlyInChatOnce) {
  endpoint_.script("chat/completions", {plain(401, "bad key")});
  const auto once = chat_once(model(), conversation_, json::Value(json::Array()), 16);
  ASSERT_FALSE(once.has_value());
  EXPECT_EQ(once.error().status, 401);
  EXPECT_EQ(once.error().error.message(), "模型服务返回 401 Unauthorized：bad key");
  // The scripted 401 is served a second time here, so both calls fail on the same answer and their
  // texts can be compared.
  const auto reply = call(model());
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message(), once.error().error.message());
  EXPECT_EQ(reply.error().kind(), core::ErrorKind::kPeer);

  // The flag is set before the call, so the bare stop text comes back with the cancelled kind
  // instead of the 401 still scripted on that path.
  const std::atomic<bool> stop{true};
  const auto stopped = call(model(), &stop);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message(), "已停止");
  EXPECT_EQ(stopped.error().kind(), core::ErrorKind::kCancelled);
}

}  // namespace
}  // namespace vexa::agent::model
