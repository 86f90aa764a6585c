/*
 * Prepares a stored connection for display and checking. model_summary() copies the plain fields,
 * reduces the key to a yes or no, and passes the base URL and the context window through
 * display_target() and effective_context_tokens(). The remaining functions stand alone, and
 * nothing here keeps state.
 */
#include "vexa-agent/src/model_summary.hpp"

#include <algorithm>

#include "vexa-core/src/text.hpp"
#include "vexa-core/src/url.hpp"

namespace vexa::agent::model {

ModelSummary model_summary(const Model& model) {
  return ModelSummary{
      .name = model.name,
      .api = model.api,
      .target = display_target(model.base_url),
      .model_id = model.model_id,
      .has_key = !model.key.empty(),
      .supports_tools = model.supports_tools,
      .context_tokens = effective_context_tokens(model),
      .timeout_ms = model.timeout_ms,
  };
}

std::string display_target(std::string_view base_url) {
  std::string_view cut = base_url.substr(0, base_url.find('#'));
  cut = cut.substr(0, cut.find('?'));
  const auto sep = cut.find("://");
  if (sep == std::string_view::npos) return std::string(cut);
  std::string_view rest = cut.substr(sep + 3);
  // The user information is part of the authority, which ends at the first
  // "/" (or "\\", as URLs read it): an "@" in the path is the path's.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/\\"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string out(cut.substr(0, sep + 3));
  out += rest;
  return out;
}

namespace {

// Needs kContextTiers in ascending order, as the last tier not above `tokens` wins: 150000 gives
// 128000, while 5000 keeps the first, 32000.
std::uint32_t derived_tier(std::uint32_t tokens) {
  std::uint32_t tier = kContextTiers.front();
  for (const std::uint32_t t : kContextTiers) {
    if (tokens >= t) tier = t;
  }
  return tier;
}

}  // namespace

std::uint32_t effective_context_tokens(const Model& model) {
  const std::uint32_t derived = derived_tier(model.context_tokens);
  const std::span<const std::uint32_t> tiers =
      model.context_tiers.empty() ? std::span<const std::uint32_t>(&derived, 1) : model.context_tiers;
  if (std::ranges::find(tiers, model.context_tokens) != tiers.end()) return model.context_tokens;
  // `tiers` has at least one entry here, which max() needs. With tiers 32000 and 200000, a stored
  // 128000 gives 200000.
  return std::ranges::max(tiers);
}

bool is_local_host(std::string_view host) { return core::is_loopback_host_name(host); }

std::vector<std::string> trimmed_model_ids(std::span<const std::string> ids) {
  std::vector<std::string> out;
  for (const std::string& id : ids) {
    const std::string_view trimmed = core::trim_unicode(id);
    // The view points into `id`, and emplace_back() makes the copy. Repeated ids stay.
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

}  // namespace vexa::agent::model
