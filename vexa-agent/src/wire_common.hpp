#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "vexa-agent/src/store.hpp"
#include "vexa-core/src/json_value.hpp"

// What the three wire styles share when they build request bodies and read
// answers. Every object built here keeps its keys in ascending byte order.
namespace vexa::agent::wire {

// A sorted object of the given members. They are copied out of the list:
// large members (the conversation) go in with put().
core::json::Value object(std::initializer_list<std::pair<std::string_view, core::json::Value>> members);

// Sets `key` of the sorted object `target`.
void put(core::json::Value& target, std::string_view key, core::json::Value value);

// The output-token limit `max` raised by `raise`, capped at the largest
// 32-bit count instead of wrapping round to a tiny limit.
std::uint32_t raised_limit(std::uint32_t max, std::uint32_t raise);

// What the chat-completions and Responses styles add to the output-token
// limit for a thinking budget: the budget, at least 8192, when it is not 0.
std::uint32_t openai_thinking_raise(std::uint32_t budget);

// The tool list when it is an array with at least one element, else nullptr.
const core::json::Array* offered_tools(const core::json::Value& tools);

// "data:{media};base64,{data}".
std::string data_url(const store::ImagePart& image);

// `parts` joined with `separator` between them.
std::string joined(std::span<const std::string> parts, std::string_view separator);

// A reply of the Anthropic and Responses styles: {"content", "role":
// "assistant", "tool_calls"}, with `_thinking` when `thinking` is not blank.
core::json::Value assistant_reply(std::string content, core::json::Array tool_calls, std::string_view thinking);

// One call of a reply's `tool_calls`.
core::json::Value tool_call(std::string id, std::string name, std::string arguments);

}  // namespace vexa::agent::wire
