/*
 * Keeps the tally of unit names whose picture lookup missed. A recording collects the missed units
 * of one screen, merges them into the tally taken from the store's snapshot, writes the whole file
 * again and then has the store take a new snapshot. Reading goes two ways: the function in `disk`
 * parses the file, while the one outside it asks the snapshot. The recording is a
 * read-modify-write, so its caller must hold the project write lock throughout.
 */
#include "vexa-project/src/project_symbols.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-design/src/unit_images.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/project_save.hpp"
#include "vexa-project/src/project_store.hpp"

namespace vexa::project {

namespace fs = std::filesystem;

namespace {

// Counts 3 "b", 5 "c", 3 "a" come out as "c", "a", "b": the name decides only between equal
// counts.
void sort_tally(std::vector<SymbolMissRecord>& records) {
  std::stable_sort(records.begin(), records.end(), [](const SymbolMissRecord& a, const SymbolMissRecord& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.name < b.name;
  });
}

// (trimmed name, trimmed kind) of every unit whose picture is a miss.
std::vector<std::pair<std::string, std::string>> missed_units(const model::Screen& screen) {
  const auto images = design::layout::resolve_unit_images(screen);
  std::vector<std::pair<std::string, std::string>> out;
  for (const model::Unit& u : screen.units) {
    const auto it = images.find(u.id);
    if (it == images.end() || !it->second.missed) continue;
    out.emplace_back(core::trim_unicode(u.name), core::trim_unicode(u.kind));
  }
  return out;
}

void tally(std::vector<SymbolMissRecord>& records, const std::pair<std::string, std::string>& miss,
           const std::string& screen_id, const std::string& now) {
  // A name that is blank after trimming gets no record.
  if (miss.first.empty()) return;
  // Records are matched by name alone, so a later miss of another kind raises the same count and
  // leaves the first kind in place.
  const auto it =
      std::find_if(records.begin(), records.end(), [&](const SymbolMissRecord& r) { return r.name == miss.first; });
  if (it != records.end()) {
    ++it->count;
    it->last_screen_id = screen_id;
    it->updated_at = now;
    return;
  }
  records.push_back(SymbolMissRecord{miss.first, miss.second, 1, screen_id, now});
}

}  // namespace

// The argument only selects the overload by type; the description is built on the first call and
// shared by reference afterwards.
const core::json::RecordOf<SymbolMissRecord>& json_record(std::type_identity<SymbolMissRecord>) {
  static const auto r = core::json::Record::of<SymbolMissRecord>(
      "SymbolMissRecord", {
                              core::json::required<&SymbolMissRecord::name>("name"),
                              core::json::required<&SymbolMissRecord::kind>("kind"),
                              core::json::required<&SymbolMissRecord::count>("count"),
                              core::json::required<&SymbolMissRecord::last_screen_id>("last_screen_id"),
                              core::json::required<&SymbolMissRecord::updated_at>("updated_at"),
                          });
  return r;
}

std::vector<SymbolMissRecord> disk::load_symbol_misses(const ProjectStore& store) {
  const fs::path path = store.file(kSymbolMissesFile);
  // A missing file returns here, before the read is counted.
  if (!is_file(path)) return {};
  count_file_read();
  auto bytes = core::read_file(path);
  if (!bytes) return {};
  auto records = core::json::read_bytes<std::vector<SymbolMissRecord>>(*bytes);
  if (!records) return {};
  // The file may hold the records in any order, so they are sorted on reading as well as before
  // writing.
  sort_tally(*records);
  return std::move(*records);
}

core::Result<std::uint64_t> record_symbol_misses(const ProjectStore& store, const model::Screen& screen) {
  const auto misses = missed_units(screen);
  if (misses.empty()) return 0;
  std::vector<SymbolMissRecord> records = load_symbol_misses(store);
  // Taken once, so every record touched by this recording carries the same time.
  const std::string now = core::format_local(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
  for (const auto& m : misses) tally(records, m, screen.id, now);
  sort_tally(records);
  const fs::path dir = store.project_dir();
  if (auto made = create_folder(dir, "创建符号统计目录失败："); !made) return core::fail(std::move(made.error()));
  const std::string text = core::json::to_file_text(records);
  // The result is checked only after the snapshot call, which therefore runs whether or not the
  // write succeeded.
  auto written = core::write_atomic(store.file(kSymbolMissesFile), text, true);
  (void)store.snapshot();
  if (!written) return core::fail(written.error());
  // Counts units, not names: three missed units sharing one name return 3 and raise a single
  // record by 3.
  return misses.size();
}

std::vector<SymbolMissRecord> load_symbol_misses(const ProjectStore& store) {
  return store.snapshot()->symbol_misses();
}

}  // namespace vexa::project
