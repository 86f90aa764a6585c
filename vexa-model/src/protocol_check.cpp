/*
 * Checks a channel's connection parameters and a tag's address against a ProtocolMeta and words
 * each problem as a message for people. The two entry points at the bottom report differently.
 * check_conn_params hands one vector down through check_param to check_int and check_enum, which
 * append to it, so several problems can come back together. check_address goes through
 * check_in_area, check_offset and check_bit and stops at the first problem, with nullopt meaning
 * none. No state is kept between calls.
 */
#include "vexa-model/src/protocol_check.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "vexa-core/src/json_writer.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::model {
namespace {

// Indexes the word table by the enum's numeric value, so the table must hold one word per
// enumerator, in the enum's order.
std::string_view type_word(TagDataType t) { return kTagDataTypeWords[static_cast<std::size_t>(t)]; }

bool contains(const std::vector<TagDataType>& types, TagDataType t) {
  return std::find(types.begin(), types.end(), t) != types.end();
}

std::string join_types(const std::vector<TagDataType>& types) {
  std::string out;
  for (TagDataType t : types) {
    if (!out.empty()) out += " / ";
    out += type_word(t);
  }
  return out;
}

// ["a", "b"]: each value as a JSON string, comma and space between.
std::string quoted_list(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    json::TextWriter w(out);
    w.string(values[i]);
  }
  out += ']';
  return out;
}

// Only the signed and unsigned kinds can pass, and an unsigned value must be at most
// 9223372036854775807 so that the cast in as_i64 keeps the number. check_int calls this before
// as_i64 for that reason.
bool fits_i64(const json::Value& v) {
  if (v.kind() == json::Kind::kSigned) return true;
  return v.kind() == json::Kind::kUnsigned &&
         v.as_unsigned() <= std::uint64_t{std::numeric_limits<std::int64_t>::max()};
}

std::int64_t as_i64(const json::Value& v) {
  return v.kind() == json::Kind::kSigned ? v.as_signed() : static_cast<std::int64_t>(v.as_unsigned());
}

void check_int(const ProtocolParamSpec& p, const json::Value& v, std::vector<std::string>& out) {
  if (!fits_i64(v)) {
    out.push_back(fmt::format("参数「{}」({}) 应为整数", p.label, p.key));
    return;
  }
  const std::int64_t n = as_i64(v);
  if (p.min && n < *p.min) out.push_back(fmt::format("参数「{}」({}) 不能小于 {}", p.label, p.key, *p.min));
  if (p.max && n > *p.max) out.push_back(fmt::format("参数「{}」({}) 不能大于 {}", p.label, p.key, *p.max));
}

void check_enum(const ProtocolParamSpec& p, const json::Value& v, std::vector<std::string>& out) {
  if (v.kind() != json::Kind::kString) {
    out.push_back(fmt::format("参数「{}」({}) 应为字符串选项", p.label, p.key));
    return;
  }
  const std::string& s = v.as_string();
  // An empty choice list accepts any string; otherwise the match is exact, case included.
  if (p.values.empty() || std::find(p.values.begin(), p.values.end(), s) != p.values.end()) return;
  out.push_back(fmt::format("参数「{}」({}) 值「{}」无效，允许：{}", p.label, p.key, s, quoted_list(p.values)));
}

void check_param(const ProtocolParamSpec& p, const json::Value* v, std::vector<std::string>& out) {
  const bool missing =
      v == nullptr || v->is_null() || (v->kind() == json::Kind::kString && core::trim_unicode(v->as_string()).empty());
  if (missing) {
    if (p.required) out.push_back(fmt::format("缺少必填连接参数「{}」({})", p.label, p.key));
    // A blank string for an optional parameter goes on to the type check: it passes for a string
    // parameter but is a type error for an int or bool one. A null pointer never gets past this
    // return, which the dereferences below rely on.
    if (v == nullptr || v->is_null() || p.required) return;
  }
  switch (p.type) {
    case ParamType::kString:
      if (v->kind() != json::Kind::kString) out.push_back(fmt::format("参数「{}」({}) 应为字符串", p.label, p.key));
      break;
    case ParamType::kInt: check_int(p, *v, out); break;
    case ParamType::kBool:
      if (v->kind() != json::Kind::kBool) out.push_back(fmt::format("参数「{}」({}) 应为布尔值", p.label, p.key));
      break;
    case ParamType::kEnum: check_enum(p, *v, out); break;
  }
}

bool has_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    const std::size_t n = core::decode_utf8(s, i, c);
    // A length of 0 means no character could be decoded at `i`; stepping one byte keeps malformed
    // text from looping forever.
    if (n == 0) {
      ++i;
      continue;
    }
    if (core::is_unicode_white_space(c)) return true;
    i += n;
  }
  return false;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only; both callers run all_digits first.
std::optional<std::uint64_t> parse_u64(std::string_view digits) {
  std::uint64_t n = 0;
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `n` never wraps. For 18446744073709551615 the last step has n =
    // 1844674407370955161 and d = 5, which just fits; with d = 6 the limit drops to
    // 1844674407370955160 and the result is nullopt.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// The area with the longest code that starts `a`; the first on equal length.
const AddressAreaSpec* choose_area(const std::vector<AddressAreaSpec>& areas, std::string_view a) {
  // With codes "D" and "DB", the address "DB10" matches both and gets "DB", whatever their order
  // in the list. The result points into `areas` and is null when no code matches.
  const AddressAreaSpec* best = nullptr;
  for (const AddressAreaSpec& area : areas) {
    if (!a.starts_with(area.code)) continue;
    if (best == nullptr || area.code.size() > best->code.size()) best = &area;
  }
  return best;
}

std::optional<std::string> check_offset(const AddressRuleSpec& rule, const AddressAreaSpec& area, std::string_view a,
                                        std::string_view offset) {
  // Without either bound the offset text is not looked at, so it need not even be digits.
  if (!area.min_offset && !area.max_offset) return std::nullopt;
  if (!all_digits(offset)) return fmt::format("地址「{}」的偏移量「{}」须为纯数字（{}）", a, offset, rule.hint);
  const auto n = parse_u64(offset);
  if (!n) return fmt::format("地址「{}」的偏移量超出数字范围", a);
  if (area.min_offset && *n < *area.min_offset) {
    return fmt::format("地址「{}」偏移量 {} 小于区域「{}」下限 {}", a, *n, area.label, *area.min_offset);
  }
  if (area.max_offset && *n > *area.max_offset) {
    return fmt::format("地址「{}」偏移量 {} 大于区域「{}」上限 {}", a, *n, area.label, *area.max_offset);
  }
  return std::nullopt;
}

std::optional<std::string> check_bit(const AddressAreaSpec& area, std::string_view a, std::string_view bit,
                                     TagDataType data_type) {
  if (!area.allow_bit) return fmt::format("数据区「{}」不支持位偏移「.{}」", area.label, bit);
  if (data_type != TagDataType::kBool) {
    return fmt::format("带位偏移的地址「{}」仅可用于布尔（bool）类型，当前为「{}」", a, type_word(data_type));
  }
  if (!all_digits(bit)) return fmt::format("地址「{}」的位偏移「.{}」须为数字", a, bit);
  const auto n = parse_u64(bit);
  // The ceiling of 255 holds even when the area sets no max_bit, and matches the uint8_t range of
  // that field. A missing `n` means too many digits for 64 bits.
  if (!n || *n > 255) return fmt::format("地址「{}」的位偏移超出范围", a);
  if (area.max_bit && *n > *area.max_bit) {
    return fmt::format("地址「{}」的位偏移 .{} 超过上限 .{}", a, *n, static_cast<unsigned>(*area.max_bit));
  }
  return std::nullopt;
}

std::optional<std::string> check_in_area(const ProtocolMeta& meta, const AddressRuleSpec& rule, std::string_view a,
                                         TagDataType data_type) {
  const AddressAreaSpec* area = choose_area(rule.areas, a);
  if (area == nullptr) {
    std::string labels;
    for (const AddressAreaSpec& x : rule.areas) {
      if (!labels.empty()) labels += " / ";
      labels += x.label;
    }
    return fmt::format("地址「{}」不属于协议「{}」的合法数据区（允许：{}；{}）", a, meta.display_name, labels,
                       rule.hint);
  }
  if (!area->allowed_types.empty() && !contains(area->allowed_types, data_type)) {
    return fmt::format("数据区「{}」不支持数据类型「{}」（仅支持：{}）", area->label, type_word(data_type),
                       join_types(area->allowed_types));
  }
  const std::string_view rest = a.substr(area->code.size());
  if (rest.empty()) return fmt::format("地址「{}」缺少偏移量（{}）", a, rule.hint);
  // With code "D", "D100.3" leaves rest "100.3", offset "100" and bit "3". Without a dot, find
  // gives npos and the offset is the whole rest. Only the first dot splits, so in "D100.3.4" the
  // bit text is "3.4", which is not all digits.
  const std::size_t dot = rest.find('.');
  const std::string_view offset = rest.substr(0, dot);
  if (auto m = check_offset(rule, *area, a, offset)) return m;
  if (dot == std::string_view::npos) return std::nullopt;
  return check_bit(*area, a, rest.substr(dot + 1), data_type);
}

}  // namespace

std::vector<std::string> check_conn_params(const ProtocolMeta& meta, const json::Value& params) {
  std::vector<std::string> out;
  // Walks the declared parameters rather than the given ones, so a key in `params` that the
  // protocol does not declare raises no problem.
  for (const ProtocolParamSpec& p : meta.conn_params) check_param(p, params.find(p.key), out);
  return out;
}

std::optional<std::string> check_address(const ProtocolMeta& meta, std::string_view address, TagDataType data_type) {
  if (!meta.data_types.empty() && !contains(meta.data_types, data_type)) {
    return fmt::format("协议「{}」不支持数据类型「{}」", meta.display_name, type_word(data_type));
  }
  if (!meta.address_rule) return std::nullopt;
  const AddressRuleSpec& rule = *meta.address_rule;
  // Only this local view is trimmed; the caller's text keeps its outer white space. What
  // has_white_space finds below is therefore inside the address.
  const std::string_view a = core::trim_unicode(address);
  if (a.empty()) {
    if (!rule.required) return std::nullopt;
    const std::string suffix = rule.hint.empty() ? std::string() : fmt::format("（格式：{}）", rule.hint);
    return fmt::format("协议「{}」要求填写协议地址{}", meta.display_name, suffix);
  }
  if (has_white_space(a)) return fmt::format("协议地址「{}」不能包含空格或换行", a);
  if (rule.areas.empty()) return std::nullopt;
  return check_in_area(meta, rule, a, data_type);
}

}  // namespace vexa::model
