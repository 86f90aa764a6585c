#include "vexa-agent/src/model_thinking.hpp"

#include <array>

namespace vexa::agent::model {

namespace {

constexpr std::array<std::string_view, 1> kResponsesProtocols = {"responses"};
constexpr std::array<std::string_view, 2> kAnthropicProtocols = {"claude-adaptive", "claude-budget"};
constexpr std::array<std::string_view, 2> kChatProtocols = {"openai", "switch"};

}  // namespace

std::span<const std::string_view> allowed_thinking_protocols(std::string_view api) {
  if (api == "responses") return kResponsesProtocols;
  if (api == "anthropic") return kAnthropicProtocols;
  return kChatProtocols;
}

}  // namespace vexa::agent::model
