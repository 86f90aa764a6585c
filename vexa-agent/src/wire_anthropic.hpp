#pragma once

#include <cstdint>
#include <span>

#include "vexa-agent/src/chat.hpp"
#include "vexa-agent/src/model_config.hpp"

// The Anthropic Messages wire style ("messages"). Pure; any thread.
namespace vexa::agent::model {

// The streamed request body: system and developer texts joined with "\n\n"
// as `system`; the other messages as entries of content blocks (assistant
// text and tool_use blocks, tool results as tool_result blocks of a user
// entry, image and text blocks otherwise), consecutive entries of one role
// merged; `tools` with `tool_choice` when `tools` is a non-empty array; the
// tier as a token budget or as adaptive thinking with an effort, and
// `max_tokens` raised by the budget. Never fails.
core::json::Value build_anthropic_request(const Model& model, std::span<const ChatMessage> messages,
                                          const core::json::Value& tools, std::uint32_t max_tokens);

// The reply in an answer: text blocks joined as `content`, tool_use blocks as
// `tool_calls`, thinking blocks as `_thinking`; input usage with the cache
// counts added in. Never fails.
ChatReply parse_anthropic_response(const core::json::Value& answer);

}  // namespace vexa::agent::model
