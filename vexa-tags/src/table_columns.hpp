#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-model/src/tag_def.hpp"

// The tag table: the tag list as 17 columns of cell texts under Chinese
// headers, and its CSV form. Pure functions; any thread.
namespace vexa::tags::table_io {

inline constexpr std::size_t kColumnCount = 17;

struct Column {
  std::string_view key;     // the TagDef field the column shows
  std::string_view header;  // the header the export writes
};

// The columns in table order.
extern const std::array<Column, kColumnCount> kColumns;

// The 17 cell texts of `tag` in column order: texts as stored, vocabulary
// words as in tags.json, numbers in plain decimal without exponent, absent
// optionals as empty texts.
std::array<std::string, kColumnCount> cell_text(const model::TagDef& tag);

// The CSV form of `tags` in list order: UTF-8 byte order mark, header line,
// one line per tag, every line ended by a single line feed; a cell holding a
// comma, quotation mark, line feed or carriage return is quoted with inner
// quotation marks doubled.
std::string export_csv(std::span<const model::TagDef> tags);

}  // namespace vexa::tags::table_io
