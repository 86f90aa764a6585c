/*
 * Builds a one-sheet workbook from a list of tags and returns its bytes. The library writes the
 * workbook to a file in a temporary folder, and the file is read back once it has been closed.
 * Library functions are reached through a table of pointers, so export_xlsx has to see
 * xlsx_calls() succeed before anything uses lxw(). Column widths come last, because they are
 * estimated from the same cell texts that were just written.
 */
#include "vexa-tags/src/table_xlsx.hpp"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <xlsxwriter.h>

#include "vexa-core/src/shared_library.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-tags/src/table_columns.hpp"

namespace vexa::tags::table_io {
namespace {

// Estimated pixels per character. Three ASCII characters and one wide one take 3 * 7 + 14 = 35,
// and the padding, added once per column, makes 42.
constexpr std::uint32_t kAsciiPixels = 7;
constexpr std::uint32_t kWidePixels = 14;
constexpr std::uint32_t kOtherPixels = 8;
constexpr std::uint32_t kPaddingPixels = 7;

// Ranges counted as double width: mainly Hangul, CJK ideographs and fullwidth forms. The sheet
// name "点表" would measure 2 * 14 = 28.
bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

std::uint32_t line_pixels(std::string_view line) {
  std::uint32_t px = 0;
  for (std::size_t i = 0; i < line.size();) {
    char32_t c = 0;
    const std::size_t n = core::decode_utf8(line, i, c);
    // When nothing decodes, the loop steps over a single byte, so it still advances and ends on
    // malformed text.
    i += n == 0 ? 1 : n;
    px += c < 0x80 ? kAsciiPixels : (is_wide(c) ? kWidePixels : kOtherPixels);
  }
  return px;
}

// libxlsxwriter, opened on the first export instead of linked (see
// vexa-core/src/shared_library.hpp).
// clang-format off
#define VEXA_XLSX_CALLS(X) \
  X(workbook_new_opt) \
  X(workbook_close) \
  X(workbook_validate_sheet_name) \
  X(workbook_add_worksheet) \
  X(workbook_add_format) \
  X(worksheet_write_string) \
  X(worksheet_set_column_pixels) \
  X(worksheet_freeze_panes) \
  X(format_set_bold) \
  X(lxw_strerror)
// clang-format on
struct XlsxCalls {
  VEXA_XLSX_CALLS(VEXA_LIBRARY_SLOT)
};

core::Result<const XlsxCalls*> xlsx_calls() {
  // The static is set up once, even with several threads calling, and keeps whichever result it
  // got. A failed load is therefore reported again on later calls, not retried.
  static const core::Result<XlsxCalls> calls = core::open_table<XlsxCalls>(
      VEXA_XLSXWRITER_SONAME, "Excel 库加载失败",
      [](core::SharedLibrary& lib, XlsxCalls& table) { lib VEXA_XLSX_CALLS(VEXA_LIBRARY_BIND); });
  if (!calls) return std::unexpected(calls.error());
  return &*calls;
}
#undef VEXA_XLSX_CALLS

// Once export_xlsx has opened the library.
const XlsxCalls& lxw() { return **xlsx_calls(); }

// A private folder for the writer's files, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string. On failure path_ stays empty, which export_xlsx checks.
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-xlsx-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Closes the workbook on early returns, where the result of closing no longer matters. The success
// path closes it by hand to see the error.
struct WorkbookCloser {
  void operator()(lxw_workbook* wb) const { lxw().workbook_close(wb); }
};

std::string error_text(lxw_error e) { return lxw().lxw_strerror(e); }

core::Error failure(std::string text) { return core::Error(std::move(text), core::ErrorKind::kInternal); }

// Expects `cells` to hold one row per tag, in the order of `tags`.
void set_widths(lxw_worksheet* ws, std::span<const model::TagDef> tags,
                const std::vector<std::array<std::string, kColumnCount>>& cells) {
  for (std::size_t c = 0; c < kColumnCount; ++c) {
    // Views into the header and `cells`, so no text is copied for measuring. The header takes
    // part, which keeps a column of short values wide enough for its title.
    std::vector<std::string_view> texts{kColumns[c].header};
    for (std::size_t i = 0; i < tags.size(); ++i) texts.push_back(cells[i][c]);
    const std::uint32_t px = column_width_pixels(texts);
    // A width of 0 means there was nothing to measure, and the column keeps its default width.
    if (px > 0)
      lxw().worksheet_set_column_pixels(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), px, nullptr);
  }
}

core::Result<void> write_sheet(lxw_workbook* wb, std::span<const model::TagDef> tags) {
  constexpr const char* kSheetName = "点表";
  if (lxw_error e = lxw().workbook_validate_sheet_name(wb, kSheetName); e != LXW_NO_ERROR) {
    return std::unexpected(failure("设置工作表名称失败：" + error_text(e)));
  }
  lxw_worksheet* ws = lxw().workbook_add_worksheet(wb, kSheetName);
  if (ws == nullptr)
    return std::unexpected(failure("设置工作表名称失败：" + error_text(LXW_ERROR_MEMORY_MALLOC_FAILED)));
  // The split lies above row 1 and left of column 0, so just the header row stays in view.
  lxw().worksheet_freeze_panes(ws, 1, 0);
  lxw_format* bold = lxw().workbook_add_format(wb);
  lxw().format_set_bold(bold);
  for (std::size_t c = 0; c < kColumnCount; ++c) {
    const std::string header(kColumns[c].header);
    if (lxw_error e = lxw().worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), header.c_str(), bold)) {
      return std::unexpected(failure("写入表头失败：" + error_text(e)));
    }
  }
  // The texts are kept after writing because set_widths measures them again.
  std::vector<std::array<std::string, kColumnCount>> cells;
  cells.reserve(tags.size());
  for (std::size_t i = 0; i < tags.size(); ++i) {
    cells.push_back(cell_text(tags[i]));
    for (std::size_t c = 0; c < kColumnCount; ++c) {
      // Empty texts write no cell at all.
      if (cells.back()[c].empty()) continue;
      const lxw_error e = lxw().worksheet_write_string(ws, static_cast<lxw_row_t>(i + 1), static_cast<lxw_col_t>(c),
                                                       cells.back()[c].c_str(), nullptr);
      if (e != LXW_NO_ERROR) {
        // Sheet rows count from 0 and the header takes row 0, while the message counts from 1 as
        // Excel does: tag 0 goes to row index 1 and is reported as row 2.
        return std::unexpected(failure("写入第 " + std::to_string(i + 2) + " 行失败：" + error_text(e)));
      }
    }
  }
  set_widths(ws, tags, cells);
  return {};
}

}  // namespace

std::uint32_t column_width_pixels(std::span<const std::string_view> texts) {
  std::uint32_t widest = 0;
  for (std::string_view text : texts) {
    // With `<=`, a start equal to the size still gives one last empty line, then end + 1 passes
    // the size and ends the loop. "A\r\nBC" splits into "A", "" and "BC", the widest being 14
    // pixels, so the result is 21.
    for (std::size_t start = 0; start <= text.size();) {
      const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
      widest = std::max(widest, line_pixels(text.substr(start, end - start)));
      start = end + 1;
    }
  }
  // Tested before padding is added, or an empty column would come out as 7 instead of 0.
  if (widest == 0) return 0;
  return std::min(widest + kPaddingPixels, kMaxColumnPixels);
}

core::Result<std::string> export_xlsx(std::span<const model::TagDef> tags) {
  // lxw() dereferences the result unchecked, so a failed load has to return here.
  if (auto calls = xlsx_calls(); !calls)
    return std::unexpected(failure("生成 Excel 文件失败：" + calls.error().message()));
  // Declared before `wb` so that it is destroyed after it: the workbook is closed before its
  // folder goes.
  TempDir dir;
  if (dir.path().empty()) return std::unexpected(failure("生成 Excel 文件失败：无法创建临时目录"));
  const std::string file = (dir.path() / "tags.xlsx").string();
  std::string tmp = dir.path().string();
  lxw_workbook_options options{};
  // Sends the library's own scratch files to the same folder, so they are removed with it.
  options.tmpdir = tmp.data();
  std::unique_ptr<lxw_workbook, WorkbookCloser> wb(lxw().workbook_new_opt(file.c_str(), &options));
  if (!wb) return std::unexpected(failure("生成 Excel 文件失败：" + error_text(LXW_ERROR_MEMORY_MALLOC_FAILED)));
  if (auto ok = write_sheet(wb.get(), tags); !ok) return std::unexpected(ok.error());
  // workbook_close frees the workbook even when it reports an error, so ownership is released
  // first. Otherwise the deleter would close it a second time.
  if (lxw_error e = lxw().workbook_close(wb.release()); e != LXW_NO_ERROR) {
    return std::unexpected(failure("生成 Excel 文件失败：" + error_text(e)));
  }
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened has failbit set and eofbit clear, which this condition picks
  // up.
  if (!in.good() && !in.eof()) return std::unexpected(failure("生成 Excel 文件失败：无法读回文件"));
  return bytes;
}

}  // namespace vexa::tags::table_io
