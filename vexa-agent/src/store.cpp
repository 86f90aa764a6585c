#include "vexa-agent/src/store.hpp"

#include "vexa-agent/src/json_fields.hpp"

namespace vexa::agent::store {

namespace {

bool is_image(const core::json::Value& element) {
  const std::string* type = fields::string_of(element, "type");
  return type && *type == "image";
}

}  // namespace

std::optional<ImageStep> next_image_part(const core::json::Array& parts, std::size_t from) {
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (!is_image(parts[i])) continue;
    return ImageStep{{fields::string_or(parts[i], "media", "image/jpeg"), fields::string_or(parts[i], "data")}, i + 1};
  }
  return std::nullopt;
}

}  // namespace vexa::agent::store
