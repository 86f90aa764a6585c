#pragma once

#include <span>
#include <string_view>

// The thinking (reasoning) options of a model connection. Pure; any thread.
namespace vexa::agent::model {

// The thinking protocols allowed for an API kind, the kind's default first:
// "responses" → responses; "anthropic" → claude-adaptive, claude-budget; any
// other kind → openai, switch.
std::span<const std::string_view> allowed_thinking_protocols(std::string_view api);

}  // namespace vexa::agent::model
