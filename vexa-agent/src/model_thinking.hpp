#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vexa-agent/src/model_config.hpp"

// The thinking (reasoning) options of a model connection: the tier (the
// first word of `reasoning`), its token budget, and the protocol that writes
// it into a request. Pure; any thread.
namespace vexa::agent::model {

// The thinking protocols allowed for an API kind, the kind's default first:
// "responses" → responses; "anthropic" → claude-adaptive, claude-budget; any
// other kind → openai, switch.
std::span<const std::string_view> allowed_thinking_protocols(std::string_view api);

// The chosen tier: the first word of `reasoning`, none for an empty list.
std::optional<std::string_view> thinking_tier(std::span<const std::string> reasoning);

// The budget of the first tier: minimal 1024, low 2048, medium 4096, high
// 8192, extra 16384, max 32768; any other word and an empty list 0.
std::uint32_t thinking_budget(std::span<const std::string> reasoning);

// The protocol in force: the model's `thinking` when its API kind allows it,
// else "claude-budget" for an "anthropic" model of the legacy class, else the
// kind's default.
std::string_view thinking_protocol(const Model& model);

// Which thinking options a Claude model id takes: legacy ids a token budget,
// 4.6 ids adaptive thinking without the summary display and the "xhigh"
// effort, current ids both.
enum class ClaudeModelClass { kLegacy, kV4_6, kCurrent };

// The class of `model_id` by the family and version after its first
// "claude-" (ASCII case ignored); ids without one are legacy.
ClaudeModelClass claude_model_class(std::string_view model_id);

// The effort word of the OpenAI-style protocols: "extra" is sent as "xhigh",
// "off" as "none", every other tier as it is.
std::string_view openai_effort(std::string_view tier);

}  // namespace vexa::agent::model
