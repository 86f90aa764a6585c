/*
 * Maps a model's API kind, id and `reasoning` words to the thinking settings of a request.
 * thinking_protocol() takes the stored choice if the API kind allows it and otherwise falls back,
 * asking claude_model_class() for the anthropic kind. That class comes from splitting the id into
 * parts and reading family, major and minor. Returned views point into constants or into the
 * caller's strings, which must outlive them.
 */
#include "vexa-agent/src/model_thinking.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "vexa-core/src/text.hpp"

namespace vexa::agent::model {

namespace {

// The first entry of each list is the default that thinking_protocol() falls back to, so the order
// matters.
constexpr std::array<std::string_view, 1> kResponsesProtocols = {"responses"};
constexpr std::array<std::string_view, 2> kAnthropicProtocols = {"claude-adaptive", "claude-budget"};
constexpr std::array<std::string_view, 2> kChatProtocols = {"openai", "switch"};

constexpr std::array<std::pair<std::string_view, std::uint32_t>, 6> kBudgets = {
    {{"minimal", 1024}, {"low", 2048}, {"medium", 4096}, {"high", 8192}, {"extra", 16384}, {"max", 32768}}};

// Returns at least one part, and neighbouring separators give empty parts. "opus-4-6" gives
// "opus", "4" and "6", all views into `s`.
std::vector<std::string_view> split_version_parts(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto cut = s.find_first_of("-.:@[", start);
    parts.push_back(s.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (cut == std::string_view::npos) return parts;
    start = cut + 1;
  }
}

// One or two characters read as an unsigned decimal, an optional "+" first.
std::optional<unsigned> version_number(std::string_view part) {
  // The limit of two characters keeps a long digit run from being read as a minor version: in
  // "opus-4-12345678" the third part gives no number, so by_version() says legacy. It also bounds
  // the value to 99.
  if (part.empty() || part.size() > 2) return std::nullopt;
  std::string_view digits = part.front() == '+' ? part.substr(1) : part;
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// Needs at least two parts, which the caller checks. 4.5 and a bare 4 are legacy, 4.6 has its own
// class, 4.7 and 5 are current.
ClaudeModelClass by_version(const std::vector<std::string_view>& parts) {
  const auto major = version_number(parts[1]);
  if (!major || *major < 4) return ClaudeModelClass::kLegacy;
  if (*major > 4) return ClaudeModelClass::kCurrent;
  const auto minor = parts.size() > 2 ? version_number(parts[2]) : std::nullopt;
  if (!minor || *minor < 6) return ClaudeModelClass::kLegacy;
  return *minor == 6 ? ClaudeModelClass::kV4_6 : ClaudeModelClass::kCurrent;
}

}  // namespace

std::span<const std::string_view> allowed_thinking_protocols(std::string_view api) {
  if (api == "responses") return kResponsesProtocols;
  if (api == "anthropic") return kAnthropicProtocols;
  return kChatProtocols;
}

std::optional<std::string_view> thinking_tier(std::span<const std::string> reasoning) {
  if (reasoning.empty()) return std::nullopt;
  return reasoning.front();
}

std::uint32_t thinking_budget(std::span<const std::string> reasoning) {
  const auto tier = thinking_tier(reasoning);
  if (!tier) return 0;
  const auto it = std::ranges::find(kBudgets, *tier, &std::pair<std::string_view, std::uint32_t>::first);
  return it == kBudgets.end() ? 0 : it->second;
}

std::string_view thinking_protocol(const Model& model) {
  const auto allowed = allowed_thinking_protocols(model.api);
  // Returns the table's entry, not `model.thinking`, so the result stays valid after the model is
  // gone. An empty `thinking` matches nothing and takes the fallback.
  if (const auto it = std::ranges::find(allowed, std::string_view(model.thinking)); it != allowed.end()) return *it;
  if (model.api == "anthropic" && claude_model_class(model.model_id) == ClaudeModelClass::kLegacy) {
    return "claude-budget";
  }
  return allowed.front();
}

ClaudeModelClass claude_model_class(std::string_view model_id) {
  const std::string id = core::ascii_lower(model_id);
  constexpr std::string_view kPrefix = "claude-";
  const auto at = id.find(kPrefix);
  if (at == std::string::npos) return ClaudeModelClass::kLegacy;
  const auto parts = split_version_parts(std::string_view(id).substr(at + kPrefix.size()));
  // Ids with the number first, such as "claude-3-5-sonnet", have "3" as their family and end up
  // legacy, as does "claude-opus" without a version.
  const std::string_view family = parts.front();
  if (family == "mythos" || family == "fable") return ClaudeModelClass::kCurrent;
  const bool versioned = family == "opus" || family == "sonnet" || family == "haiku";
  return versioned && parts.size() > 1 ? by_version(parts) : ClaudeModelClass::kLegacy;
}

std::string_view openai_effort(std::string_view tier) {
  if (tier == "extra") return "xhigh";
  if (tier == "off") return "none";
  return tier;
}

}  // namespace vexa::agent::model
