/*
 * Turns an uploaded workbook into grids of text for rows_to_tag_table. The declared unpacked size
 * is checked before the workbook is opened, then each sheet is streamed into a sparse map that
 * takes only cells with visible text and within the limits. The dense grid is built from that map
 * afterwards, so a far-off cell is refused before it can cost memory. The first failure ends the
 * import.
 */
#include "vexa-tags/src/table_xlsx.hpp"

#include <cmath>
#include <cstdint>
#include <map>
#include <string>

#include "vexa-core/src/number_format.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-tags/src/xlsx_zip.hpp"

namespace vexa::tags::table_io {
namespace {

constexpr std::string_view kExcel = "Excel";

using CellStore = std::map<std::pair<std::uint32_t, std::uint32_t>, std::string>;

std::string plain(double v) { return core::format_number(v, core::NumberForm::kPlain); }

// Whole mebibytes, rounded down: 100,000,000 bytes are shown as 95.
std::string size_message(std::uint64_t total) {
  return "文件解压后过大（约 " + std::to_string(total / (1024 * 1024)) + " MB，上限 64 MB）";
}

std::string too_large_message(const xlsx::Cell& c, std::uint64_t rows) {
  // Adding 1 in 64 bits keeps the largest 32-bit index from wrapping to 0.
  return "表格太大：第 " + std::to_string(std::uint64_t{c.row} + 1) + " 行第 " +
         std::to_string(std::uint64_t{c.col} + 1) + " 列有内容，最多支持 " + std::to_string(rows) + " 行、64 列";
}

SheetRows to_grid(std::string name, const CellStore& cells) {
  // Needs a non-empty map. Keys sort by row first, so the first and last keys bound the rows, but
  // the widest column takes a scan. Leading empty rows are dropped and the first row number is
  // recorded instead, while leading columns stay: cells at (2,1) and (4,3) give first row 3 and
  // three rows of four texts.
  std::uint32_t r0 = cells.begin()->first.first;
  std::uint32_t r1 = cells.rbegin()->first.first;
  std::uint32_t c1 = 0;
  for (const auto& [pos, text] : cells) c1 = std::max(c1, pos.second);
  SheetRows sheet{std::move(name), std::uint64_t{r0} + 1, {}};
  sheet.rows.assign(r1 - r0 + 1, std::vector<std::string>(c1 + 1));
  for (const auto& [pos, text] : cells) sheet.rows[pos.first - r0][pos.second] = text;
  return sheet;
}

// Reads one sheet into `out` (left untouched when the sheet has no content);
// on failure gives the error list.
std::optional<std::vector<RowError>> read_sheet(xlsx::Workbook& book, const std::string& name, std::uint64_t max_rows,
                                                std::vector<SheetRows>& out) {
  CellStore cells;
  std::optional<std::string> too_large;
  auto read = book.read_sheet(name, [&](const xlsx::Cell& cell) {
    std::string text = xlsx_cell_text(cell);
    // Blank cells count neither towards the limits nor towards the size of the grid.
    if (core::trim_unicode(text).empty()) return true;
    // Row indexes count from 0: the header and max_rows data rows end at index max_rows.
    if (cell.row > max_rows || cell.col > kMaxXlsxColumnIndex) {
      // Returning false ends the reading without an error, so the reason is carried out in
      // `too_large` and checked after the read.
      too_large = too_large_message(cell, max_rows);
      return false;
    }
    // If a position occurs twice, the later text wins.
    cells.insert_or_assign({cell.row, cell.col}, std::move(text));
    return true;
  });
  if (!read) {
    return row_error(name, (read.error().opening ? "读取工作表失败：" : "读取单元格失败：") + read.error().description);
  }
  if (too_large) return row_error(name, std::move(*too_large));
  if (!cells.empty()) out.push_back(to_grid(name, cells));
  return std::nullopt;
}

}  // namespace

std::string xlsx_cell_text(const xlsx::Cell& cell) {
  switch (cell.kind) {
    case xlsx::CellKind::kNumber: {
      const double v = cell.number;
      // Drops tiny rounding noise just beyond a whole number: 3.0000000001 becomes "3", but
      // 2.9999999999 truncates to 2, is too far off and goes to plain(). Below 9e15 the cast to a
      // 64-bit integer is exact. NaN and infinity fail the first test.
      if (std::abs(v) < 9e15 && std::abs(v - std::trunc(v)) < 1e-9) {
        return std::to_string(static_cast<std::int64_t>(std::trunc(v)));
      }
      return plain(v);
    }
    case xlsx::CellKind::kDate: return plain(cell.number);
    case xlsx::CellKind::kBool: return cell.boolean ? "true" : "false";
    case xlsx::CellKind::kText:
    case xlsx::CellKind::kError: return cell.text;
    case xlsx::CellKind::kEmpty: break;
  }
  return {};
}

ImportResult import_xlsx(std::string_view bytes, ImportMode mode, const ImportContext& context) {
  auto total = xlsx::declared_total(bytes);
  if (!total) return row_error(kExcel, "不是有效的 .xlsx 文件：" + total.error().message());
  if (*total > xlsx::kMaxUnpackedBytes) return row_error(kExcel, size_message(*total));
  auto book = xlsx::open_workbook(bytes);
  if (!book) return row_error(kExcel, "无法打开 .xlsx 文件：" + book.error().message());
  std::vector<SheetRows> sheets;
  const std::uint64_t max_rows = max_data_rows(context);
  for (const auto& name : (*book)->sheet_names()) {
    if (auto errors = read_sheet(**book, name, max_rows, sheets)) return std::move(*errors);
  }
  // The grids own their texts, so the workbook can be freed before the rows are converted, which
  // lowers peak memory.
  book->reset();
  return rows_to_tag_table(std::move(sheets), mode, context);
}

}  // namespace vexa::tags::table_io
