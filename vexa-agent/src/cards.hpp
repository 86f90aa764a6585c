#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-agent/src/store.hpp"

// How the chat turn reads a tool's result (ok, text): the one-line summary
// of its tool step, the plan card of a change preview and the card of a
// drawing. Pure functions that never fail, also on text that is no JSON;
// any thread.
namespace vexa::agent::harness {

// Summary limits in characters: a failed call, a result's own `summary`,
// any other text. At most kPlanCardItems item lines on a plan card.
inline constexpr std::size_t kFailedSummaryChars = 120;
inline constexpr std::size_t kOwnSummaryChars = 100;
inline constexpr std::size_t kTextSummaryChars = 80;
inline constexpr std::size_t kPlanCardItems = 12;

// `text` when it has at most `n` characters (Unicode scalar values), else
// its first `n` followed by "…".
std::string truncate_chars(std::string_view text, std::size_t n);

// The tool step's line: a failure's text cut to 120; for a JSON object its
// `summary` string cut to 100, else a count of its `screens`, `tags`,
// `channels` or `active` array, else its `plan_id`; otherwise the words of
// the text joined by single spaces cut to 80, or "已完成" when there are none.
std::string tool_result_summary(std::string_view text, bool ok);

// The pending card of a change preview: only for the plan tools
// (vexa_plan_change, vexa_save_screen, vexa_patch_screen,
// vexa_plugin_install, vexa_plugin_toggle) whose result is an object with a
// non-blank `plan_id` string; whatever the ok flag says.
std::optional<store::PlanCardRecord> plan_card_from_result(std::string_view name, std::string_view text);

// The card of a drawing: only for a successful `show_widget` whose result
// is an object with a non-blank `widget_id` string; titled by its non-blank
// `title`, else "助手画图".
std::optional<store::WidgetCardRecord> widget_card(std::string_view name, bool ok, std::string_view text);

}  // namespace vexa::agent::harness
