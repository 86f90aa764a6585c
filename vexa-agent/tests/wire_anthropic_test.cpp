/*
 * Pins how a conversation in the program's own message form becomes an Anthropic request body, and
 * how a response from that API becomes a ChatReply. Bodies and messages are mostly compared as
 * whole JSON texts, so key order counts: to_compact writes keys alphabetically, and the expected
 * texts must do the same. On the request side, body and messages_part wrap
 * build_anthropic_request; on the response side, parse_anthropic_response is called directly.
 */
#include "vexa-agent/src/wire_anthropic.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-agent/tests/wire_fixture.hpp"

namespace vexa::agent::model {
namespace {

using namespace testing;
namespace json = core::json;

constexpr std::string_view kUser = R"([{"role":"user","content":"U"}])";

std::string body(const Model& m, std::string_view messages, std::string_view tools = "[]", std::uint32_t max = 8192) {
  return json::to_compact(build_anthropic_request(m, messages_of(messages), json_of(tools), max));
}

std::string messages_part(const Model& m, std::string_view messages) {
  return json::to_compact(*build_anthropic_request(m, messages_of(messages), json_of("null"), 8192).find("messages"));
}

const Model kLegacy = model_of("anthropic", "claude-sonnet-4-5");

// System text leaves the message list for the top-level system key, and a plain string becomes a
// list with one text block. An image becomes a base64 source block ahead of the text.
TEST(AnthropicRequestTest, GoldenBodies) {
  EXPECT_EQ(body(kLegacy, R"([{"role":"system","content":"S"},{"role":"user","content":"U"}])"),
            R"({"max_tokens":8192,"messages":[{"content":[{"text":"U","type":"text"}],"role":"user"}],)"
            R"("model":"claude-sonnet-4-5","stream":true,"system":"S"})");
  EXPECT_EQ(body(kLegacy, kUser, kTools),
            R"({"max_tokens":8192,"messages":[{"content":[{"text":"U","type":"text"}],"role":"user"}],)"
            R"("model":"claude-sonnet-4-5","stream":true,"tool_choice":{"type":"auto"},"tools":[{"description":)"
            R"("列出变量","input_schema":{"type":"object"},"name":"vexa_list_tags"}]})");
  EXPECT_EQ(body(kLegacy, kImageUser),
            R"({"max_tokens":8192,"messages":[{"content":[{"source":{"data":"AAAA","media_type":"image/png",)"
            R"("type":"base64"},"type":"image"},{"text":"看图","type":"text"}],"role":"user"}],)"
            R"("model":"claude-sonnet-4-5","stream":true})");
}

TEST(AnthropicRequestTest, ToolListsThatOfferNothing) {
  // null, an empty list and a value that is not a list leave out both tools and tool_choice.
  for (const char* tools : {"null", "[]", R"({"type":"function"})"}) {
    const json::Value b = build_anthropic_request(kLegacy, messages_of(kUser), json_of(tools), 8192);
    EXPECT_EQ(b.find("tools"), nullptr) << tools;
    EXPECT_EQ(b.find("tool_choice"), nullptr) << tools;
  }
  // A list with an entry counts as an offer even when the entry lacks its function; the absent
  // fields then become null.
  EXPECT_NE(body(kLegacy, kUser, R"([{"type":"function"}])")
                .find(R"("tools":[{"description":null,"input_schema":null,"name":null}])"),
            std::string::npos);
}

TEST(AnthropicRequestTest, ConversationConversion) {
  struct Case {
    const char* what;
    std::string messages;
    std::string entries;
  };
  // Neighbours with the same role share one entry, judged after empty assistant turns are dropped:
  // a, empty, b gives one user entry with two blocks. Tool results take the user role and so merge
  // with the user message that follows. Call arguments arrive as JSON text and leave as parsed
  // values; absent text, or text that does not parse, like "{oops", gives an empty object. An id
  // or name that is not a string becomes "", and an image without a media type is sent as
  // image/jpeg.
  const std::vector<Case> cases = {
      {"system and developer joined",
       R"([{"role":"developer","content":"D"},{"role":"system","content":""},{"role":"user","content":"U"}])",
       R"([{"content":[{"text":"U","type":"text"}],"role":"user"}])"},
      {"empty assistant dropped, users merged",
       R"([{"role":"user","content":"a"},{"role":"assistant","content":""},{"role":"user","content":"b"}])",
       R"([{"content":[{"text":"a","type":"text"},{"text":"b","type":"text"}],"role":"user"}])"},
      {"assistant text and two calls",
       R"([{"role":"assistant","content":"看看","tool_calls":[{"id":"c1","type":"function","function":{"name":"t1","arguments":"{\"a\":1}"}},)"
       R"({"id":"c2","function":{"name":"t2","arguments":"[1,2]"}}]}])",
       R"([{"content":[{"text":"看看","type":"text"},{"id":"c1","input":{"a":1},"name":"t1","type":"tool_use"},)"
       R"({"id":"c2","input":[1,2],"name":"t2","type":"tool_use"}],"role":"assistant"}])"},
      {"calls only, bad and absent arguments",
       R"([{"role":"assistant","content":null,"tool_calls":[{"id":"c1","function":{"name":"t","arguments":"{oops"}},)"
       R"({"id":7,"function":{"name":1}},{"function":{"arguments":" \"s\" "}},"junk"]}])",
       R"([{"content":[{"id":"c1","input":{},"name":"t","type":"tool_use"},{"id":"","input":{},"name":"","type":"tool_use"},)"
       R"({"id":"","input":"s","name":"","type":"tool_use"},{"id":"","input":{},"name":"","type":"tool_use"}],"role":"assistant"}])"},
      {"consecutive assistants merged", R"([{"role":"assistant","content":"a"},{"role":"assistant","content":"b"}])",
       R"([{"content":[{"text":"a","type":"text"},{"text":"b","type":"text"}],"role":"assistant"}])"},
      {"tool results, then a user with an image",
       R"([{"role":"tool","tool_call_id":"c1","content":"r1"},{"role":"tool","content":[{"type":"text","text":"r2"}]},)"
       R"({"role":"user","content":[{"type":"image","data":"IMG"},{"type":"text","text":"看"}]}])",
       R"([{"content":[{"content":"r1","tool_use_id":"c1","type":"tool_result"},{"content":"r2","tool_use_id":"","type":"tool_result"},)"
       R"({"source":{"data":"IMG","media_type":"image/jpeg","type":"base64"},"type":"image"},{"text":"看","type":"text"}],"role":"user"}])"},
      {"empty user content keeps a text block", R"([{"role":"user"},{"content":"x"}])",
       R"([{"content":[{"text":"","type":"text"}],"role":"user"},{"content":[{"text":"x","type":"text"}],"role":""}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(messages_part(kLegacy, c.messages), c.entries) << c.what;
  const json::Value b = build_anthropic_request(kLegacy, messages_of(cases[0].messages), json_of("[]"), 8192);
  // The first case pairs developer text D with an empty system message. A blank line joins them,
  // so the empty one still leaves its separator.
  EXPECT_EQ(b.find("system")->as_string(), "D\n\n");
}

TEST(AnthropicRequestTest, ThinkingOptions) {
  // Shared by the expected texts; alphabetical order puts it between max_tokens and model.
  const std::string messages = R"(,"messages":[{"content":[{"text":"U","type":"text"}],"role":"user"}],)";
  struct Case {
    std::string model_id;
    // Empty lets the model id decide the form of thinking; a value overrides that choice.
    std::string thinking;
    std::string tier;
    std::string expected;
  };
  // max_tokens is 8192 for the answer plus the tier's budget: high adds 8192 and gives 16384,
  // minimal adds 1024 and gives 9216, max adds 32768 and gives 40960. The budget form sends the
  // added number as budget_tokens; the adaptive form sends an effort word instead. on and off add
  // nothing, so claude-sonnet-4-5 gets no thinking key, while claude-opus-4-6 still gets effort
  // low and, for on, adaptive thinking. extra becomes high on claude-opus-4-6 but xhigh on
  // claude-opus-4-7.
  const std::vector<Case> cases = {
      {"claude-sonnet-4-5", "", "high",
       R"({"max_tokens":16384)" + messages +
           R"("model":"claude-sonnet-4-5","stream":true,"thinking":{"budget_tokens":8192,"type":"enabled"}})"},
      {"claude-sonnet-4-5", "", "off",
       R"({"max_tokens":8192)" + messages + R"("model":"claude-sonnet-4-5","stream":true})"},
      {"claude-sonnet-4-5", "", "on",
       R"({"max_tokens":8192)" + messages + R"("model":"claude-sonnet-4-5","stream":true})"},
      {"claude-opus-4-6", "", "extra",
       R"({"max_tokens":24576)" + messages +
           R"("model":"claude-opus-4-6","output_config":{"effort":"high"},"stream":true,"thinking":{"type":"adaptive"}})"},
      {"claude-opus-4-7", "", "extra",
       R"({"max_tokens":24576)" + messages +
           R"("model":"claude-opus-4-7","output_config":{"effort":"xhigh"},"stream":true,"thinking":{"display":"summarized","type":"adaptive"}})"},
      {"claude-opus-4-7", "", "max",
       R"({"max_tokens":40960)" + messages +
           R"("model":"claude-opus-4-7","output_config":{"effort":"max"},"stream":true,"thinking":{"display":"summarized","type":"adaptive"}})"},
      {"claude-opus-4-6", "", "minimal",
       R"({"max_tokens":9216)" + messages +
           R"("model":"claude-opus-4-6","output_config":{"effort":"low"},"stream":true,"thinking":{"type":"adaptive"}})"},
      {"claude-opus-4-6", "", "on",
       R"({"max_tokens":8192)" + messages +
           R"("model":"claude-opus-4-6","output_config":{"effort":"low"},"stream":true,"thinking":{"type":"adaptive"}})"},
      {"claude-opus-4-6", "", "off",
       R"({"max_tokens":8192)" + messages +
           R"("model":"claude-opus-4-6","output_config":{"effort":"low"},"stream":true})"},
      {"claude-sonnet-4-5", "claude-adaptive", "medium",
       R"({"max_tokens":12288)" + messages +
           R"("model":"claude-sonnet-4-5","output_config":{"effort":"medium"},"stream":true,"thinking":{"display":"summarized","type":"adaptive"}})"},
      {"claude-opus-4-7", "claude-budget", "low",
       R"({"max_tokens":10240)" + messages +
           R"("model":"claude-opus-4-7","stream":true,"thinking":{"budget_tokens":2048,"type":"enabled"}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(body(model_of("anthropic", c.model_id, {c.tier}, c.thinking), kUser), c.expected)
        << c.model_id << " " << c.thinking << " " << c.tier;
  }
  // With no tier at all, neither output_config nor thinking is sent, whereas the off tier still
  // sends an effort for this model.
  EXPECT_EQ(body(model_of("anthropic", "claude-opus-4-6"), kUser),
            R"({"max_tokens":8192)" + messages + R"("model":"claude-opus-4-6","stream":true})");
}

TEST(AnthropicResponseTest, Replies) {
  const ChatReply reply = parse_anthropic_response(json_of(
      R"({"content":[{"type":"thinking","thinking":"想"},{"type":"text","text":"a"},)"
      R"({"type":"tool_use","id":"tu_1","name":"t","input":{"q":1,"a":[true]}},{"type":"text","text":"b"},)"
      R"({"type":"thinking","thinking":"好"},{"type":"tool_use","name":"u"},{"type":"redacted_thinking"},{"text":"x"},"odd"],)"
      R"("usage":{"input_tokens":10,"cache_read_input_tokens":100,"cache_creation_input_tokens":5,"output_tokens":7}})"));
  // Text blocks are joined in order, and so are thinking blocks, even with other blocks between
  // them. A block with no type, a redacted_thinking block and a bare string are skipped. Tool
  // input is turned back into JSON text, so a missing input reads "null".
  EXPECT_EQ(json::to_compact(reply.message),
            R"({"_thinking":"想好","content":"ab","role":"assistant","tool_calls":[)"
            R"({"function":{"arguments":"{\"a\":[true],\"q\":1}","name":"t"},"id":"tu_1","type":"function"},)"
            R"({"function":{"arguments":"null","name":"u"},"id":"","type":"function"}]})");
  // Cached tokens count as input: 10 + 100 + 5 = 115, and 7 of output makes 122.
  EXPECT_EQ(reply.usage, (TokenUsage{115, 7, 122}));
}

TEST(AnthropicResponseTest, EmptyAndOddAnswers) {
  const ChatReply blank = parse_anthropic_response(json_of(
      R"({"content":[{"type":"thinking","thinking":" \n "}],"usage":{"input_tokens":-1,"output_tokens":2.5,"cache_read_input_tokens":3}})"));
  // Thinking made only of white space is dropped, but tool_calls stays as an empty list.
  EXPECT_EQ(json::to_compact(blank.message), R"({"content":"","role":"assistant","tool_calls":[]})");
  // A negative or fractional count is taken as 0, so input is 0 + 3 and the total 3.
  EXPECT_EQ(blank.usage, (TokenUsage{3, 0, 3}));
  EXPECT_EQ(parse_anthropic_response(json_of(R"({"content":"text","usage":[]})")).usage, (TokenUsage{}));
}

}  // namespace
}  // namespace vexa::agent::model
