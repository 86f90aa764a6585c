/*
 * Reads one table row into a tag definition, using lists of the headings and words that are
 * understood. header_map runs once per sheet and settles which column feeds which field; parse_row
 * then reads each row through a RowReader, which trims cells and collects errors. A bad cell is
 * noted and replaced by a fallback, so the rest of the row is still checked, and a tag comes back
 * only when no error was collected.
 */
#include "vexa-tags/src/table_import.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "vexa-core/src/text.hpp"
#include "vexa-tags/src/table_io.hpp"

namespace vexa::tags::table_io {
namespace {

// The cell text in single quotes followed by `rest`. Appended piece by piece:
// `"'" + std::string(text) + ...` draws a false -Wrestrict from g++ 12 at -O3.
std::string quoted(std::string_view text, std::string_view rest) {
  std::string out = "'";
  out.append(text).append("'").append(rest);
  return out;
}

// `key` is the name by which the code asks for a column, `text` one heading accepted for it. Many
// texts may share a key, but a text should appear once, since header_map stops at the first match.
struct Alias {
  std::string_view key;
  std::string_view text;
};

// Every alias in its folded form (trimmed, ASCII lower-case).
constexpr Alias kAliases[] = {
    {"name", "name"},
    {"name", "tag"},
    {"name", "vname"},
    {"name", "点名"},
    {"name", "变量名"},
    {"desc", "desc"},
    {"desc", "vdesc"},
    {"desc", "description"},
    {"desc", "描述"},
    {"desc", "说明"},
    {"group", "group"},
    {"group", "组"},
    {"group", "分组"},
    {"kind", "kind"},
    {"kind", "类别"},
    {"kind", "种类"},
    {"data_type", "data_type"},
    {"data_type", "datatype"},
    {"data_type", "vdatatype"},
    {"data_type", "类型"},
    {"data_type", "数据类型"},
    {"access", "access"},
    {"access", "读写"},
    {"access", "读写模式"},
    {"unit", "unit"},
    {"unit", "单位"},
    {"lo", "lo"},
    {"lo", "min"},
    {"lo", "下限"},
    {"lo", "量程下限"},
    {"hi", "hi"},
    {"hi", "max"},
    {"hi", "上限"},
    {"hi", "量程上限"},
    {"sp", "sp"},
    {"sp", "setpoint"},
    {"sp", "设定值"},
    {"scale", "scale"},
    {"scale", "zoom"},
    {"scale", "缩放"},
    {"offset", "offset"},
    {"offset", "偏移"},
    {"decimals", "decimals"},
    {"decimals", "小数位"},
    {"device", "device"},
    {"device", "设备"},
    {"device", "通道"},
    {"address", "address"},
    {"address", "vaddress"},
    {"address", "地址"},
    {"poll_interval_ms", "poll_interval_ms"},
    {"poll_interval_ms", "interval"},
    {"poll_interval_ms", "采集周期"},
    {"poll_interval_ms", "采集周期ms"},
    {"expression", "expression"},
    {"expression", "formula"},
    {"expression", "公式"},
    {"expression", "表达式"},
};

// One accepted spelling of an enumerator. It is compared with a lower-cased cell, so an entry with
// an ASCII capital would not match.
template <typename E>
struct Word {
  std::string_view text;
  E value;
};

// In this and the next two lists the empty text comes first: it gives the value of an empty cell,
// and vocabulary() falls back on entry 0 after an unknown word. No word stands for kSystem, so a
// cell cannot ask for that kind.
constexpr Word<model::TagKind> kKindWords[] = {
    {"", model::TagKind::kIo},
    {"io", model::TagKind::kIo},
    {"外部", model::TagKind::kIo},
    {"采集", model::TagKind::kIo},
    {"internal", model::TagKind::kInternal},
    {"内部", model::TagKind::kInternal},
    {"calc", model::TagKind::kCalc},
    {"计算", model::TagKind::kCalc},
    {"计算点", model::TagKind::kCalc},
    {"表达式", model::TagKind::kCalc},
};
constexpr Word<model::TagDataType> kDataTypeWords[] = {
    {"", model::TagDataType::kFloat},        {"float", model::TagDataType::kFloat},
    {"real", model::TagDataType::kFloat},    {"double", model::TagDataType::kFloat},
    {"浮点", model::TagDataType::kFloat},    {"int", model::TagDataType::kInt},
    {"int16", model::TagDataType::kInt},     {"int32", model::TagDataType::kInt},
    {"uint16", model::TagDataType::kInt},    {"uint32", model::TagDataType::kInt},
    {"整数", model::TagDataType::kInt},      {"bool", model::TagDataType::kBool},
    {"boolean", model::TagDataType::kBool},  {"布尔", model::TagDataType::kBool},
    {"string", model::TagDataType::kString}, {"text", model::TagDataType::kString},
    {"字符串", model::TagDataType::kString},
};
constexpr Word<model::TagAccess> kAccessWords[] = {
    {"", model::TagAccess::kReadOnly},
    {"read_only", model::TagAccess::kReadOnly},
    {"ro", model::TagAccess::kReadOnly},
    {"只读", model::TagAccess::kReadOnly},
    {"read_write", model::TagAccess::kReadWrite},
    {"rw", model::TagAccess::kReadWrite},
    {"读写", model::TagAccess::kReadWrite},
};

// N is deduced from the list, so adding a word needs no count to be changed.
template <typename E, std::size_t N>
std::optional<E> look_up(const Word<E> (&words)[N], std::string_view folded) {
  for (const auto& w : words) {
    if (w.text == folded) return w.value;
  }
  return std::nullopt;
}

// False for an empty text, which makes the exponent of "1e" and a lone "+" fail in the callers.
bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The decimal float grammar: sign, digits with an optional point (at least
// one digit on either side), optional exponent with digits.
bool is_decimal_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." fails.
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // The exponent digits must reach the end of the text: 1E-3 passes, 1e5x fails.
    if (!all_digits(s.substr(i))) return false;
    return true;
  }
  return i == s.size();
}

// Accepts one leading plus sign and otherwise digits alone, so "-1" and "2.0" give nullopt. So
// does a value beyond 64 bits, such as 18446744073709551616, which from_chars reports as out of
// range.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Gives access to the cells of one row and gathers its errors. It borrows the sheet name, the row
// and the map, so it must not outlive them.
class RowReader {
 public:
  RowReader(std::string_view sheet, std::uint64_t row_number, std::span<const std::string> row, const HeaderMap& map)
      : sheet_(sheet), row_number_(row_number), row_(row), map_(map) {}

  std::string_view cell(std::string_view key) const { return cell_value(row_, map_, key); }
  // Tells whether the sheet has the column, even if this row is too short to reach it or its cell
  // is empty.
  bool has(std::string_view key) const { return map_.contains(key); }

  void error(std::string_view field, std::string message) {
    errors_.push_back({std::string(sheet_), row_number_, std::string(field), std::move(message)});
  }

  // Looks up the trimmed, lower-cased cell, so " RW " becomes rw and gives kReadWrite. A missing
  // column reads as an empty cell and takes the default.
  template <typename E, std::size_t N>
  E vocabulary(const Word<E> (&words)[N], std::string_view key, std::string_view label, std::string_view what,
               std::string_view choices) {
    const std::string folded = core::ascii_lower(cell(key));
    if (auto v = look_up(words, folded)) return *v;
    error(label, "不支持的" + std::string(what) + " '" + folded + "'（可选 " + std::string(choices) + "）");
    return words[0].value;
  }

  // `empty` is returned for an empty cell, for a missing column and, once the error is noted, for
  // a bad number. If it holds a value, so does the result.
  std::optional<double> number(std::string_view key, std::string_view label, std::optional<double> empty) {
    const std::string_view text = cell(key);
    auto v = parse_number_cell(text);
    if (!v) {
      error(label, quoted(text, " 不是有效数字"));
      return empty;
    }
    // `*v` is an optional and is tested for presence, so a cell "0" gives 0 and not `empty`.
    return *v ? *v : empty;
  }

  // Moves the list out, so failed() has to be asked first.
  std::vector<RowError> take_errors() { return std::move(errors_); }
  bool failed() const { return !errors_.empty(); }

 private:
  std::string_view sheet_;
  std::uint64_t row_number_;
  std::span<const std::string> row_;
  const HeaderMap& map_;
  std::vector<RowError> errors_;
};

void read_numbers(RowReader& r, model::TagDef& tag) {
  tag.lo = r.number("lo", "下限", std::nullopt);
  tag.hi = r.number("hi", "上限", std::nullopt);
  tag.sp = r.number("sp", "设定值", std::nullopt);
  // The dereference relies on the default passed in. After a bad cell, 1.0 also spares the row a
  // second error about its scale.
  tag.scale = *r.number("scale", "缩放", 1.0);
  tag.offset = *r.number("offset", "偏移", 0.0);
  if (const auto text = r.cell("decimals"); !text.empty()) {
    const auto v = parse_unsigned(text);
    // Tested before the cast, which would turn 256 into 0. Values from 7 to 255 are stored here
    // and then refused by validate_tag_def.
    if (v && *v <= 255) {
      tag.decimals = static_cast<std::uint8_t>(*v);
    } else {
      r.error("小数位", quoted(text, " 不是有效整数"));
    }
  }
  if (const auto text = r.cell("poll_interval_ms"); !text.empty()) {
    if (const auto v = parse_unsigned(text)) {
      tag.poll_interval_ms = *v;
    } else {
      r.error("采集周期ms", quoted(text, " 不是有效毫秒整数"));
    }
  }
}

// Fields of columns the sheet does not have keep the current tag's values.
void keep_unmapped(const RowReader& r, const model::TagDef& cur, model::TagDef& tag) {
  // The column decides, not the cell: with a unit column an empty cell clears the unit, without
  // one the current unit stays.
  auto keep = [&](std::string_view key, auto& field, const auto& current) {
    if (!r.has(key)) field = current;
  };
  keep("desc", tag.desc, cur.desc);
  keep("group", tag.group, cur.group);
  keep("kind", tag.kind, cur.kind);
  keep("data_type", tag.data_type, cur.data_type);
  keep("access", tag.access, cur.access);
  keep("unit", tag.unit, cur.unit);
  keep("lo", tag.lo, cur.lo);
  keep("hi", tag.hi, cur.hi);
  keep("sp", tag.sp, cur.sp);
  keep("scale", tag.scale, cur.scale);
  keep("offset", tag.offset, cur.offset);
  keep("decimals", tag.decimals, cur.decimals);
  keep("device", tag.device, cur.device);
  keep("address", tag.address, cur.address);
  keep("poll_interval_ms", tag.poll_interval_ms, cur.poll_interval_ms);
  keep("expression", tag.expression, cur.expression);
  // No column carries these three, so without the copy an update would reset them.
  tag.channel_id = cur.channel_id;
  tag.collect_mode = cur.collect_mode;
  tag.initial_value = cur.initial_value;
}

}  // namespace

// The keys view the literals of kAliases, so the map does not depend on the header texts. Headings
// without an alias are ignored.
HeaderMap header_map(std::span<const std::string> header) {
  HeaderMap map;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string_view trimmed = core::trim_unicode(header[i]);
    if (trimmed.empty()) continue;
    const std::string folded = core::ascii_lower(trimmed);
    for (const auto& alias : kAliases) {
      if (alias.text.size() == folded.size() && alias.text == folded) {
        // try_emplace leaves an existing entry alone: with the headings Tag and 变量名, in that
        // order, the name is read from index 0.
        map.try_emplace(alias.key, i);
        break;
      }
    }
  }
  return map;
}

// The result views the row's own text and lives no longer than it.
std::string_view cell_value(std::span<const std::string> row, const HeaderMap& map, std::string_view key) {
  const auto it = map.find(key);
  if (it == map.end() || it->second >= row.size()) return {};
  return core::trim_unicode(row[it->second]);
}

std::expected<std::optional<double>, std::monostate> parse_number_cell(std::string_view text) {
  if (text.empty()) return std::optional<double>();
  // The grammar is checked first because from_chars would also accept inf and nan.
  if (!is_decimal_number(text)) return std::unexpected(std::monostate{});
  // from_chars does not take a leading plus sign.
  std::string_view digits = text.front() == '+' ? text.substr(1) : text;
  double v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Overflow and underflow share this answer; underflow reads as 0.
    const std::string copy(digits);
    // from_chars gave no value, so strtod, which needs a terminated copy, tells the two cases
    // apart: 1e400 becomes infinite and is refused, 1e-400 is kept.
    v = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(v)) return std::unexpected(std::monostate{});
  } else if (ec != std::errc{} || end != digits.data() + digits.size()) {
    return std::unexpected(std::monostate{});
  }
  if (!std::isfinite(v)) return std::unexpected(std::monostate{});
  return std::optional<double>(v);
}

std::variant<model::TagDef, std::vector<RowError>> parse_row(std::string_view sheet, std::uint64_t row_number,
                                                             std::span<const std::string> row, const HeaderMap& map,
                                                             const model::TagDef* current) {
  RowReader r(sheet, row_number, row, map);
  model::TagDef tag;
  tag.name = std::string(r.cell("name"));
  tag.kind = r.vocabulary(kKindWords, "kind", "类别", "类别", "io/internal/calc");
  tag.data_type = r.vocabulary(kDataTypeWords, "data_type", "数据类型", "数据类型", "float/int/bool/string");
  tag.access = r.vocabulary(kAccessWords, "access", "读写模式", "读写模式", "read_only/read_write");
  read_numbers(r, tag);
  // An empty cell leaves the group a new TagDef starts with, whereas the texts below are taken
  // even when empty.
  if (const auto group = r.cell("group"); !group.empty()) tag.group = std::string(group);
  tag.desc = std::string(r.cell("desc"));
  tag.unit = std::string(r.cell("unit"));
  tag.device = std::string(r.cell("device"));
  tag.address = std::string(r.cell("address"));
  tag.expression = std::string(r.cell("expression"));
  // Has to follow the reading, because it overwrites the defaults that missing columns were given,
  // and to precede the validation, so that the kept values are judged along with the new ones.
  if (current != nullptr) keep_unmapped(r, *current, tag);
  // Runs even after cell errors, so one import can show both kinds of problem in a row.
  for (auto& message : validate_tag_def(tag)) r.error("校验", std::move(message));
  if (r.failed()) return r.take_errors();
  return tag;
}

// With 300 current tags the limit is 20000, with 25000 it is 25000.
std::uint64_t max_data_rows(const ImportContext& context) {
  return std::max<std::uint64_t>(kMaxDataRows, context.tags.size());
}

// Such an error belongs to no data row, so it is reported at row 1 under the field "file".
std::vector<RowError> row_error(std::string_view sheet, std::string message) {
  return {RowError{std::string(sheet), 1, "file", std::move(message)}};
}

std::string_view import_mode_word(ImportMode mode) { return mode == ImportMode::kUpdate ? "update" : "replace"; }

const core::json::RecordOf<RowError>& json_record(std::type_identity<RowError>) {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; the language guards concurrent first calls.
  static const auto r =
      core::json::Record::of<RowError>("RowError", {
                                                       core::json::required<&RowError::sheet>("sheet"),
                                                       core::json::required<&RowError::row>("row"),
                                                       core::json::required<&RowError::field>("field"),
                                                       core::json::required<&RowError::message>("message"),
                                                   });
  return r;
}

}  // namespace vexa::tags::table_io
