#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexa-core/src/error.hpp"

// The check of a model connection before it is stored.
namespace vexa::agent::model {

// A connection under test, as the settings page typed it.
struct ModelDraft {
  std::string name;
  std::string api;
  std::string base_url;
  std::string key;
  std::vector<std::string> model_ids;
  std::uint32_t context_tokens = 0;
  std::vector<std::uint32_t> context_tiers;
  bool supports_tools = false;
  bool supports_images = false;
  std::vector<std::string> reasoning;
  std::string thinking;
  std::optional<std::uint64_t> timeout_ms;
  bool allow_http = false;
};

// The message of rule 4: an example of a valid endpoint address follows it.
inline constexpr const char* kBadUrlMessage = "接口地址不对，例如 https://api.example.com/v1";

// Tests the rules in order (name, name length, API kind, URL syntax, scheme,
// credentials, fragment, context tiers, time-out, thinking tiers, thinking
// protocol, model IDs) and stops at the first that fails, returning its
// user-facing message (kInvalid). On success the model IDs, trimmed, blank
// ones dropped, in their order. Pure; touches no file.
core::Result<std::vector<std::string>> validate_model_draft(const ModelDraft& draft);

}  // namespace vexa::agent::model
