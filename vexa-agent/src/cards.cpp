/*
 * Turns a finished tool call into what the chat shows: a one-line step summary, a plan card or a
 * drawing card. The three public readers share no state and each parses the text for itself, so
 * they can run in any order. Text that is not a JSON object gives no card, while the summary falls
 * back to its plain words. A card is built only once a non-blank id has been found; the other
 * members then have fallbacks or may stay empty.
 */
#include "vexa-agent/src/cards.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "vexa-agent/src/harness.hpp"
#include "vexa-agent/src/json_fields.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::agent::harness {

namespace {

namespace json = core::json;

constexpr std::string_view kDefaultPlanSummary = "已生成变更预检计划，请确认后执行";
constexpr std::string_view kDefaultWidgetTitle = "助手画图";
constexpr std::array<std::string_view, 5> kPlanTools = {"vexa_plan_change", "vexa_save_screen", "vexa_patch_screen",
                                                        "vexa_plugin_install", "vexa_plugin_toggle"};

// The text as a JSON object; none for anything else.
std::optional<json::Value> object_of(std::string_view text) {
  // A parse failure and valid JSON of another kind, such as [1], both give none, so callers need a
  // single test.
  auto parsed = json::parse_value(text);
  if (!parsed || parsed->kind() != json::Kind::kObject) return std::nullopt;
  return std::move(*parsed);
}

// The trimmed text of a string member that is not blank.
std::optional<std::string> trimmed_string(const json::Value& v, std::string_view key) {
  const std::string* s = fields::string_of(v, key);
  if (!s) return std::nullopt;
  const std::string_view t = core::trim_unicode(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Tries the result's own `summary`, then the counted arrays, then `plan_id`. {"tags": [1, 2, 3]}
// gives "读取到 3 个变量". An object with none of these gives none, and tool_result_summary then shows
// the JSON text itself.
std::optional<std::string> object_summary(const json::Value& v) {
  if (v.as_object().empty()) return std::nullopt;
  if (const std::string* s = fields::string_of(v, "summary")) return truncate_chars(*s, kOwnSummaryChars);
  // Table order decides when several arrays are present: with both `tags` and `active`, `tags` is
  // counted. An empty array still matches and reports 0.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 4> counted = {{
      {"screens", "读取到 {} 张画面"},
      {"tags", "读取到 {} 个变量"},
      {"channels", "读取到 {} 条通道状态"},
      {"active", "当前活动报警 {} 条"},
  }};
  for (const auto& [key, form] : counted) {
    if (const json::Array* a = fields::array_of(v, key)) return fmt::format(fmt::runtime(form), a->size());
  }
  if (const std::string* id = fields::string_of(v, "plan_id")) return fmt::format("已生成待确认计划（{}）", *id);
  return std::nullopt;
}

// The byte length of the character at `pos`; a byte that begins no valid
// sequence is one character, which is not white space.
std::size_t char_at(std::string_view text, std::size_t pos, char32_t& c) {
  const std::size_t n = core::decode_utf8(text, pos, c);
  if (n == 0) c = 0xFFFD;
  return n == 0 ? 1 : n;
}

// A gap is only remembered here and written before the next visible character, so leading and
// trailing white space vanish and runs collapse: "  a \n b " gives "a b".
std::string words_of(std::string_view text) {
  std::string out;
  bool gap = false;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = 0;
    const std::size_t next = pos + char_at(text, pos, c);
    if (core::is_unicode_white_space(c)) {
      gap = !out.empty();
    } else {
      if (gap) out += ' ';
      gap = false;
      out.append(text.substr(pos, next - pos));
    }
    pos = next;
  }
  return out;
}

// The first key present decides, even with an unusable value: a null `affected` gives no lines
// although `items` is filled.
std::vector<std::string> card_items(const json::Value& result) {
  for (const std::string_view key : {"affected", "items", "changes"}) {
    const json::Value* v = result.find(key);
    if (!v) continue;
    if (v->kind() != json::Kind::kArray) return {};
    return plan_card_item_texts(v->as_array(), kPlanCardItems);
  }
  return {};
}

std::vector<std::string> card_warnings(const json::Value& result) {
  std::vector<std::string> out;
  if (const json::Array* a = fields::array_of(result, "warnings")) {
    for (const json::Value& w : *a) {
      if (w.kind() == json::Kind::kString) out.push_back(w.as_string());
    }
  }
  return out;
}

// As in card_items, the first key present decides: an empty `blocked_reason` gives none and
// `reason` is not consulted.
std::optional<std::string> card_block_reason(const json::Value& result) {
  for (const std::string_view key : {"blocked_reason", "reason"}) {
    const json::Value* v = result.find(key);
    if (!v) continue;
    if (v->kind() == json::Kind::kString && !v->as_string().empty()) return v->as_string();
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> card_target(const json::Value& result, std::string_view action) {
  if (action == "delete_screen") return std::nullopt;
  const json::Value* impact = result.find("impact");
  // The mere presence of `impact.screen_id` settles the choice. If it is blank or no string, the
  // card has no target, and the top-level `screen_id` is not tried.
  if (impact && impact->kind() == json::Kind::kObject && impact->find("screen_id")) {
    return trimmed_string(*impact, "screen_id");
  }
  return trimmed_string(result, "screen_id");
}

}  // namespace

std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < text.size(); ++count) {
    // Tested only while text remains, so a text of exactly `n` characters comes back whole: with n
    // = 3, "abc" is unchanged and "abcd" gives "abc…".
    if (count == n) return std::string(text.substr(0, pos)) + "…";
    char32_t c = 0;
    pos += char_at(text, pos, c);
  }
  return std::string(text);
}

std::string tool_result_summary(std::string_view text, bool ok) {
  if (!ok) return truncate_chars(text, kFailedSummaryChars);
  if (const auto object = object_of(text)) {
    if (auto summary = object_summary(*object)) return std::move(*summary);
  }
  const std::string words = words_of(text);
  if (words.empty()) return "已完成";
  return truncate_chars(words, kTextSummaryChars);
}

std::optional<store::PlanCardRecord> plan_card_from_result(std::string_view name, std::string_view text) {
  if (std::find(kPlanTools.begin(), kPlanTools.end(), name) == kPlanTools.end()) return std::nullopt;
  const auto result = object_of(text);
  if (!result) return std::nullopt;
  auto plan_id = trimmed_string(*result, "plan_id");
  if (!plan_id) return std::nullopt;
  store::PlanCardRecord card;
  card.plan_id = std::move(*plan_id);
  card.action = fields::string_or(*result, "action", name);
  // Only the kind is tested, so an empty `summary` string is kept and hides `message`.
  if (const std::string* s = fields::string_of(*result, "summary")) {
    card.summary = *s;
  } else {
    card.summary = fields::string_or(*result, "message", kDefaultPlanSummary);
  }
  card.items = card_items(*result);
  card.warnings = card_warnings(*result);
  const json::Value* blocked = result->find("blocked");
  // Only a JSON true blocks the card; the string "true" or the number 1 does not.
  card.blocked = blocked && blocked->kind() == json::Kind::kBool && blocked->as_bool();
  card.blocked_reason = card_block_reason(*result);
  card.status = std::string(store::kCardPending);
  // Needs `card.action` already set, including its fallback to the tool name, because the action
  // can rule out a target.
  card.target_screen_id = card_target(*result, card.action);
  return card;
}

std::optional<store::WidgetCardRecord> widget_card(std::string_view name, bool ok, std::string_view text) {
  if (!ok || name != "show_widget") return std::nullopt;
  const auto result = object_of(text);
  if (!result) return std::nullopt;
  auto id = trimmed_string(*result, "widget_id");
  if (!id) return std::nullopt;
  auto title = trimmed_string(*result, "title");
  return store::WidgetCardRecord{std::move(*id), title.value_or(std::string(kDefaultWidgetTitle))};
}

}  // namespace vexa::agent::harness
