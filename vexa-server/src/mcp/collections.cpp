/*
 * Turns screens, units and gallery symbols into the JSON entries that the tool answers carry. The
 * work is split into functions for one item, which return none for an item that does not belong in
 * the answer, and loops that keep the rest in input order. The results are fresh values that own
 * their texts, and no state is kept between calls.
 */
#include "vexa-server/src/mcp/collections.hpp"

#include <utility>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-design/src/topology.hpp"
#include "vexa-model/src/screen_points.hpp"

namespace vexa::server::mcp {

namespace j = core::json;

namespace {

// A tag of blanks counts as unbound: of the tags "P1", "  " and none, one point is bound.
std::uint64_t bound_points(const model::Screen& screen) {
  std::uint64_t bound = 0;
  for (const model::ScreenPoint& p : model::screen_points(screen)) {
    if (p.point.tag && !core::trim_unicode(*p.point.tag).empty()) ++bound;
  }
  return bound;
}

// Lower-cases the text but not the keyword. A keyword "Pump" would never match, because "Pump A"
// is searched as "pump a".
bool lower_contains(std::string_view text, std::string_view keyword) {
  return core::unicode_lower(text).find(keyword) != std::string::npos;
}

}  // namespace

// Runs a full topology check for each entry, so the cost of a list grows with the size of its
// screens.
j::Value screen_list_entry(const model::Screen& screen) {
  const design::TopologyReport report = design::topology_check(screen);
  const std::uint64_t bound = bound_points(screen);
  model::ScreenSummary summary = model::screen_summary(screen);
  j::Object o;
  o.insert_or_assign("id", std::move(summary.id));
  o.insert_or_assign("title", std::move(summary.title));
  o.insert_or_assign("subtitle", std::move(summary.subtitle));
  o.insert_or_assign("archetype", std::move(summary.archetype));
  o.insert_or_assign("theme", std::move(summary.theme));
  o.insert_or_assign("unit_count", summary.unit_count);
  o.insert_or_assign("point_count", summary.point_count);
  o.insert_or_assign("bound_point_count", bound);
  o.insert_or_assign("topology_ok", report.ok);
  // The braces widen the score and refuse a narrowing conversion, so a change to a signed type
  // would not compile.
  o.insert_or_assign("topology_score", std::uint64_t{report.score});
  return o;
}

std::vector<j::Value> screen_list_entries(model::ScreenSet screens) {
  std::vector<j::Value> out;
  out.reserve(screens.size());
  for (const model::Screen& s : screens) out.push_back(screen_list_entry(s));
  return out;
}

std::optional<j::Value> missed_symbol(const model::Unit& unit,
                                      const std::map<std::string, design::layout::UnitImage>& images) {
  const auto it = images.find(unit.id);
  // The end test must come first, as the iterator may not be dereferenced for a unit without a
  // picture.
  if (it == images.end() || !it->second.missed) return std::nullopt;
  j::Object o;
  o.insert_or_assign("unit_id", unit.id);
  o.insert_or_assign("name", unit.name);
  o.insert_or_assign("kind", unit.kind);
  o.insert_or_assign("fallback_source", it->second.source);
  return o;
}

std::vector<j::Value> collect_missed_symbols(std::span<const model::Unit> units,
                                             const std::map<std::string, design::layout::UnitImage>& images) {
  std::vector<j::Value> out;
  for (const model::Unit& u : units) {
    if (auto item = missed_symbol(u, images)) out.push_back(std::move(*item));
  }
  return out;
}

std::optional<j::Value> symbol_matches(const design::symbols::SymbolEntry& entry, std::string_view kind,
                                       std::string_view keyword) {
  // A symbol without a kind compares unequal to any text, so a kind filter drops it.
  if (!kind.empty() && entry.kind != kind) return std::nullopt;
  if (!keyword.empty()) {
    bool found = lower_contains(entry.name, keyword) || lower_contains(entry.id, keyword);
    // Aliases are tried when name and id did not match, and the first hit ends the loop.
    for (std::size_t i = 0; !found && i < entry.match.size(); ++i) found = lower_contains(entry.match[i], keyword);
    if (!found) return std::nullopt;
  }
  j::Object o;
  o.insert_or_assign("id", entry.id);
  o.insert_or_assign("name", entry.name);
  // The key is written even without a kind, as null, so that entries share one shape.
  o.insert_or_assign("kind", entry.kind ? j::Value(*entry.kind) : j::Value());
  o.insert_or_assign("match", j::to_value(entry.match));
  return o;
}

std::vector<j::Value> collect_symbol_matches(std::span<const design::symbols::SymbolEntry> gallery,
                                             std::string_view kind, std::string_view keyword) {
  std::vector<j::Value> out;
  for (const design::symbols::SymbolEntry& e : gallery) {
    if (auto item = symbol_matches(e, kind, keyword)) out.push_back(std::move(*item));
  }
  return out;
}

// An empty given text still wins over the configuration, because presence is tested and not
// content.
std::string or_collect_config(std::optional<std::string> given, const collect::Runtime& rt) {
  if (given) return std::move(*given);
  return collect::runtime::collect_config(rt).zentra_url;
}

}  // namespace vexa::server::mcp
