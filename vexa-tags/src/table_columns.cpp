/*
 * Turns tags into the cell texts of the tag table and joins them into CSV. export_csv writes the
 * headings of kColumns and then what cell_text returns for each tag, so both lists must keep the
 * same order. The headings are also aliases known to header_map, so an import finds the exported
 * columns again.
 */
#include "vexa-tags/src/table_columns.hpp"

#include <string>

#include "vexa-core/src/number_format.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::tags::table_io {

// A new column needs an entry here and one at the same position in cell_text; std::array fills a
// forgotten entry with empty texts and still compiles.
const std::array<Column, kColumnCount> kColumns = {{
    {"name", "变量名"},
    {"desc", "描述"},
    {"group", "分组"},
    {"kind", "类别"},
    {"data_type", "数据类型"},
    {"access", "读写模式"},
    {"unit", "单位"},
    {"lo", "下限"},
    {"hi", "上限"},
    {"sp", "设定值"},
    {"scale", "缩放"},
    {"offset", "偏移"},
    {"decimals", "小数位"},
    {"device", "设备"},
    {"address", "地址"},
    {"poll_interval_ms", "采集周期ms"},
    {"expression", "公式"},
}};

namespace {

std::string number(double v) { return core::format_number(v, core::NumberForm::kPlain); }

// Tests presence, not value, so a stored 0 is written out.
std::string optional_number(const std::optional<double>& v) { return v ? number(*v) : std::string(); }

template <typename E>
std::string word(E value) {
  // The enumerator's value is the index, so json_words must list its words in enumerator order
  // from 0.
  return std::string(json_words(std::type_identity<E>{})[static_cast<std::size_t>(value)]);
}

template <typename Cells>
void append_csv_line(std::string& out, const Cells& cells) {
  bool first = true;
  for (const auto& cell : cells) {
    if (!first) out += ',';
    first = false;
    core::append_csv_field(out, cell);
  }
  out += '\n';
}

}  // namespace

std::array<std::string, kColumnCount> cell_text(const model::TagDef& tag) {
  return {
      tag.name,
      tag.desc,
      tag.group,
      word(tag.kind),
      word(tag.data_type),
      word(tag.access),
      tag.unit,
      optional_number(tag.lo),
      optional_number(tag.hi),
      optional_number(tag.sp),
      number(tag.scale),
      number(tag.offset),
      tag.decimals ? std::to_string(*tag.decimals) : std::string(),
      tag.device,
      tag.address,
      std::to_string(tag.poll_interval_ms),
      tag.expression,
  };
}

std::string export_csv(std::span<const model::TagDef> tags) {
  std::string out = "\xEF\xBB\xBF";
  std::array<std::string_view, kColumnCount> headers;
  for (std::size_t i = 0; i < kColumnCount; ++i) headers[i] = kColumns[i].header;
  append_csv_line(out, headers);
  for (const auto& tag : tags) append_csv_line(out, cell_text(tag));
  return out;
}

}  // namespace vexa::tags::table_io
