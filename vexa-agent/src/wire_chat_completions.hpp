#pragma once

#include <cstdint>
#include <span>

#include "vexa-agent/src/chat.hpp"
#include "vexa-agent/src/model_config.hpp"

// The chat-completions wire style ("chat/completions"), the style of every
// model whose `api` is neither "responses" nor "anthropic". Pure; any thread.
namespace vexa::agent::model {

// The streamed request body: `max_tokens` (raised by the thinking budget,
// at least 8192, when it is not 0), `messages` (image parts turned into a
// text part and "image_url" parts, every other message unchanged), `model`,
// the tier as `reasoning_effort` or, under the "switch" protocol, as
// `thinking`, `stream`, `stream_options`, and `tools` with `tool_choice`
// "auto" when `tools` is a non-empty array. Never fails.
core::json::Value build_chat_completions_request(const Model& model, std::span<const ChatMessage> messages,
                                                 const core::json::Value& tools, std::uint32_t max_tokens);

// The reply in an answer: a copy of the first choice's `message` (null when
// there is none) and the counts of `usage`. Never fails.
ChatReply parse_chat_completions_response(const core::json::Value& answer);

}  // namespace vexa::agent::model
