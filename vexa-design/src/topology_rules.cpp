/*
 * Runs rules T5 to T8 over a screen document and files each outcome in the report the caller
 * passes in. Every rule reads the document on its own, gathers messages in local lists and hands
 * them to rule_result() once at its end, so the report is the only state they share and no rule
 * depends on another's findings. Document text is mostly trimmed before it is compared or printed.
 * The verdict on a single point sits in check_point_units(), which T5 calls for the points of
 * units and of links alike.
 */
#include "vexa-design/src/topology_rules.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-model/src/design_vocabulary.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-design/src/unicode_text.hpp"

namespace vexa::design {
namespace {

namespace json = core::json;
using core::trim_unicode;

// Labels that count, show a state or carry an identifier need no unit.
constexpr std::string_view kUnitlessPointWords[] = {
    "在制", "件数", "产量", "产出", "数量", "台数", "次数", "点数", "箱数", "剔除", "切片", "层数", "缓存", "套",
    "个",   "焊缝", "车",   "库位", "结果", "判定", "状态", "程序", "模具", "批次", "配方", "步骤", "模式", "到位",
    "占用", "刀具", "工单", "编号", "方向", "等级", "通道", "工序", "阶段", "回线", "余寿", "筐",   "盘",   "瓶",
};

// Looked up as exact keys on the top level of a control object. Presence alone is an error; the
// value behind the key is not examined.
constexpr std::string_view kForbiddenControlKeys[] = {"write_tag", "plc_address", "zentra_write", "write_value",
                                                      "command_tag"};
// Actions that draw a warning, not an error, unless the control carries a boolean confirm of true.
constexpr std::string_view kConfirmActions[] = {"start", "stop", "estop", "switch"};

bool includes(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// An empty word is found in every text, so a word list must not contain one.
bool includes_any(std::string_view text, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return includes(text, w); });
}

// Works for any vocabulary table whose rows have a `word` member; the comparison is exact, so
// callers trim first.
template <typename Row>
bool is_word_of(std::span<const Row> rows, std::string_view word) {
  return std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.word == word; });
}

bool one_of(std::span<const std::string_view> words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// False as well when the point has no value at all, so callers need no separate check.
template <typename Alternative>
bool value_holds(const model::PointDef& p) {
  return p.value && std::holds_alternative<Alternative>(p.value->v);
}

// The first row with a matching keyword wins, so the table order settles labels that fit two
// dimensions. The label arrives lower-cased, therefore a keyword containing capitals would never
// match.
const model::DimensionRule* dimension_of(std::string_view lower_label) {
  for (const model::DimensionRule& row : model::dimension_rules()) {
    if (includes_any(lower_label, row.keywords)) return &row;
  }
  return nullptr;
}

void check_points(const std::vector<model::PointDef>& points, std::string_view prefix, std::vector<std::string>& out) {
  for (const model::PointDef& p : points) {
    if (auto message = check_point_units(p, prefix)) out.push_back(std::move(*message));
  }
}

void rule_t5(const model::Screen& s, TopologyReport& report) {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  bool any_point = false;
  for (const model::Unit& u : s.units) {
    if (u.points.empty()) continue;
    any_point = true;
    check_points(u.points, fmt::format("设备「{}」", u.name), errors);
  }
  // Counted by index because an unlabelled link is named by its zero-based position: the third
  // link appears as 「2」.
  for (std::size_t i = 0; i < s.links.size(); ++i) {
    const model::Link& l = s.links[i];
    if (l.points.empty()) continue;
    any_point = true;
    const std::string_view label = trim_unicode(l.label);
    check_points(l.points, label.empty() ? fmt::format("连线「{}」", i) : fmt::format("连线「{}」", label), errors);
  }
  if (!any_point) warnings.emplace_back("整张画面没有任何测点，建议为关键设备补齐就地工艺参数");
  rule_result(report, "T5", "测点挂接与单位量纲", std::move(errors), std::move(warnings));
}

// Only a breaker in an "electrical" document is held to the electrical position words. A breaker
// under another archetype counts as an ordinary unit and needs a run status.
void rule_t6(const model::Screen& s, std::string_view archetype, TopologyReport& report) {
  std::vector<std::string> errors;
  for (const model::Unit& u : s.units) {
    const std::string_view status = trim_unicode(u.status);
    const bool switch_unit = archetype == "electrical" && trim_unicode(u.kind) == "breaker";
    const bool electrical = is_word_of(model::electrical_states(), status);
    if (switch_unit && !electrical) {
      errors.push_back(
          fmt::format("电气开关「{}」使用了非电气位置词 status='{}'，应为 closed/open/racked_out", u.name, status));
    } else if (!switch_unit && electrical) {
      errors.push_back(fmt::format("普通设备「{}」误用了电气分合词 status='{}'，应使用运行状态词", u.name, status));
    } else if (!switch_unit && !is_word_of(model::run_statuses(), status)) {
      errors.push_back(fmt::format(
          "设备「{}」的 status='{}' 不在标准运行状态词内（工艺阶段请写到 phase 字段，产品判定写到 verdict 字段）",
          u.name, status));
    }
    // A verdict is optional, but one that is present must match the vocabulary exactly; unlike the
    // status it is compared untrimmed.
    if (u.verdict && !is_word_of(model::product_verdicts(), *u.verdict)) {
      errors.push_back(fmt::format("设备「{}」的 verdict='{}' 仅允许 ok/ng/pending", u.name, *u.verdict));
    }
  }
  rule_result(report, "T6", "四类状态语义区分", std::move(errors), {});
}

using MediaSet = std::set<std::string_view>;

// Water is the medium that must not share a channel: {power, water} is incompatible, while {air,
// gas} is not.
bool incompatible(const MediaSet& media) {
  return media.contains("water") && (media.contains("power") || media.contains("gas") || media.contains("air"));
}

std::string joined(const MediaSet& media) { return fmt::format("{}", fmt::join(media, ", ")); }

// Collects media in two groupings before judging, since a conflict may lie between links far apart
// in the document. A named terminal tolerates one medium only; a channel tolerates several unless
// incompatible() objects.
void rule_t7(const model::Screen& s, TopologyReport& report) {
  std::vector<std::string> errors;
  // Sorted maps, so that the messages come out in a fixed order.
  std::map<std::string_view, MediaSet> terminals;
  // Keyed by source and target in that order, so A->B and B->A are separate channels.
  std::map<std::pair<std::string_view, std::string_view>, MediaSet> channels;
  for (const model::Link& l : s.links) {
    const std::string_view medium = trim_unicode(l.medium);
    const std::string_view from = trim_unicode(l.from);
    const std::string_view to = trim_unicode(l.to);
    for (const std::string_view end : {from, to}) {
      // The general ports "@in" and "@out" may carry several media, so only other names starting
      // with '@' are tracked.
      if (end.starts_with('@') && end != "@in" && end != "@out") terminals[end].insert(medium);
    }
    // A signal link may run beside a water link between the same ends without counting here, yet
    // it does count at a named terminal above.
    if (medium != "signal") channels[{from, to}].insert(medium);
  }
  for (const auto& [name, media] : terminals) {
    if (media.size() > 1) errors.push_back(fmt::format("边界端子 {} 混接了不同介质：{}", name, joined(media)));
  }
  for (const auto& [ends, media] : channels) {
    if (media.size() >= 2 && incompatible(media)) {
      errors.push_back(fmt::format("通道 {}->{} 混接了不相容介质：{}", ends.first, ends.second, joined(media)));
    }
  }
  rule_result(report, "T7", "介质隔离不混接", std::move(errors), {});
}

// A control that is not an object gets one error and no further checks, because the key lookups
// below need an object.
void check_control(const json::Value& control, std::size_t i, std::vector<std::string>& errors,
                   std::vector<std::string>& warnings) {
  if (control.kind() != json::Kind::kObject) {
    errors.push_back(fmt::format("panels.controls[{}] 必须是对象", i));
    return;
  }
  const json::Value* label = control.find("label");
  // Without a string label the control is named by its zero-based index.
  const std::string name = label && label->kind() == json::Kind::kString ? label->as_string() : std::to_string(i);
  std::vector<std::string_view> forbidden;
  for (const std::string_view key : kForbiddenControlKeys) {
    if (control.find(key)) forbidden.push_back(key);
  }
  if (!forbidden.empty()) {
    errors.push_back(
        fmt::format("控制按钮「{}」包含禁止的写入字段：{}（只允许演示控制）", name, fmt::join(forbidden, ", ")));
  }
  const json::Value* action = control.find("action");
  const json::Value* confirm = control.find("confirm");
  // Only the boolean true confirms; the string "true" or the number 1 still leads to the warning.
  const bool confirmed = confirm && confirm->kind() == json::Kind::kBool && confirm->as_bool();
  if (action && action->kind() == json::Kind::kString && one_of(kConfirmActions, action->as_string()) && !confirmed) {
    warnings.push_back(fmt::format("控制按钮「{}」建议设 confirm: true 以启用二次确认提示", name));
  }
}

// Controls only ever demonstrate: the engine runs none of them, it only
// refuses those that name a device write.
void rule_t8(const model::Screen& s, TopologyReport& report) {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  // Controls that are absent or not an array leave both lists empty, and the rule is still filed.
  const json::Value* controls = s.panels.extra.find("controls");
  if (controls && controls->kind() == json::Kind::kArray) {
    const json::Array& list = controls->as_array();
    for (std::size_t i = 0; i < list.size(); ++i) check_control(list[i], i, errors, warnings);
  }
  rule_result(report, "T8", "演示控制安全边界", std::move(errors), std::move(warnings));
}

}  // namespace

// The order of the tests decides the result: declared kind, then the exemptions for a missing
// unit, then the dimension of the label, and last the general demand that a number has a unit.
std::optional<std::string> check_point_units(const model::PointDef& point, std::string_view prefix) {
  const std::string_view label = trim_unicode(point.label);
  const std::string_view unit = trim_unicode(point.unit);
  const std::string_view kind = trim_unicode(point.kind);
  if (kind == "count" || kind == "state") return std::nullopt;
  // These exemptions hold only while the unit is empty. A label such as "缓存温度" passes without a
  // unit because it contains "缓存", but once a unit is given it goes on to the dimension check.
  if (unit.empty() && (value_holds<std::string>(point) || includes_any(label, kUnitlessPointWords))) {
    return std::nullopt;
  }
  if (const model::DimensionRule* row = dimension_of(lower_unicode(label))) {
    if (unit.empty()) {
      // An empty string among the allowed units marks a dimension that may go without one.
      if (one_of(row->allowed_units, "")) return std::nullopt;
      return fmt::format("{} 测点「{}」属于{}，缺少工程单位", prefix, label, row->dimension);
    }
    // The unit is lower-cased before the lookup, so the table must list lower-case forms: "MΩ" is
    // searched as "mω".
    if (one_of(row->allowed_units, lower_unicode(unit))) return std::nullopt;
    return fmt::format("{} 测点「{}」属于{}，单位「{}」与量纲不匹配", prefix, label, row->dimension, unit);
  }
  // Reached only when no dimension matched the label; any non-empty unit is then accepted.
  if (value_holds<double>(point) && unit.empty()) {
    return fmt::format("{} 数值测点「{}」缺少工程单位（若为计数或状态请设 kind='count'/'state'）", prefix, label);
  }
  return std::nullopt;
}

// The call order fixes the order of results and messages in the report, because each rule appends
// to its end.
void run_content_rules(const model::Screen& screen, std::string_view archetype, TopologyReport& report) {
  rule_t5(screen, report);
  rule_t6(screen, archetype, report);
  rule_t7(screen, report);
  rule_t8(screen, report);
}

}  // namespace vexa::design
