#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"

// The events of a streamed model answer and the folds that rebuild from them
// the answer the endpoint would have sent without streaming, one fold per
// wire style. Pure functions; any thread. A fold fails with kPeer: the
// endpoint's stream said it failed or said too little.
namespace vexa::agent::model {

// One dispatched server-sent event.
struct SseEvent {
  std::string event;  // the name of the last "event:" line before it; empty when none
  std::string data;   // its data lines joined with a line feed
  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

// Collects server-sent events from the lines of a stream, one line at a
// time: "event:" names the next event, "data:" lines make up its data, an
// empty line dispatches it (when it has data) and clears the name; other
// fields, comments and lines shorter than 5 bytes are ignored.
class SseCollector {
 public:
  // Takes one line without its trailing line feeds and carriage returns;
  // returns the event that it dispatches, if any.
  std::optional<SseEvent> line(std::string_view line);
  // The event still pending at the end of the body, if any.
  std::optional<SseEvent> finish();

 private:
  std::optional<SseEvent> dispatch();

  std::string event_;
  std::string data_;
  bool has_data_ = false;
};

// The highest tool-call index and content-block index a stream may name; a
// higher one fails the fold, so that no stream makes the slot lists grow
// without bound.
inline constexpr std::size_t kMaxToolCallIndex = 255;
inline constexpr std::size_t kMaxBlockIndex = 1023;

// The error text of an answer: the `message` string of its `error` object,
// else the compact JSON text of a non-null `error`; none when the answer is
// no object or has no `error` or a null one.
std::optional<std::string> error_text_of_body(const core::json::Value& answer);

// Sets member `key` of `object` to its text followed by `piece` (a missing
// or non-string member, and a missing piece, count as the empty text); a null
// `object` first becomes an empty object. Does nothing to other kinds.
void append_text(core::json::Value& object, std::string_view key, const core::json::Value* piece);

// The fold of the chat-completions style: content, reasoning, tool-call slots
// by index, the last finish reason and usage, up to "[DONE]", as one answer
// {"choices": [{"message", "finish_reason"}], "usage"}. Fails with the error
// text of an error chunk, or when a tool call names an index above
// kMaxToolCallIndex.
core::Result<core::json::Value> fold_chat_completions(std::span<const SseEvent> events);

// The fold of the Anthropic Messages style: the message of "message_start",
// "message_delta" members and usage merged in, content blocks rebuilt from
// their starts and deltas, tool input parsed from its JSON pieces. Fails with
// the text of an "error" event, with "流里没收到回答" when no message came, or
// when a block index above kMaxBlockIndex is named.
core::Result<core::json::Value> on_anthropic_event(std::span<const SseEvent> events);

// The fold of the Responses style: the `response` of the last
// "response.completed" or "response.incomplete" event. Fails with the text of
// an "error" or "response.failed" event ("模型没答完" when the latter carries no
// error), or with "流里没收到完整的回答" when neither came.
core::Result<core::json::Value> on_responses_event(std::span<const SseEvent> events);

}  // namespace vexa::agent::model
