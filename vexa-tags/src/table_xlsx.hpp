#pragma once

#include <span>
#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-tags/src/table_import.hpp"
#include "vexa-tags/src/xlsx_reader.hpp"

// The tag table as an xlsx workbook. Any thread.
namespace vexa::tags::table_io {

inline constexpr std::uint32_t kMaxXlsxColumnIndex = 63;
inline constexpr std::uint32_t kMaxColumnPixels = 1790;

// The width in pixels that fits the longest line of `texts` in the default
// font, at most kMaxColumnPixels; 0 when every text is empty.
std::uint32_t column_width_pixels(std::span<const std::string_view> texts);

// The workbook of `tags`: one sheet "点表", a bold header row frozen in view,
// every cell a text cell, widths fitted. The writer works in a private
// temporary folder, removed before returning. Errors carry the writer's text.
core::Result<std::string> export_xlsx(std::span<const model::TagDef> tags);

// The text of one cell value as the import core receives it.
std::string xlsx_cell_text(const xlsx::Cell& cell);

// Imports an uploaded workbook: refuses a declared unpacked size above
// 64 MiB, reads every sheet with content into a dense grid (content at most
// up to row max_data_rows() + 1 and column 64) and hands the sheets to
// rows_to_tag_table.
ImportResult import_xlsx(std::string_view bytes, ImportMode mode, const ImportContext& context);

}  // namespace vexa::tags::table_io
