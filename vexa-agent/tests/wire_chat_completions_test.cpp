/*
 * Pins the chat-completions wire style in both directions: the exact request body built from a
 * model, messages and tools, and the message and usage read from a complete reply. Request tests
 * pass literal JSON through the fixture's parsers into build_chat_completions_request, then mostly
 * compare compact text. Members come out sorted by name whatever order the input had, so an added,
 * lost or renamed member fails a golden body. Reply tests hand parsed literals to
 * parse_chat_completions_response, including malformed ones that must give empty results instead
 * of errors.
 */
#include "vexa-agent/src/wire_chat_completions.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-agent/tests/wire_fixture.hpp"

namespace vexa::agent::model {
namespace {

using namespace testing;
namespace json = core::json;

constexpr std::string_view kUser = R"([{"role":"user","content":"U"}])";

// The defaults describe the simplest request: no tools, and a limit of 8192 that reaches
// max_tokens unchanged unless a reasoning tier raises it.
std::string body(const Model& m, std::string_view messages, std::string_view tools = "[]", std::uint32_t max = 8192) {
  return json::to_compact(build_chat_completions_request(m, messages_of(messages), json_of(tools), max));
}

TEST(ChatCompletionsRequestTest, GoldenBodies) {
  const Model plain = model_of("chat-completions", "gpt-4o");
  // With an empty tools array, both tools and tool_choice stay out of the body.
  EXPECT_EQ(body(plain, R"([{"role":"system","content":"S"},{"role":"user","content":"U"}])"),
            R"({"max_tokens":8192,"messages":[{"content":"S","role":"system"},{"content":"U","role":"user"}],)"
            R"("model":"gpt-4o","stream":true,"stream_options":{"include_usage":true}})");
  EXPECT_EQ(body(plain, kUser, kTools),
            R"({"max_tokens":8192,"messages":[{"content":"U","role":"user"}],"model":"gpt-4o","stream":true,)"
            R"("stream_options":{"include_usage":true},"tool_choice":"auto","tools":[{"function":{"description":)"
            R"("列出变量","name":"vexa_list_tags","parameters":{"type":"object"}},"type":"function"}]})");
  // The image part's media and data are joined into one data URL, here image/png and AAAA, nested
  // in an image_url object.
  EXPECT_EQ(body(plain, kImageUser),
            R"({"max_tokens":8192,"messages":[{"content":[{"text":"看图","type":"text"},{"image_url":)"
            R"({"url":"data:image/png;base64,AAAA"},"type":"image_url"}],"role":"user"}],"model":"gpt-4o",)"
            R"("stream":true,"stream_options":{"include_usage":true}})");
}

// An image without text gets an empty text part in front of it. Without a media member the URL
// falls back to image/jpeg, and the message's name survives the rewriting of its content.
TEST(ChatCompletionsRequestTest, ImageOnlyContentStillStartsWithText) {
  EXPECT_EQ(body(model_of("chat-completions", "m"),
                 R"([{"role":"user","name":"u1","content":[{"type":"image","data":"BB"}]}])"),
            R"({"max_tokens":8192,"messages":[{"content":[{"text":"","type":"text"},{"image_url":{"url":)"
            R"("data:image/jpeg;base64,BB"},"type":"image_url"}],"name":"u1","role":"user"}],"model":"m",)"
            R"("stream":true,"stream_options":{"include_usage":true}})");
}

// Only user content with parts is rewritten: null content, tool calls, tool results and even an
// element that is no object must arrive as given.
TEST(ChatCompletionsRequestTest, OtherMessagesPassUnchanged) {
  const std::string messages =
      R"([{"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":)"
      R"({"name":"t","arguments":"{}"}}]},{"role":"tool","tool_call_id":"c1","content":"结果"},"odd"])";
  const json::Value built =
      build_chat_completions_request(model_of("chat-completions", "m"), messages_of(messages), json_of("[]"), 8192);
  EXPECT_EQ(*built.find("messages"), json_of(messages));
}

// The tier raises the limit of 8192 by 8192 for minimal, low and high, by 16384 for extra and by
// 32768 for max; on and off add nothing. In the switch style a thinking object replaces
// reasoning_effort, yet the raise still applies, so low gives 16384.
TEST(ChatCompletionsRequestTest, ThinkingTiers) {
  const std::string head = R"({"max_tokens":)";
  const std::string middle = R"(,"messages":[{"content":"U","role":"user"}],"model":"m",)";
  const std::string tail = R"("stream":true,"stream_options":{"include_usage":true})";
  struct Case {
    std::string thinking;
    std::string tier;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", "minimal", head + "16384" + middle + R"("reasoning_effort":"minimal",)" + tail + "}"},
      {"", "high", head + "16384" + middle + R"("reasoning_effort":"high",)" + tail + "}"},
      {"openai", "extra", head + "24576" + middle + R"("reasoning_effort":"xhigh",)" + tail + "}"},
      {"", "max", head + "40960" + middle + R"("reasoning_effort":"max",)" + tail + "}"},
      {"", "on", head + "8192" + middle + R"("reasoning_effort":"on",)" + tail + "}"},
      {"", "off", head + "8192" + middle + R"("reasoning_effort":"none",)" + tail + "}"},
      {"switch", "off", head + "8192" + middle + tail + R"(,"thinking":{"type":"disabled"}})"},
      {"switch", "on", head + "8192" + middle + tail + R"(,"thinking":{"type":"enabled"}})"},
      {"switch", "low", head + "16384" + middle + tail + R"(,"thinking":{"type":"enabled"}})"},
  };
  for (const auto& c : cases) {
    // The model lists "low" second in each case; the expected bodies follow c.tier alone, which
    // shows that the first entry decides.
    EXPECT_EQ(body(model_of("chat-completions", "m", {c.tier, "low"}, c.thinking), kUser), c.expected)
        << c.thinking << " " << c.tier;
  }
}

TEST(ChatCompletionsRequestTest, OutputTokenRuleOfTheProbe) {
  const json::Value small = build_chat_completions_request(model_of("chat-completions", "m", {"minimal"}),
                                                           messages_of(kUser), json_of("[]"), 16);
  EXPECT_EQ(small.find("max_tokens")->as_unsigned(), 16u + 8192u);
  // The max tier would add 32768 to 4294967000, giving 4294999768, which no longer fits in 32
  // bits.
  const json::Value huge = build_chat_completions_request(model_of("chat-completions", "m", {"max"}),
                                                          messages_of(kUser), json_of("[]"), 4294967000u);
  EXPECT_EQ(huge.find("max_tokens")->as_unsigned(), 4294967295u) << "the raise caps instead of wrapping";
}

// Only the first choice counts, and its message is kept whole, reasoning_content and tool_calls
// included.
TEST(ChatCompletionsResponseTest, Replies) {
  const ChatReply reply = parse_chat_completions_response(json_of(
      R"({"choices":[{"message":{"role":"assistant","content":"","reasoning_content":"r","tool_calls":[{"id":"c"}]}},)"
      R"({"message":{"content":"second"}}],"usage":{"prompt_tokens":3,"completion_tokens":4,"total_tokens":7}})"));
  EXPECT_EQ(reply.message,
            json_of(R"({"role":"assistant","content":"","reasoning_content":"r","tool_calls":[{"id":"c"}]})"));
  EXPECT_EQ(reply.usage, (TokenUsage{3, 4, 7}));
  for (const char* answer : {R"({"choices":[]})", R"({"choices":{}})", R"({"choices":[{"delta":{}}]})", "[]"}) {
    EXPECT_TRUE(parse_chat_completions_response(json_of(answer)).message.is_null()) << answer;
  }
}

// Each count is judged alone and becomes 0 unless written as a plain non-negative integer: 12.0,
// 1e2, -1 and "6" all give 0. A rejected total is not rebuilt from the other two, so 5 and 6 with
// 12.0 leave 0, not 11.
TEST(ChatCompletionsResponseTest, UsageCounts) {
  const std::vector<std::pair<std::string, TokenUsage>> cases = {
      {R"({})", {0, 0, 0}},
      {R"({"usage":null})", {0, 0, 0}},
      {R"({"usage":{"prompt_tokens":5,"completion_tokens":6,"total_tokens":12.0}})", {5, 6, 0}},
      {R"({"usage":{"prompt_tokens":-1,"completion_tokens":"6","total_tokens":12.5}})", {0, 0, 0}},
      {R"({"usage":{"prompt_tokens":1e2,"total_tokens":18446744073709551615}})", {0, 0, 18446744073709551615u}},
  };
  for (const auto& [answer, usage] : cases)
    EXPECT_EQ(parse_chat_completions_response(json_of(answer)).usage, usage) << answer;
}

}  // namespace
}  // namespace vexa::agent::model
