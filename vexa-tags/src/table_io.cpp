/*
 * Judges a tag definition and collects a message for each broken rule instead of stopping at the
 * first. validate_tag_def passes one list through the name, number and kind checks, and each
 * appends to it. parse_row runs it on a row's tag after the current values have been filled in,
 * and turns the messages into row errors.
 */
#include "vexa-tags/src/table_io.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vexa-core/src/number_format.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::tags::table_io {
namespace {

// The function names and boolean literals of the formula language.
constexpr std::array<std::string_view, 8> kReservedWords = {"if",   "abs",   "min",   "max",
                                                            "true", "false", "round", "clamp"};

// Compares ASCII ranges directly, so the locale has no influence and the bytes of multi-byte UTF-8
// characters do not count as letters.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '.'; }

std::string plain(double v) { return core::format_number(v, core::NumberForm::kPlain); }

std::string allowed_intervals() { return fmt::format("[{}]", fmt::join(model::kAllowedPollIntervalsMs, ", ")); }

void check_numbers(const model::TagDef& tag, std::string_view name, std::vector<std::string>& out) {
  // The isfinite test is needed for NaN, which compares false with everything. The bound is on the
  // magnitude: -0.5 passes, 1e-13 is refused as practically zero.
  if (!std::isfinite(tag.scale) || std::fabs(tag.scale) < kMinScaleMagnitude) {
    out.push_back(fmt::format("变量 '{}' 的缩放系数 scale 必须是非零有限数", name));
  }
  if (!std::isfinite(tag.offset)) out.push_back(fmt::format("变量 '{}' 的偏移量 offset 必须是有限数", name));
  // Judged when both limits are set; equal limits pass.
  if (tag.lo && tag.hi && (!std::isfinite(*tag.lo) || !std::isfinite(*tag.hi) || *tag.lo > *tag.hi)) {
    out.push_back(fmt::format("变量 '{}' 的量程下限 ({}) 不能大于上限 ({})", name, plain(*tag.lo), plain(*tag.hi)));
  }
  if (tag.decimals && *tag.decimals > kMaxDecimals) {
    out.push_back(fmt::format("变量 '{}' 的小数位 decimals 需在 0..=6 之间", name));
  }
}

void check_kind_rules(const model::TagDef& tag, std::string_view name, std::vector<std::string>& out) {
  using model::TagKind;
  const auto& steps = model::kAllowedPollIntervalsMs;
  if (tag.kind == TagKind::kIo && std::ranges::find(steps, tag.poll_interval_ms) == steps.end()) {
    out.push_back(
        fmt::format("变量 '{}' 的采集周期 {}ms 不在允许档位 {} 内", name, tag.poll_interval_ms, allowed_intervals()));
  }
  if (name.starts_with(model::kSystemTagPrefix)) {
    out.push_back(fmt::format("变量名 '{}' 使用了系统保留前缀 System_，请改用其他名称", name));
  }
  // Trimmed first, so an expression of blanks counts as missing. What the formula says is judged
  // later, on the whole table.
  if (tag.kind == TagKind::kCalc && core::trim_unicode(tag.expression).empty()) {
    out.push_back(fmt::format("计算点 '{}' 必须填写公式表达式", name));
  }
}

}  // namespace

bool is_valid_tag_name(std::string_view name) {
  // Settles the empty case before name[0] is read.
  if (name.empty() || name.size() > kMaxTagNameBytes) return false;
  if (!is_letter(name[0]) && name[0] != '_') return false;
  // The comparison is exact, so max is refused while Max passes.
  if (std::ranges::find(kReservedWords, name) != kReservedWords.end()) return false;
  return std::ranges::all_of(name, is_name_char);
}

std::vector<std::string> validate_tag_def(const model::TagDef& tag) {
  // Trims just this view; the tag itself is left as given.
  const std::string_view name = core::trim_unicode(tag.name);
  std::vector<std::string> out;
  if (!is_valid_tag_name(name)) {
    out.push_back(fmt::format(
        "变量名 '{}' 无效：需以字母或下划线开头，仅含字母/数字/下划线/点（1-64 字符且不能是保留字）", name));
  }
  check_numbers(tag, name, out);
  // A system tag is the runtime's own: the rules on polling, the prefix and
  // formulas do not apply to it.
  if (tag.kind != model::TagKind::kSystem) check_kind_rules(tag, name, out);
  return out;
}

}  // namespace vexa::tags::table_io
