/*
 * Pins the responses wire style, which spreads a conversation over typed input items and gathers a
 * reply's output items back into one chat message. Request tests build from the same chat-shaped
 * messages and tools that the fixture parses, and compare compact text with members sorted by
 * name. Reply tests check that parse_responses_response restores the chat shape, with content,
 * tool_calls and an optional _thinking. Both directions include odd input, which must be skipped
 * or replaced by a default.
 */
#include "vexa-agent/src/wire_responses.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-agent/tests/wire_fixture.hpp"

namespace vexa::agent::model {
namespace {

using namespace testing;
namespace json = core::json;

constexpr std::string_view kUser = R"([{"role":"user","content":"U"}])";
// What kUser turns into: plain string content becomes a list with one input_text part. The bodies
// below start with it because "input" sorts ahead of their other members.
constexpr std::string_view kInput = R"("input":[{"content":[{"text":"U","type":"input_text"}],"role":"user"}])";

std::string body(const Model& m, std::string_view messages, std::string_view tools = "[]", std::uint32_t max = 8192) {
  return json::to_compact(build_responses_request(m, messages_of(messages), json_of(tools), max));
}

// Gives the input list alone, so that a conversation case need not repeat the rest of the body.
std::string input_part(std::string_view messages) {
  const json::Value b = build_responses_request(model_of("responses", "m"), messages_of(messages), json_of("[]"), 8192);
  return json::to_compact(*b.find("input"));
}

const Model kPlain = model_of("responses", "gpt-5");

TEST(ResponsesRequestTest, GoldenBodies) {
  // System and developer texts leave the conversation and are joined by a blank line into
  // instructions, S and D giving "S\n\nD". Without such messages the member is missing, as the
  // next two bodies show.
  EXPECT_EQ(
      body(kPlain,
           R"([{"role":"system","content":"S"},{"role":"developer","content":"D"},{"role":"user","content":"U"}])"),
      "{" + std::string(kInput) +
          R"(,"instructions":"S\n\nD","max_output_tokens":8192,"model":"gpt-5","store":false,"stream":true})");
  // The members of the nested function object move up beside type; this style has no function
  // wrapper.
  EXPECT_EQ(
      body(kPlain, kUser, kTools),
      "{" + std::string(kInput) +
          R"(,"max_output_tokens":8192,"model":"gpt-5","store":false,"stream":true,"tool_choice":"auto",)"
          R"("tools":[{"description":"列出变量","name":"vexa_list_tags","parameters":{"type":"object"},"type":"function"}]})");
  // Here image_url is the data URL itself, not an object holding a url.
  EXPECT_EQ(
      body(kPlain, kImageUser),
      R"({"input":[{"content":[{"text":"看图","type":"input_text"},{"image_url":"data:image/png;base64,AAAA",)"
      R"("type":"input_image"}],"role":"user"}],"max_output_tokens":8192,"model":"gpt-5","store":false,"stream":true})");
}

// The type written is "function" whatever the input says, so an inner "x" is overridden, while
// other members such as strict are kept. A function that is missing or no object leaves an entry
// with the type alone.
TEST(ResponsesRequestTest, ToolDefinitions) {
  EXPECT_NE(
      body(kPlain, kUser,
           R"([{"type":"function"},{"function":"odd"},{"function":{"name":"n","type":"x","strict":true}}])")
          .find(R"("tools":[{"type":"function"},{"type":"function"},{"name":"n","strict":true,"type":"function"}])"),
      std::string::npos);
  // Searching for "tool" covers tools and tool_choice at once; null must act like an empty array.
  for (const char* tools : {"null", "[]"})
    EXPECT_EQ(body(kPlain, kUser, tools).find("tool"), std::string::npos) << tools;
}

TEST(ResponsesRequestTest, ConversationItems) {
  struct Case {
    const char* what;
    std::string messages;
    std::string items;
  };
  // One message may become several items or none: assistant text comes before its calls, and an
  // assistant with neither text nor calls vanishes. Values of the wrong kind differ by place: a
  // call's id 5 is copied as it is, but a tool result's id 1 becomes "" and its content 2 becomes
  // the text "2".
  const std::vector<Case> cases = {
      {"users are not merged", R"([{"role":"user","content":"a"},{"role":"user","content":"b"}])",
       R"([{"content":[{"text":"a","type":"input_text"}],"role":"user"},{"content":[{"text":"b","type":"input_text"}],"role":"user"}])"},
      {"assistant text and a call",
       R"([{"role":"assistant","content":"看看","tool_calls":[{"id":"c1","function":{"name":"t","arguments":"{\"a\":1}"}}]}])",
       R"([{"content":[{"text":"看看","type":"output_text"}],"role":"assistant"},)"
       R"({"arguments":"{\"a\":1}","call_id":"c1","name":"t","type":"function_call"}])"},
      {"call without arguments copies null, other kinds as they are",
       R"([{"role":"assistant","content":"","tool_calls":[{"id":5,"function":{"name":"t"}},{}]}])",
       R"([{"arguments":null,"call_id":5,"name":"t","type":"function_call"},{"arguments":null,"call_id":null,"name":null,"type":"function_call"}])"},
      {"empty assistant gives nothing", R"([{"role":"assistant","content":null}])", "[]"},
      {"tool result",
       R"([{"role":"tool","tool_call_id":"c1","content":"结果"},{"role":"tool","tool_call_id":1,"content":2}])",
       R"([{"call_id":"c1","output":"结果","type":"function_call_output"},{"call_id":"","output":"2","type":"function_call_output"}])"},
      {"empty user content keeps an input text", R"([{"role":"user","content":null}])",
       R"([{"content":[{"text":"","type":"input_text"}],"role":"user"}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(input_part(c.messages), c.items) << c.what;
}

// The limits rise as in the chat style, for example 8192 + 32768 = 40960 for max, but the effort
// word sits inside a reasoning object.
TEST(ResponsesRequestTest, ThinkingTiers) {
  struct Case {
    std::string tier;
    std::string limit;
    std::string effort;
  };
  const std::vector<Case> cases = {
      {"minimal", "16384", "minimal"}, {"low", "16384", "low"}, {"high", "16384", "high"}, {"extra", "24576", "xhigh"},
      {"max", "40960", "max"},         {"off", "8192", "none"}, {"on", "8192", "on"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(body(model_of("responses", "gpt-5", {c.tier}), kUser),
              "{" + std::string(kInput) + R"(,"max_output_tokens":)" + c.limit +
                  R"(,"model":"gpt-5","reasoning":{"effort":")" + c.effort + R"("},"store":false,"stream":true})")
        << c.tier;
  }
}

TEST(ResponsesResponseTest, Replies) {
  // Reasoning texts are joined by line breaks, summaries before content, and message texts without
  // any separator, even across items: t1, t2 and t3 give "t1t2t3". An item with a role but no type
  // still counts as a message, while the refusal, the web search call and the bare string add
  // nothing. A call's missing or non-string fields become "". The total of 100 is taken as
  // reported, not summed from 3 and 4.
  const ChatReply reply = parse_responses_response(json_of(
      R"({"output":[{"type":"reasoning","summary":[{"type":"summary_text","text":"s1"},{"text":"s2"}],"content":[{"text":"c1"},{"x":1}]},)"
      R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"t1"},{"type":"refusal","refusal":"no"},{"text":"t2"}]},)"
      R"({"role":"assistant","content":[{"text":"t3"}]},)"
      R"({"type":"function_call","call_id":"call_1","name":"vexa_list_tags","arguments":"{}"},)"
      R"({"type":"function_call","call_id":3,"arguments":null},{"type":"web_search_call"},"odd"],)"
      R"("usage":{"input_tokens":3,"output_tokens":4,"total_tokens":100}})"));
  EXPECT_EQ(json::to_compact(reply.message),
            R"({"_thinking":"s1\ns2\nc1","content":"t1t2t3","role":"assistant","tool_calls":[)"
            R"({"function":{"arguments":"{}","name":"vexa_list_tags"},"id":"call_1","type":"function"},)"
            R"({"function":{"arguments":"","name":""},"id":"","type":"function"}]})");
  EXPECT_EQ(reply.usage, (TokenUsage{3, 4, 100}));
}

// Unlike the chat style, an answer without usable output still gives an assistant message, with
// empty content and an empty call list. Reasoning that is only blanks leaves no _thinking member.
TEST(ResponsesResponseTest, EmptyAnswers) {
  for (const char* answer :
       {"{}", R"({"output":{}})", R"({"output":[{"type":"reasoning","summary":[{"text":"  "}]}]})"}) {
    const ChatReply reply = parse_responses_response(json_of(answer));
    EXPECT_EQ(json::to_compact(reply.message), R"({"content":"","role":"assistant","tool_calls":[]})") << answer;
    EXPECT_EQ(reply.usage, (TokenUsage{})) << answer;
  }
}

}  // namespace
}  // namespace vexa::agent::model
