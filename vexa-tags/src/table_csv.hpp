#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vexa-tags/src/table_import.hpp"

// The CSV tag table reader. Pure functions; any thread.
namespace vexa::tags::table_io {

inline constexpr std::size_t kMaxDataRows = 20000;

// The rows of a CSV text (already known to be UTF-8, byte order marks
// removed): comma-separated fields, double-quote quoting, LF, CRLF or CR line
// ends; never fails.
std::vector<std::vector<std::string>> split_csv(std::string_view text);

// Imports an uploaded CSV file: refuses bytes that are not UTF-8 and more than
// 20000 rows besides the header, then hands the one sheet "CSV" to
// rows_to_tag_table.
ImportResult import_csv(std::string_view bytes, ImportMode mode, const ImportContext& context);

}  // namespace vexa::tags::table_io
