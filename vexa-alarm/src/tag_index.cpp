/*
 * Maps tag names to table entries without copying either: keys and values both refer into the
 * table passed to the constructor.
 */
#include "vexa-alarm/src/tag_index.hpp"

namespace vexa::alarm::engine {

TagIndex::TagIndex(std::span<const model::TagDef> table) {
  by_name_.reserve(table.size());
  for (const model::TagDef& t : table) by_name_.insert_or_assign(std::string_view(t.name), &t);
}

const model::TagDef* TagIndex::find(std::string_view name) const {
  const auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

}  // namespace vexa::alarm::engine
