#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-agent/src/model_config.hpp"

// Small operations on a model connection for its settings view and its
// checks. Pure functions; any thread.
namespace vexa::agent::model {

// The context windows, in tokens, that a connection may name.
inline constexpr std::array<std::uint32_t, 5> kContextTiers = {32000, 128000, 200000, 400000, 1000000};

// The public fields of one Model; never the key.
struct ModelSummary {
  std::string name;
  std::string api;
  std::string target;
  std::string model_id;
  bool has_key = false;
  bool supports_tools = false;
  std::uint32_t context_tokens = 0;
  std::optional<std::uint64_t> timeout_ms;
};

ModelSummary model_summary(const Model& model);

// The address shown for a base URL: without query, fragment and user
// information ("user:password@" before the host; an "@" in the path stays). A text without "://" is only cut at its
// first "#" and "?".
std::string display_target(std::string_view base_url);

// The context window in force: `context_tokens` when it is one of the
// model's tiers, else the largest tier. Without `context_tiers` the one tier
// is the known tier into which `context_tokens` falls (32000 below 128000).
std::uint32_t effective_context_tokens(const Model& model);

// True when `host`, the host of a parsed URL ("[::1]", "127.0.0.1",
// "localhost"), is this machine; the loopback rule of the HTTP server's Host
// test. Letters are compared as given (parse_url lower-cases host names).
bool is_local_host(std::string_view host);

// The non-blank entries of `ids`, trimmed of Unicode white space, in order.
std::vector<std::string> trimmed_model_ids(std::span<const std::string> ids);

}  // namespace vexa::agent::model
