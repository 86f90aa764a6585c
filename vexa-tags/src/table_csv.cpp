/*
 * Splits a CSV text into rows character by character and passes them on as one sheet. import_csv
 * checks the encoding, strips byte order marks and splits, then refuses an unclosed quotation
 * before it counts rows, because such a quotation swallows the rows after it.
 */
#include "vexa-tags/src/table_csv.hpp"

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"

namespace vexa::tags::table_io {
namespace {

class Splitter {
 public:
  // Looks one character ahead for CRLF and doubled quotation marks, but not past the end of
  // `text`, so the whole text must come in one call.
  void feed(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (quoted_) {
        // A CRLF inside quotes counts as one line, at its line feed; a lone carriage return counts
        // by itself.
        if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++line_;
        if (c != '"') {
          field_ += c;
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
          field_ += '"';
          ++i;
        } else {
          quoted_ = false;
        }
        continue;
      }
      switch (c) {
        case ',': end_field(); break;
        case '\r':
          if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
          [[fallthrough]];
        case '\n':
          end_field();
          rows_.push_back(std::move(row_));
          row_.clear();
          ++line_;
          break;
        case '"':
          // Past the start of a field a quotation mark is plain text, so 5" stays 5".
          if (field_.empty()) {
            quoted_ = true;
            opened_ = UnclosedQuote{rows_.size() + 1, line_};
          } else {
            field_ += c;
          }
          break;
        default: field_ += c;
      }
    }
  }

  CsvSplit finish() {
    CsvSplit out;
    if (quoted_) out.unclosed = opened_;
    // Adds a last row that has no line end. After "a," the field is empty but row_ is not, so the
    // row still gets its second field.
    if (!field_.empty() || !row_.empty() || quoted_) {
      end_field();
      rows_.push_back(std::move(row_));
    }
    out.rows = std::move(rows_);
    return out;
  }

 private:
  void end_field() {
    row_.push_back(std::move(field_));
    field_.clear();
  }

  std::string field_;
  std::vector<std::string> row_;
  std::vector<std::vector<std::string>> rows_;
  bool quoted_ = false;
  std::uint64_t line_ = 1;  // of the character being read
  UnclosedQuote opened_;    // of the quotation last opened
};

}  // namespace

CsvSplit split_csv(std::string_view text) {
  Splitter s;
  s.feed(text);
  return s.finish();
}

ImportResult import_csv(std::string_view bytes, ImportMode mode, const ImportContext& context) {
  if (!core::is_valid_utf8(bytes)) {
    return std::vector<RowError>{{"CSV", 1, "encoding", "CSV 文件必须是 UTF-8 编码"}};
  }
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
  CsvSplit split = split_csv(bytes);
  if (split.unclosed) {
    const UnclosedQuote& q = *split.unclosed;
    const std::string where =
        q.line == q.row ? fmt::format("第 {} 行", q.row) : fmt::format("第 {} 行（文本第 {} 行）", q.row, q.line);
    return std::vector<RowError>{
        {"CSV", q.row, "file",
         fmt::format("{}的双引号没有闭合：从这里到文件末尾会被读成同一个字段，请补上闭合的双引号后再导入", where)}};
  }
  SheetRows sheet{"CSV", 1, std::move(split.rows)};
  const std::uint64_t limit = max_data_rows(context);
  // The extra 1 is the header; blank rows count here although read_sheet skips them.
  if (sheet.rows.size() > limit + 1) return row_error("CSV", fmt::format("行数超过上限 {}", limit));
  std::vector<SheetRows> sheets;
  sheets.push_back(std::move(sheet));
  return rows_to_tag_table(std::move(sheets), mode, context);
}

}  // namespace vexa::tags::table_io
