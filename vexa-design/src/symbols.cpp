/*
 * Turns the index bytes linked into the program into a list of symbols, parsed once and then
 * shared. catalogue() gets its entries from parse_or_stop(), which feeds index_text() to
 * load_catalogue() and ends the process on a fault.
 */
#include "vexa-design/src/symbols.hpp"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace vexa::design::symbols {

// Written into the build tree from the web file (cmake/embed_file.cmake).
namespace embedded {
extern const unsigned char kSymbolIndex[];
// The array is declared without a bound, so sizeof cannot give its length; this constant must.
extern const std::size_t kSymbolIndexSize;
}  // namespace embedded

namespace {

struct SymbolIndex {
  std::vector<SymbolEntry> items;
};

// Describes the wrapper object around the list, which stays private to this unit; load_catalogue()
// hands out only its items.
const core::json::RecordOf<SymbolIndex>& json_record(std::type_identity<SymbolIndex>) {
  static const auto r =
      core::json::Record::of<SymbolIndex>("SymbolIndex", {
                                                             core::json::required<&SymbolIndex::items>("items"),
                                                         });
  return r;
}

std::vector<SymbolEntry> parse_or_stop() {
  auto parsed = load_catalogue(index_text());
  if (!parsed) {
    std::fprintf(stderr, "web/public/assets/symbols/index.json 格式无效：%s\n",
                 parsed.error().text_with_path().c_str());
    std::abort();
  }
  return std::move(*parsed);
}

}  // namespace

// Only `id` and `name` are declared required.
const core::json::RecordOf<SymbolEntry>& json_record(std::type_identity<SymbolEntry>) {
  static const auto r =
      core::json::Record::of<SymbolEntry>("SymbolEntry", {
                                                             core::json::required<&SymbolEntry::id>("id"),
                                                             core::json::required<&SymbolEntry::name>("name"),
                                                             core::json::field<&SymbolEntry::kind>("kind"),
                                                             core::json::field<&SymbolEntry::match>("match"),
                                                         });
  return r;
}

std::string_view index_text() {
  return {reinterpret_cast<const char*>(embedded::kSymbolIndex), embedded::kSymbolIndexSize};
}

// Returns a fault to its caller; the decision to abort is made in parse_or_stop().
core::json::ReadResult<std::vector<SymbolEntry>> load_catalogue(std::string_view index_text) {
  auto index = core::json::read_bytes<SymbolIndex>(index_text);
  if (!index) return std::unexpected(std::move(index.error()));
  return std::move(index->items);
}

std::span<const SymbolEntry> catalogue() {
  // A function-local static is initialised once, even under concurrent calls, and the returned
  // span views it.
  static const std::vector<SymbolEntry> entries = parse_or_stop();
  return entries;
}

}  // namespace vexa::design::symbols
