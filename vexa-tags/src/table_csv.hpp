#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-tags/src/table_import.hpp"

// The CSV tag table reader. Pure functions; any thread.
namespace vexa::tags::table_io {

// Where a quotation that never closes was opened: the row's number (1 for
// the header) and the line of the text (1-based; greater than the row when
// quoted fields before it span lines).
struct UnclosedQuote {
  std::uint64_t row = 0;
  std::uint64_t line = 0;
  friend bool operator==(const UnclosedQuote&, const UnclosedQuote&) = default;
};

struct CsvSplit {
  std::vector<std::vector<std::string>> rows;
  // Set when the text ends inside quotation marks; the rows then hold the
  // rest of the text as the last field.
  std::optional<UnclosedQuote> unclosed;
};

// The rows of a CSV text (already known to be UTF-8, byte order marks
// removed): comma-separated fields, double-quote quoting, LF, CRLF or CR line
// ends; never fails.
CsvSplit split_csv(std::string_view text);

// Imports an uploaded CSV file: refuses bytes that are not UTF-8, a quotation
// that never closes (the rest of the file would become one field) and more
// rows besides the header than max_data_rows(), then hands the one sheet
// "CSV" to rows_to_tag_table.
ImportResult import_csv(std::string_view bytes, ImportMode mode, const ImportContext& context);

}  // namespace vexa::tags::table_io
