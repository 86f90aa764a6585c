#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "vexa-core/src/json_document.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-design/src/symbols.hpp"

// The picture the browser shows on each unit card. Pure functions of the
// document and the symbol catalogue; any thread.
namespace vexa::design::layout {

struct UnitImage {
  std::optional<std::string> url;  // null: no picture
  std::string source;              // explicit, keyword, kind_fallback, equipment_fallback, none
  std::optional<std::string> symbol_name;
  bool missed = true;  // neither an explicit reference nor a keyword found a symbol
  friend bool operator==(const UnitImage&, const UnitImage&) = default;
};

// Unit id -> picture, ordered by the id's bytes; of units sharing an id the
// later one in document order gives the entry.
std::map<std::string, UnitImage> resolve_unit_images(const model::Screen& screen);

// The picture of one unit against the built-in catalogue, or against
// `catalogue` (entries in priority order). Tried in order: `image`
// "symbol:<id>" naming an entry, the first entry keyword contained in the
// name, the first entry of the unit's kind, the generic equipment picture of
// the kind, none. Comparisons are exact bytes, nothing is trimmed or folded.
UnitImage resolve_unit_image(const model::Unit& unit);
UnitImage resolve_unit_image(const model::Unit& unit, std::span<const symbols::SymbolEntry> catalogue);

// "/assets/symbols/" and the id, every byte but ASCII letters, digits and
// "-._~" percent-encoded in upper-case hexadecimal.
std::string symbol_asset_url(std::string_view symbol_id);

const core::json::RecordOf<UnitImage>& json_record(std::type_identity<UnitImage>);

}  // namespace vexa::design::layout
