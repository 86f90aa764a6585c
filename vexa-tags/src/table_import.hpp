#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-model/src/history_group.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-model/src/oee_config.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/screen_set.hpp"
#include "vexa-model/src/tag_def.hpp"

// The tag table import core: sheets of cell texts become a validated new tag
// table merged into the current one, or the list of everything wrong with
// them. Pure functions; any thread.
namespace vexa::tags::table_io {

// One sheet handed in by a reader. Row number of rows[i] is first_row + i;
// rows[0] is the header row. Rows may differ in length; texts are untrimmed.
struct SheetRows {
  std::string name;
  std::uint64_t first_row = 1;
  std::vector<std::vector<std::string>> rows;
};

enum class ImportMode : std::uint8_t { kUpdate, kReplace };

// "update" or "replace".
std::string_view import_mode_word(ImportMode mode);

struct RowError {
  std::string sheet;
  std::uint64_t row = 0;
  std::string field;
  std::string message;
  friend bool operator==(const RowError&, const RowError&) = default;
};

// Keys "sheet", "row", "field", "message", all always written.
const core::json::RecordOf<RowError>& json_record(std::type_identity<RowError>);

struct ImportOutcome {
  std::vector<model::TagDef> tags;  // ascending byte order of names
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t removed = 0;
  std::uint64_t total = 0;
  ImportMode mode = ImportMode::kUpdate;
};

using ImportResult = std::variant<ImportOutcome, std::vector<RowError>>;

// The current project records an import merges into and checks against,
// borrowed for the call. Screens, alarm rules, history groups and OEE
// equipment serve only the reference check of replace mode. Formulas of the
// new table may read `system_tags` (the runtime's System_* tags), which
// never become part of it.
struct ImportContext {
  std::span<const model::TagDef> tags;
  model::ScreenSet screens;
  std::span<const model::AlarmRule> alarm_rules;
  std::span<const model::HistoryGroup> history_groups;
  std::span<const model::EquipmentOeeConfig> equipment;
  std::span<const model::TagDef> system_tags = {};
};

// Canonical column key -> 0-based index of the header cell naming it.
using HeaderMap = std::map<std::string_view, std::size_t, std::less<>>;

// The header map of a header row: cells trimmed, ASCII-folded, matched
// against the accepted aliases; the leftmost cell of a key wins.
HeaderMap header_map(std::span<const std::string> header);

// The cell of `row` for `key`, trimmed; empty when the key is unmapped or the
// row is short.
std::string_view cell_value(std::span<const std::string> row, const HeaderMap& map, std::string_view key);

// An optional number cell (already trimmed): nullopt value for an empty
// cell, the finite double it spells, or unexpected for any other text.
std::expected<std::optional<double>, std::monostate> parse_number_cell(std::string_view text);

// One data row read into a tag. `current` is the current tag of the same
// name in update mode (nullptr otherwise): fields of unmapped columns and
// channel_id, collect_mode and initial_value come from it.
std::variant<model::TagDef, std::vector<RowError>> parse_row(std::string_view sheet, std::uint64_t row_number,
                                                             std::span<const std::string> row, const HeaderMap& map,
                                                             const model::TagDef* current);

// The error list of a failure of the file as a whole.
std::vector<RowError> row_error(std::string_view sheet, std::string message);

// The fewest data rows (besides the header) that every tag table file may hold.
inline constexpr std::uint64_t kMaxDataRows = 20000;

// The most data rows a file may hold: kMaxDataRows, or the number of tags of
// the current table when that is more, so that a table that grew past the
// limit through the other ways of making tags still comes back in from its
// own export.
std::uint64_t max_data_rows(const ImportContext& context);

// The whole import: every row good gives the new table and its counts,
// otherwise every problem found.
ImportResult rows_to_tag_table(std::vector<SheetRows> sheets, ImportMode mode, const ImportContext& context);

}  // namespace vexa::tags::table_io
