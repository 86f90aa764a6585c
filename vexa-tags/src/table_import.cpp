/*
 * Merges sheets of cell texts into the tag table, all or nothing. read_sheet sends each data row
 * that is not blank through parse_row, and KeepRow gathers the tags and errors in one Kept shared
 * by all sheets. Row errors end the import before the merge; after it, removed tags and formulas
 * are checked against the resulting table and their errors are reported together.
 */
#include "vexa-tags/src/table_import.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include "vexa-core/src/text.hpp"
#include "vexa-tags/src/batch_refs.hpp"
#include "vexa-tags/src/calc_check.hpp"

namespace vexa::tags::table_io {
namespace {

using batch::TagReference;
using TagIndex = std::map<std::string, model::TagDef, std::less<>>;

// The place where a name was first read, for the message about a later duplicate, which may be on
// another sheet.
struct Taken {
  std::string sheet;
  std::uint64_t row = 0;
};

struct Kept {
  std::vector<model::TagDef> tags;
  std::vector<RowError> errors;
  std::unordered_map<std::string, Taken> taken;
};

bool blank_row(std::span<const std::string> row) {
  return std::ranges::all_of(row, [](const std::string& c) { return core::trim_unicode(c).empty(); });
}

// Keeps what one row of a sheet read to: its errors, or its tag unless an
// earlier row took the name.
struct KeepRow {
  Kept& kept;
  const std::string& sheet;
  std::uint64_t number = 0;

  void operator()(std::vector<RowError>&& errors) const { std::ranges::move(errors, std::back_inserter(kept.errors)); }
  void operator()(model::TagDef&& tag) const {
    const auto [it, fresh] = kept.taken.try_emplace(tag.name, Taken{sheet, number});
    if (!fresh) {
      kept.errors.push_back(
          {sheet, number, "变量名",
           "变量名 '" + tag.name + "' 与 " + it->second.sheet + " 第 " + std::to_string(it->second.row) + " 行重复"});
      return;
    }
    kept.tags.push_back(std::move(tag));
  }
};

void read_sheet(SheetRows& sheet, ImportMode mode, const TagIndex& current, Kept& kept) {
  if (sheet.rows.empty()) return;
  const HeaderMap map = header_map(sheet.rows.front());
  if (!map.contains("name")) {
    kept.errors.push_back({sheet.name, sheet.first_row, "变量名", "表头缺少必填列「变量名」(或 name)"});
    return;
  }
  for (std::size_t i = 1; i < sheet.rows.size(); ++i) {
    const auto& row = sheet.rows[i];
    if (blank_row(row)) continue;
    // Counted from the index, so skipped blank rows still use up their number: with first_row 1,
    // rows[4] is row 5.
    const std::uint64_t number = sheet.first_row + i;
    // Stays null for a new name and in replace mode; parse_row then gives missing columns their
    // defaults.
    const model::TagDef* cur = nullptr;
    if (mode == ImportMode::kUpdate) {
      const auto it = current.find(cell_value(row, map, "name"));
      if (it != current.end()) cur = &it->second;
    }
    std::visit(KeepRow{kept, sheet.name, number}, parse_row(sheet.name, number, row, map, cur));
  }
}

// A removed tag still used outside calculated-tag formulas may not go; the
// formulas are judged on the new table instead.
void check_removed(const TagIndex& current, const TagIndex& merged, const ImportContext& c,
                   std::vector<RowError>& errors, std::uint64_t& removed) {
  // Built when the first removed tag turns up, so an import that removes nothing does not pay for
  // it.
  std::optional<batch::ReferenceIndex> index;
  for (const auto& [name, tag] : current) {
    if (merged.contains(name)) continue;
    ++removed;
    if (!index) index = batch::tag_references(c.tags, c.screens, c.alarm_rules, c.history_groups, c.equipment);
    const TagReference* first = nullptr;
    std::size_t count = 0;
    for (const auto& ref : batch::references_of(*index, name)) {
      if (ref.kind == batch::TagReferenceKind::kCalcTag) continue;
      if (first == nullptr) first = &ref;
      ++count;
    }
    if (first == nullptr) continue;
    errors.push_back({"整表替换", 0, name,
                      "替换会删除变量 '" + name + "'，但它正被 " + std::to_string(count) + " 处引用（如 " +
                          first->target_name + "·" + first->location + "）"});
  }
}

}  // namespace

ImportResult rows_to_tag_table(std::vector<SheetRows> sheets, ImportMode mode, const ImportContext& context) {
  TagIndex current;
  for (const auto& tag : context.tags) current.insert_or_assign(tag.name, tag);
  Kept kept;
  for (auto& sheet : sheets) read_sheet(sheet, mode, current, kept);
  // A file without data rows is an error, so an empty table cannot wipe out the current one in
  // replace mode.
  if (kept.tags.empty() && kept.errors.empty()) {
    kept.errors.push_back({"-", 1, "-", "文件中没有读取到任何点位数据行"});
  }
  // Stops before the merge, since a table of just the good rows would raise misleading errors,
  // such as a formula reading a tag whose row failed.
  if (!kept.errors.empty()) return std::move(kept.errors);

  ImportOutcome outcome;
  outcome.mode = mode;
  // With current tags A and B and a file holding B and C, update gives A, B, C, while replace
  // gives B, C and counts A as removed. Both count B as updated and C as added.
  TagIndex merged = mode == ImportMode::kUpdate ? current : TagIndex{};
  for (auto& tag : kept.tags) {
    ++(current.contains(tag.name) ? outcome.updated : outcome.added);
    // Copied before the tag is moved, so the key does not depend on a moved-from name.
    std::string name = tag.name;
    merged.insert_or_assign(std::move(name), std::move(tag));
  }
  std::vector<RowError> errors;
  if (mode == ImportMode::kReplace) check_removed(current, merged, context, errors, outcome.removed);
  outcome.tags.reserve(merged.size());
  for (auto& [name, tag] : merged) outcome.tags.push_back(std::move(tag));
  std::vector<model::TagDef> readable;
  // Formulas may read system tags, but the result must not contain them, so they are joined to a
  // copy.
  if (!context.system_tags.empty()) {
    readable = outcome.tags;
    readable.insert(readable.end(), context.system_tags.begin(), context.system_tags.end());
  }
  for (auto& message : expr::validate_calc_tags(context.system_tags.empty() ? outcome.tags : readable)) {
    errors.push_back({"公式校验", 0, "公式", std::move(message)});
  }
  if (!errors.empty()) return errors;
  outcome.total = outcome.tags.size();
  return outcome;
}

}  // namespace vexa::tags::table_io
