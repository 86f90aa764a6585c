/*
 * Chooses a picture for each unit by trying ever less specific sources until one fits: a symbol
 * named by the unit, a keyword in its name, its kind, then a generic equipment picture. The lookup
 * helpers return a pointer into the catalogue or null, and resolve_unit_image() turns the first
 * hit into a URL with a tag for its source.
 */
#include "vexa-design/src/unit_images.hpp"

#include <algorithm>
#include <array>

namespace vexa::design::layout {
namespace {

using symbols::SymbolEntry;

constexpr std::string_view kSymbolPrefix = "symbol:";

// The kinds that have a generic equipment picture.
constexpr std::array<std::string_view, 10> kEquipmentKinds = {
    "cnc", "conveyor", "filter", "press", "pump", "robot", "station", "tank", "tester", "valve",
};

UnitImage symbol_image(const SymbolEntry& entry, const char* source, bool missed) {
  return UnitImage{symbol_asset_url(entry.id), source, entry.name, missed};
}

// Null also when the id after the prefix is not in the catalogue, so an unknown reference falls
// through to the keyword search.
const SymbolEntry* explicit_symbol(const model::Unit& unit, std::span<const SymbolEntry> catalogue) {
  if (!unit.image || !unit.image->starts_with(kSymbolPrefix)) return nullptr;
  const std::string_view id = std::string_view(*unit.image).substr(kSymbolPrefix.size());
  auto it = std::find_if(catalogue.begin(), catalogue.end(), [&](const SymbolEntry& e) { return e.id == id; });
  return it == catalogue.end() ? nullptr : &*it;
}

// Catalogue order outranks the length of a match: for the name "真空泵1", an earlier entry with "泵"
// beats a later one with "真空泵".
const SymbolEntry* keyword_symbol(const model::Unit& unit, std::span<const SymbolEntry> catalogue) {
  for (const SymbolEntry& e : catalogue) {
    for (const std::string& keyword : e.match) {
      // An empty keyword would be found in every name and hide all later entries.
      if (!keyword.empty() && unit.name.find(keyword) != std::string::npos) return &e;
    }
  }
  return nullptr;
}

const SymbolEntry* kind_symbol(const model::Unit& unit, std::span<const SymbolEntry> catalogue) {
  auto it = std::find_if(catalogue.begin(), catalogue.end(), [&](const SymbolEntry& e) { return e.kind == unit.kind; });
  return it == catalogue.end() ? nullptr : &*it;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string symbol_asset_url(std::string_view symbol_id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "/assets/symbols/";
  // The bytes must be unsigned: the shift below would otherwise give a negative index for
  // non-ASCII bytes. "泵" becomes %E6%B3%B5, and a slash becomes %2F and so adds no path segment.
  for (unsigned char c : symbol_id) {
    if (is_unreserved(c)) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url;
}

UnitImage resolve_unit_image(const model::Unit& unit, std::span<const SymbolEntry> catalogue) {
  if (!catalogue.empty()) {
    if (const SymbolEntry* e = explicit_symbol(unit, catalogue)) return symbol_image(*e, "explicit", false);
    if (const SymbolEntry* e = keyword_symbol(unit, catalogue)) return symbol_image(*e, "keyword", false);
    // A match by kind still counts as missed, because it says nothing about this particular unit.
    if (const SymbolEntry* e = kind_symbol(unit, catalogue)) return symbol_image(*e, "kind_fallback", true);
  }
  // Also the first step when the catalogue is empty. The kind can enter the path unencoded since
  // it equals one of the listed plain ASCII words.
  if (std::find(kEquipmentKinds.begin(), kEquipmentKinds.end(), unit.kind) != kEquipmentKinds.end()) {
    return UnitImage{"/assets/equipment/" + unit.kind + ".png", "equipment_fallback", std::nullopt, true};
  }
  return UnitImage{std::nullopt, "none", std::nullopt, true};
}

UnitImage resolve_unit_image(const model::Unit& unit) { return resolve_unit_image(unit, symbols::catalogue()); }

std::map<std::string, UnitImage> resolve_unit_images(const model::Screen& screen) {
  std::map<std::string, UnitImage> images;
  // Assignment, not plain insertion, lets a later unit replace an earlier one with the same id.
  for (const model::Unit& u : screen.units) images.insert_or_assign(u.id, resolve_unit_image(u));
  return images;
}

const core::json::RecordOf<UnitImage>& json_record(std::type_identity<UnitImage>) {
  // Built once on the first call; the language makes this initialisation thread-safe, and the
  // returned reference stays valid afterwards. The quoted names are the JSON keys, independent of
  // the member names.
  static const auto r = core::json::Record::of<UnitImage>(
      "UnitImage", {
                       core::json::field<&UnitImage::url>("url").null_when_absent(),
                       core::json::field<&UnitImage::source>("source"),
                       core::json::field<&UnitImage::symbol_name>("symbol_name").null_when_absent(),
                       core::json::field<&UnitImage::missed>("missed"),
                   });
  return r;
}

}  // namespace vexa::design::layout
