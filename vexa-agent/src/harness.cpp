#include "vexa-agent/src/harness.hpp"

#include <algorithm>

#include "vexa-agent/src/json_fields.hpp"
#include "vexa-core/src/json_document.hpp"

namespace vexa::agent::harness {

namespace {

namespace json = core::json;

std::string item_text(const json::Value& item) {
  if (item.kind() == json::Kind::kString) return item.as_string();
  for (const std::string_view key : {"summary", "target"}) {
    if (const std::string* text = fields::string_of(item, key)) return *text;
  }
  return json::to_compact(item);
}

}  // namespace

std::vector<std::string> plan_card_item_texts(const json::Array& items, std::size_t limit) {
  std::vector<std::string> out;
  const std::size_t n = std::min(limit, items.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(item_text(items[i]));
  return out;
}

}  // namespace vexa::agent::harness
