#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-project/src/project_store.hpp"

// The running tally of unit names that found no symbol of their own in the
// built-in library, <data>/project/symbol-misses.json.
namespace vexa::project {

// One tallied unit name. All five keys are required when read.
struct SymbolMissRecord {
  std::string name;            // trimmed unit name, never empty when written here
  std::string kind;            // unit kind of the first miss under this name
  std::uint64_t count = 0;     // unit misses recorded under this name
  std::string last_screen_id;  // screen of the last recording that touched it
  std::string updated_at;      // local time of that recording, "%Y-%m-%d %H:%M:%S"

  friend bool operator==(const SymbolMissRecord&, const SymbolMissRecord&) = default;
};

const core::json::RecordOf<SymbolMissRecord>& json_record(std::type_identity<SymbolMissRecord>);

// The tally, count descending then name ascending (byte order, stable). Never
// fails: a missing, unreadable or invalid file is an empty list.
std::vector<SymbolMissRecord> load_symbol_misses(const ProjectStore& store);
namespace disk {
// The tally as the file holds it, for the store's snapshot.
std::vector<SymbolMissRecord> load_symbol_misses(const ProjectStore& store);
}  // namespace disk

}  // namespace vexa::project
