#include "vexa-tags/src/table_csv.hpp"

#include "vexa-core/src/text.hpp"

namespace vexa::tags::table_io {
namespace {

class Splitter {
 public:
  void feed(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (quoted_) {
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
        case ',':
          end_field();
          break;
        case '\r':
          if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
          [[fallthrough]];
        case '\n':
          end_field();
          rows_.push_back(std::move(row_));
          row_.clear();
          break;
        case '"':
          if (field_.empty()) {
            quoted_ = true;
          } else {
            field_ += c;
          }
          break;
        default:
          field_ += c;
      }
    }
  }

  std::vector<std::vector<std::string>> finish() {
    if (!field_.empty() || !row_.empty()) {
      end_field();
      rows_.push_back(std::move(row_));
    }
    return std::move(rows_);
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
};

}  // namespace

std::vector<std::vector<std::string>> split_csv(std::string_view text) {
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
  SheetRows sheet{"CSV", 1, split_csv(bytes)};
  if (sheet.rows.size() > kMaxDataRows + 1) return row_error("CSV", "行数超过上限 20000");
  std::vector<SheetRows> sheets;
  sheets.push_back(std::move(sheet));
  return rows_to_tag_table(std::move(sheets), mode, context);
}

}  // namespace vexa::tags::table_io
