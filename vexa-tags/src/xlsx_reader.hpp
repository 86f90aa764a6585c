#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/error.hpp"

// A streaming reader of xlsx workbooks (Office Open XML spreadsheets). Not
// thread-safe; one thread at a time per workbook.
namespace vexa::tags::xlsx {

inline constexpr std::uint64_t kMaxUnpackedBytes = 64ull * 1024 * 1024;
// As many as the cells a tag table may fill (20,001 rows of 64 columns).
inline constexpr std::size_t kMaxSharedStrings = 20001u * 64u;

enum class CellKind : std::uint8_t { kNumber, kText, kBool, kDate, kError, kEmpty };

// One cell: zero-based position and value. `number` holds numbers and the
// serial day numbers of dates; `text` the texts (shared, inline, formula
// results, ISO dates) and error literals; `boolean` booleans.
struct Cell {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  CellKind kind = CellKind::kEmpty;
  double number = 0;
  bool boolean = false;
  std::string text;
};

struct SheetError {
  bool opening = false;  // the sheet could not be opened (else a cell failed)
  std::string description;
};

class Workbook {
 public:
  virtual ~Workbook() = default;
  // Sheet names in workbook order.
  virtual const std::vector<std::string>& sheet_names() const = 0;
  // Streams the cells of sheet `name` in document order to `sink`; a false
  // return stops reading without error.
  virtual std::expected<void, SheetError> read_sheet(std::string_view name,
                                                     const std::function<bool(const Cell&)>& sink) = 0;
};

// Opens a workbook over its own copy of `bytes`. XML with a document type
// declaration is refused; all parts together may unpack to at most
// kMaxUnpackedBytes.
core::Result<std::unique_ptr<Workbook>> open_workbook(std::string_view bytes);

}  // namespace vexa::tags::xlsx
