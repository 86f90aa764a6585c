#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-agent/src/model_config.hpp"
#include "vexa-agent/src/store.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_value.hpp"

// The shapes a conversation travels in, the chat-completions shapes, which
// the other wire styles convert from and to. Pure functions; any thread.
namespace vexa::agent::model {

// One conversation message, a JSON object: `role` ("system", "developer",
// "user", "assistant", "tool"), `content` (a string, null or an array of
// parts: {"type": "text", "text"}, {"type": "image", "media", "data"}),
// `tool_calls` (assistant: [{"id", "type": "function", "function": {"name",
// "arguments": JSON text}}]), `tool_call_id` (tool), `_thinking` (replies of
// the Anthropic and Responses styles).
using ChatMessage = core::json::Value;

// One tool offered to the model: {"type": "function", "function": {"name",
// "description", "parameters": JSON Schema}}. A call takes its tools as one
// JSON value, normally an array; an empty array offers none.
using ToolDefinition = core::json::Value;

// Token counts of one model call; a count the answer does not give is 0.
struct TokenUsage {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t total = 0;
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

const core::json::RecordOf<TokenUsage>& json_record(std::type_identity<TokenUsage>);

// The result of a successful model call: the reply in ChatMessage shape and
// its usage. The caller tells a tool request by the presence of `tool_calls`.
struct ChatReply {
  core::json::Value message;
  TokenUsage usage;
};

// The text of a `content` value: null gives ""; a string itself; an array
// the concatenation of each object element's `text` string, else its
// `content` string; a boolean, number or object its compact JSON text.
std::string content_text(const core::json::Value& content);

// The image parts of a `content` value, in order; none unless it is an array.
std::vector<store::ImagePart> image_parts(const core::json::Value& content);

// Sets `_thinking` of the reply object `message` to `text`, untrimmed, when
// `text` is not blank; does nothing for a value that is no object.
void put_thinking(core::json::Value& message, std::string_view text);

// `text` with every occurrence of the model's API key, and of the query text
// of its base URL (after the "?" that follows "://", to the end; not when
// empty), replaced by "***". For every error text that can quote the
// address or the endpoint's words.
std::string mask_url_credentials(std::string_view text, const Model& model);

}  // namespace vexa::agent::model
