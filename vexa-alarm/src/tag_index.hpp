#pragma once

#include <span>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>

#include "vexa-model/src/tag_def.hpp"

namespace vexa::alarm::engine {

// The tag table by name, as an alarm pass looks tags up: when two tags share
// a name, the later one counts. It points into the table, which must outlive
// it unchanged; made once per table (the runtime keeps one per project
// snapshot), read by any number of passes. Thread-safe to read.
class TagIndex {
 public:
  TagIndex() = default;
  explicit TagIndex(std::span<const model::TagDef> table);

  // The tag named `name`, or null.
  const model::TagDef* find(std::string_view name) const;

 private:
  boost::unordered_flat_map<std::string_view, const model::TagDef*> by_name_;
};

}  // namespace vexa::alarm::engine
