/*
 * Follows a model's streamed answer from raw lines to the JSON of a complete answer. The collector
 * turns server-sent lines into events, and three folds, one for each wire format, take a list of
 * events and return a rebuilt answer or an error. The tables put both outcomes into one string,
 * with errors marked by a "failed: " prefix, so a row can expect either. The last test covers the
 * helper that grows a text member piece by piece.
 */
#include "vexa-agent/src/stream_events.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-agent/tests/wire_fixture.hpp"
#include "vexa-core/src/json_document.hpp"

namespace vexa::agent::model {
namespace {

using testing::json_of;
namespace json = core::json;

// The events that `lines` dispatch, the pending one at the end included.
std::vector<SseEvent> collect(const std::vector<std::string>& lines) {
  SseCollector c;
  std::vector<SseEvent> out;
  for (const std::string& line : lines) {
    // The collector keeps the open event between calls, so the lines must go to one collector in
    // order. An event comes out only at the blank line that ends it, and finish() hands over one
    // that is still open.
    if (auto e = c.line(line)) out.push_back(std::move(*e));
  }
  if (auto e = c.finish()) out.push_back(std::move(*e));
  return out;
}

TEST(SseCollectorTest, LinesMakeEvents) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::vector<SseEvent> events;
  };
  // Data loses a single leading space, while an event name is trimmed at both ends. A bare "data:"
  // still counts as a data line and gives an event with empty text, whereas a blank line without
  // any data line gives none but does clear the name. Field names mind the case, so "DATA: x" is
  // skipped.
  const std::vector<Case> cases = {
      {"no blank after data:", {"data:{\"a\":1}", ""}, {{"", "{\"a\":1}"}}},
      {"one blank is removed", {"data: {\"a\":1}", ""}, {{"", "{\"a\":1}"}}},
      {"two blanks keep one", {"data:  x", ""}, {{"", " x"}}},
      {"a bare data: is an empty data line", {"data:", ""}, {{"", ""}}},
      {"lines joined with a line feed", {"data: a", "data: b", ""}, {{"", "a\nb"}}},
      {"event names the next event", {"event:  message_start ", "data: x", ""}, {{"message_start", "x"}}},
      {"a blank line clears the name", {"event: ping", "", "data: x", ""}, {{"", "x"}}},
      {"the last event needs no blank line", {"data: a", "", "data: b"}, {{"", "a"}, {"", "b"}}},
      {"comments, other fields, short and upper-case lines",
       {": keep-alive", "id: 7", "retry: 10", "dat", "DATA: x", "Event: y", "event:", "data: z", ""},
       {{"", "z"}}},
      {"an empty line without data dispatches nothing", {"", "", "event: e", ""}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect(c.lines), c.events) << c.name;
}

std::vector<SseEvent> events_of(const std::vector<std::string>& datas) {
  std::vector<SseEvent> out;
  for (const std::string& d : datas) out.push_back({"", d});
  return out;
}

std::string folded(const std::vector<std::string>& datas) {
  const auto answer = fold_chat_completions(events_of(datas));
  // The compact text has its object keys in alphabetical order, whatever order they arrived in.
  // Expected answers must be written that way.
  return answer ? json::to_compact(*answer) : "failed: " + answer.error().message();
}

TEST(ChatCompletionsFoldTest, RebuildsThePlainAnswer) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    // Empty means that the fold only has to succeed; the text isn't compared.
    std::string answer;
  };
  // A later null doesn't erase a finish reason or usage already seen, nor does an empty id erase
  // "call_1". A tool call without an index takes its position within its own chunk, so the "x" of
  // the second chunk goes to call "a". An index of 2 makes three entries, the first two empty,
  // which is why the index has an upper bound. Content is null beside tool calls but an empty
  // string when there is neither text nor call. If one delta has both reasoning members,
  // reasoning_content wins: 想, 过 and 了 are joined and "x" is left out.
  const std::vector<Case> cases = {
      {"text, finish reason and usage, every choice",
       {R"({"choices":[{"delta":{"content":"你"}},{"delta":{"content":"好"}}]})",
        R"({"choices":[{"delta":{},"finish_reason":"stop"}]})", R"({"choices":[{"delta":{},"finish_reason":null}]})",
        R"({"choices":[],"usage":{"total_tokens":3}})", R"({"choices":[],"usage":null})"},
       R"({"choices":[{"finish_reason":"stop","message":{"content":"你好","role":"assistant"}}],"usage":{"total_tokens":3}})"},
      {"tool call pieces by index",
       {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","function":{"name":"vexa_tags_list","arguments":""}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"","function":{"arguments":"{\"a\""}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":":1}"}}]},"finish_reason":"tool_calls"}]})"},
       R"({"choices":[{"finish_reason":"tool_calls","message":{"content":null,"role":"assistant","tool_calls":[)"
       R"({"function":{"arguments":"{\"a\":1}","name":"vexa_tags_list"},"id":"call_1","type":"function"}]}}],"usage":null})"},
      {"without index by position, a later chunk starts again at 0",
       {R"({"choices":[{"delta":{"tool_calls":[{"function":{"name":"a"}},{"function":{"name":"b"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"x"}}]}}]})"},
       R"({"choices":[{"finish_reason":null,"message":{"content":null,"role":"assistant","tool_calls":[)"
       R"({"function":{"arguments":"x","name":"a"},"id":"","type":"function"},)"
       R"({"function":{"arguments":"","name":"b"},"id":"","type":"function"}]}}],"usage":null})"},
      {"a first index of 2 leaves two empty slots",
       {R"({"choices":[{"delta":{"tool_calls":[{"index":2,"id":"c","function":{"name":"n"}}]}}]})"},
       R"({"choices":[{"finish_reason":null,"message":{"content":null,"role":"assistant","tool_calls":[)"
       R"({"function":{"arguments":"","name":""},"id":"","type":"function"},)"
       R"({"function":{"arguments":"","name":""},"id":"","type":"function"},)"
       R"({"function":{"arguments":"","name":"n"},"id":"c","type":"function"}]}}],"usage":null})"},
      {"only reasoning",
       {R"({"choices":[{"delta":{"reasoning_content":"想"}}]})", R"({"choices":[{"delta":{"reasoning":"过"}}]})",
        R"({"choices":[{"delta":{"reasoning_content":"了","reasoning":"x"},"finish_reason":"stop"}]})"},
       R"({"choices":[{"finish_reason":"stop","message":{"content":"","reasoning_content":"想过了","role":"assistant"}}],"usage":null})"},
      {"events after [DONE] and non-JSON data are left out",
       {R"({"choices":[{"delta":{"content":"a"}}]})", "not json", " [DONE] ",
        R"({"choices":[{"delta":{"content":"b"}}]})"},
       R"({"choices":[{"finish_reason":null,"message":{"content":"a","role":"assistant"}}],"usage":null})"},
      {"no event at all",
       {},
       R"({"choices":[{"finish_reason":null,"message":{"content":"","role":"assistant"}}],"usage":null})"},
      {"an error object's message", {R"({"error":{"message":"额度用完","code":1}})"}, "failed: 额度用完"},
      {"an error string as its JSON text", {R"({"error":"boom"})"}, "failed: \"boom\""},
      {"a null error is none",
       {R"({"error":null,"choices":[{"delta":{"content":"a"}}]})"},
       R"({"choices":[{"finish_reason":null,"message":{"content":"a","role":"assistant"}}],"usage":null})"},
      {"a huge tool-call index",
       {R"({"choices":[{"delta":{"tool_calls":[{"index":4000000000}]}}]})"},
       "failed: 工具调用序号 4000000000 超过 255"},
      {"the highest index allowed", {R"({"choices":[{"delta":{"tool_calls":[{"index":255,"id":"z"}]}}]})"}, ""},
  };
  for (const auto& c : cases) {
    const std::string got = folded(c.chunks);
    // Index 255 makes 256 entries, too many to spell out, so this row only shows that the bound
    // itself is still allowed.
    if (c.answer.empty()) {
      EXPECT_FALSE(got.starts_with("failed")) << c.name << ": " << got;
      continue;
    }
    EXPECT_EQ(got, c.answer) << c.name;
  }
}

std::vector<SseEvent> typed(const std::vector<std::pair<std::string, std::string>>& named) {
  std::vector<SseEvent> out;
  for (const auto& [event, data] : named) out.push_back({event, data});
  return out;
}

std::string anthropic(const std::vector<SseEvent>& events) {
  const auto answer = on_anthropic_event(events);
  return answer ? json::to_compact(*answer) : "failed: " + answer.error().message();
}

TEST(AnthropicFoldTest, FullSequenceMergesUsageAndBlocks) {
  // The content that message_start brings must not survive: the blocks are built from their own
  // events. The three input pieces are no valid JSON one by one, so they can be parsed only once
  // joined, as {"a":[1]}. Blocks 1 and 2 get no content_block_stop and must still come out
  // complete.
  const auto events = typed({
      {"message_start",
       R"({"type":"message_start","message":{"id":"m1","role":"assistant","content":[{"type":"text","text":"old"}],"usage":{"input_tokens":10,"output_tokens":1}}})"},
      {"content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"},
      {"content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"你"}})"},
      {"ping", R"({"type":"ping"})"},
      {"content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"好"}})"},
      {"content_block_stop", R"({"type":"content_block_stop","index":0})"},
      {"content_block_start",
       R"({"type":"content_block_start","index":1,"content_block":{"type":"thinking","thinking":""}})"},
      {"content_block_delta",
       R"({"type":"content_block_delta","index":1,"delta":{"type":"thinking_delta","thinking":"想"}})"},
      {"content_block_delta",
       R"({"type":"content_block_delta","index":1,"delta":{"type":"signature_delta","signature":"s1"}})"},
      {"content_block_delta",
       R"({"type":"content_block_delta","index":1,"delta":{"type":"signature_delta","signature":"s2"}})"},
      {"content_block_start",
       R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"t","name":"n","input":{}}})"},
      {"content_block_delta",
       R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"a\""}})"},
      {"content_block_delta",
       R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":":"}})"},
      {"content_block_delta",
       R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"[1]}"}})"},
      {"message_delta", R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":7}})"},
      {"message_stop", R"({"type":"message_stop"})"},
  });
  // Usage is merged by key: input_tokens stays 10 from the start, while output_tokens goes from 1
  // to 7 with the message_delta. The stop reason moves out of the delta to the top level.
  EXPECT_EQ(anthropic(events),
            R"({"content":[{"text":"你好","type":"text"},{"signature":"s1s2","thinking":"想","type":"thinking"},)"
            R"({"id":"t","input":{"a":[1]},"name":"n","type":"tool_use"}],"id":"m1","role":"assistant",)"
            R"("stop_reason":"tool_use","usage":{"input_tokens":10,"output_tokens":7}})");
}

TEST(AnthropicFoldTest, Variants) {
  struct Case {
    std::string name;
    std::vector<SseEvent> events;
    std::string answer;
  };
  // The smallest opening message, without content or usage, so whatever else a row expects must
  // come from its later events.
  const std::string start = R"({"type":"message_start","message":{"role":"assistant"}})";
  // A start at index 2 opens slots 0 and 1 as well. The delta without an index fills slot 0, slot
  // 1 stays empty and is left out, and the delta for slot 7 has no block and is lost, so two
  // blocks remain. Starts without an index are appended, which makes tool "b" block 1 and the
  // target of the broken input. A message_delta can open the message by itself, also in place of
  // one that is no object, and then leaves a usage object even if it brought none.
  const std::vector<Case> cases = {
      {"the type only on the event: line",
       typed({{"message_start", R"({"message":{"role":"assistant"}})"},
              {"content_block_start", R"({"index":0,"content_block":{"type":"text","text":""}})"},
              {"content_block_delta", R"({"index":0,"delta":{"type":"text_delta","text":"a"}})"}}),
       R"({"content":[{"text":"a","type":"text"}],"role":"assistant"})"},
      {"a first block at index 2; a delta without index goes to block 0",
       typed({{"", start},
              {"", R"({"type":"content_block_start","index":2,"content_block":{"type":"text","text":"x"}})"},
              {"", R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"0"}})"},
              {"", R"({"type":"content_block_delta","index":7,"delta":{"type":"text_delta","text":"lost"}})"}}),
       R"({"content":[{"text":"0"},{"text":"x","type":"text"}],"role":"assistant"})"},
      {"tool input that is no JSON becomes {}; an empty partial keeps the start's input",
       typed(
           {{"", start},
            {"", R"({"type":"content_block_start","content_block":{"type":"tool_use","id":"a","input":{"k":1}}})"},
            {"", R"({"type":"content_block_start","content_block":{"type":"tool_use","id":"b","input":{}}})"},
            {"",
             R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{broken"}})"}}),
       R"({"content":[{"id":"a","input":{"k":1},"type":"tool_use"},{"id":"b","input":{},"type":"tool_use"}],"role":"assistant"})"},
      {"no message_start, a message_delta builds the message",
       typed({{"", R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":3}})"}}),
       R"({"content":[],"stop_reason":"end_turn","usage":{"output_tokens":3}})"},
      {"only ignored events", typed({{"", R"({"type":"ping"})"}, {"", "[DONE]"}}), "failed: 流里没收到回答"},
      {"an error event",
       typed({{"", start}, {"error", R"({"type":"error","error":{"type":"overloaded_error","message":"忙"}})"}}),
       "failed: 忙"},
      {"an error event without error member", typed({{"error", R"({"detail":1})"}}), R"(failed: {"detail":1})"},
      {"a block index above the bound",
       typed({{"", start}, {"", R"({"type":"content_block_start","index":1024,"content_block":{}})"}}),
       "failed: 内容块序号 1024 超过 1023"},
      {"a message that is no object does not crash",
       typed(
           {{"", R"({"type":"message_start","message":"odd"})"}, {"", R"({"type":"message_delta","delta":{"a":1}})"}}),
       R"({"a":1,"content":[],"usage":{}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(anthropic(c.events), c.answer) << c.name;
}

TEST(ResponsesFoldTest, KeepsTheLastFinalResponse) {
  struct Case {
    std::string name;
    std::vector<SseEvent> events;
    std::string answer;
  };
  // Nothing is pieced together here: the answer is the `response` member of a final event, and an
  // incomplete response counts as one. Text deltas alone therefore end in an error. An error event
  // gives its message from `error` or from the top level, and with neither its whole JSON; a
  // failed response without an error gets a fixed text.
  const std::vector<Case> cases = {
      {"completed",
       typed({{"", R"({"type":"response.output_text.delta","delta":"a"})"},
              {"", R"({"type":"response.completed","response":{"id":"r1"}})"}}),
       R"({"id":"r1"})"},
      {"incomplete, typed by the event: line", typed({{"response.incomplete", R"({"response":{"id":"r2"}})"}}),
       R"({"id":"r2"})"},
      {"no final event", typed({{"", R"({"type":"response.output_text.delta","delta":"a"})"}}),
       "failed: 流里没收到完整的回答"},
      {"an error event's top-level message", typed({{"", R"({"type":"error","message":"限流了"})"}}), "failed: 限流了"},
      {"an error event's error", typed({{"", R"({"type":"error","error":{"message":"坏了"}})"}}), "failed: 坏了"},
      {"an error event with neither", typed({{"", R"({"type":"error","code":5})"}}),
       R"(failed: {"code":5,"type":"error"})"},
      {"failed without error", typed({{"", R"({"type":"response.failed","response":{"status":"failed"}})"}}),
       "failed: 模型没答完"},
      {"failed with error", typed({{"", R"({"type":"response.failed","response":{"error":{"message":"超时"}}})"}}),
       "failed: 超时"},
  };
  for (const auto& c : cases) {
    const auto answer = on_responses_event(c.events);
    EXPECT_EQ(answer ? json::to_compact(*answer) : "failed: " + answer.error().message(), c.answer) << c.name;
  }
}

TEST(AppendTextTest, CreatesAndExtends) {
  json::Value v;
  const json::Value piece("b");
  // Without a piece the member is still created as empty text, and the null value becomes an
  // object to hold it.
  append_text(v, "text", nullptr);
  EXPECT_EQ(json::to_compact(v), R"({"text":""})");
  append_text(v, "text", &piece);
  append_text(v, "text", &piece);
  EXPECT_EQ(json::to_compact(v), R"({"text":"bb"})");
  // A member that isn't a string is replaced, not extended: 5 becomes "b", not "5b".
  json::Value number = json_of(R"({"text":5})");
  append_text(number, "text", &piece);
  EXPECT_EQ(json::to_compact(number), R"({"text":"b"})");
  // A value that can't hold members is left as it was, without an error.
  json::Value array = json_of("[1]");
  append_text(array, "text", &piece);
  EXPECT_EQ(json::to_compact(array), "[1]");
}

}  // namespace
}  // namespace vexa::agent::model
