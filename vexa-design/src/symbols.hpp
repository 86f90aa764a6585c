#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/json_document.hpp"

// The built-in symbol library: the drawn equipment pictures under
// /assets/symbols/ and the index that names them, compiled into the program
// from web/public/assets/symbols/index.json (the file the web UI serves).
namespace vexa::design::symbols {

// One symbol of the index, in priority order.
struct SymbolEntry {
  std::string id;                   // picture file name
  std::string name;                 // display name
  std::optional<std::string> kind;  // unit kind it stands for
  std::vector<std::string> match;   // keywords searched for in unit names
  friend bool operator==(const SymbolEntry&, const SymbolEntry&) = default;
};

// The parsed index, in index order; valid for the life of the process and
// never changed. The first call parses it, concurrent first callers wait for
// that one parse. A broken index (only a broken build makes one) stops the
// process with "web/public/assets/symbols/index.json 格式无效" and the reason.
// Any thread.
std::span<const SymbolEntry> catalogue();

// Parses an index document: an object whose `items` (required, once) lists
// the entries; other top-level keys are ignored. Used by catalogue().
core::json::ReadResult<std::vector<SymbolEntry>> load_catalogue(std::string_view index_text);

// The compiled-in index, byte for byte the web file.
std::string_view index_text();

const core::json::RecordOf<SymbolEntry>& json_record(std::type_identity<SymbolEntry>);

}  // namespace vexa::design::symbols
