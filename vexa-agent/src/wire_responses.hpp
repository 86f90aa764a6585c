#pragma once

#include <cstdint>
#include <span>

#include "vexa-agent/src/chat.hpp"
#include "vexa-agent/src/model_config.hpp"

// The Responses wire style ("responses"). Pure; any thread.
namespace vexa::agent::model {

// The streamed request body: system and developer texts joined with "\n\n"
// as `instructions`; every other message its own input items (message items
// of text and image parts, function calls, function call outputs);
// `store` false, so the endpoint keeps nothing and each call carries the
// whole conversation; the tier as `reasoning` {effort}; `max_output_tokens`
// raised by the budget, at least 8192, when it is not 0; `tools` with
// `tool_choice` "auto" when `tools` is a non-empty array. Never fails.
core::json::Value build_responses_request(const Model& model, std::span<const ChatMessage> messages,
                                          const core::json::Value& tools, std::uint32_t max_tokens);

// The reply in an answer: message items' text parts as `content`,
// function_call items as `tool_calls`, reasoning summaries and contents,
// one a line, as `_thinking`; the endpoint's own usage counts. Never fails.
ChatReply parse_responses_response(const core::json::Value& answer);

}  // namespace vexa::agent::model
