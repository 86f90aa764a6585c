#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/json_value.hpp"
#include "vexa-design/src/symbols.hpp"
#include "vexa-design/src/unit_images.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/screen_set.hpp"

namespace vexa::collect {
class Runtime;
}

// The list builders of the tool answers. Pure functions of their inputs
// (or_collect_config() reads the runtime's configuration under its lock);
// any thread. Objects are generic values, their keys in byte order.
namespace vexa::server::mcp {

// One screen of the screen list: archetype, bound_point_count (points whose
// tag is present and not blank), id, point_count, subtitle, theme, title,
// topology_ok, topology_score, unit_count.
core::json::Value screen_list_entry(const model::Screen& screen);
// One entry per screen, in the given order.
std::vector<core::json::Value> screen_list_entries(model::ScreenSet screens);

// {fallback_source, kind, name, unit_id} of a unit whose picture in
// `images` (by unit id) is marked missed; none otherwise, and none for a
// unit without an entry.
std::optional<core::json::Value> missed_symbol(const model::Unit& unit,
                                               const std::map<std::string, design::layout::UnitImage>& images);
std::vector<core::json::Value> collect_missed_symbols(std::span<const model::Unit> units,
                                                      const std::map<std::string, design::layout::UnitImage>& images);

// {id, kind (null when none), match, name} of a gallery symbol when `kind`
// is empty or equals its kind, and `keyword` (already lower-cased) is empty
// or occurs in its lower-cased name, id or one of its lower-cased aliases.
std::optional<core::json::Value> symbol_matches(const design::symbols::SymbolEntry& entry, std::string_view kind,
                                                std::string_view keyword);
std::vector<core::json::Value> collect_symbol_matches(std::span<const design::symbols::SymbolEntry> gallery,
                                                      std::string_view kind, std::string_view keyword);

// `given` when present (an empty text too, untrimmed), else the gateway
// address of the runtime's current collect configuration.
std::string or_collect_config(std::optional<std::string> given, const collect::Runtime& rt);

}  // namespace vexa::server::mcp
