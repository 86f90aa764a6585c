#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_value.hpp"

// The agent's chat session store: the records kept with its messages.
namespace vexa::agent::store {

// One tool call of a chat turn.
struct ToolStepRecord {
  std::string call_id;  // the id the model gave to the call
  std::string name;     // the called tool
  std::string title;    // the tool's display title, else its name
  bool ok = false;
  std::string summary;  // one line of result for the user
  friend bool operator==(const ToolStepRecord&, const ToolStepRecord&) = default;
};

// The status words of a plan card.
inline constexpr std::string_view kCardPending = "pending";
inline constexpr std::string_view kCardApplied = "applied";
inline constexpr std::string_view kCardCancelled = "cancelled";
inline constexpr std::string_view kCardExpired = "expired";

// One confirmation card of a change plan.
struct PlanCardRecord {
  std::string plan_id;
  std::string action;   // the kind of change
  std::string summary;  // one sentence on the change
  std::vector<std::string> items;
  std::vector<std::string> warnings;
  bool blocked = false;
  std::optional<std::string> blocked_reason;
  std::string status;       // one of the kCard* words
  std::string result_text;  // shown with the status; empty when read without it
  std::optional<std::string> target_screen_id;
  friend bool operator==(const PlanCardRecord&, const PlanCardRecord&) = default;
};

// One drawing shown in the chat.
struct WidgetCardRecord {
  std::string id;
  std::string title;
  friend bool operator==(const WidgetCardRecord&, const WidgetCardRecord&) = default;
};

// JSON form: objects with the keys in member order, absent optional members
// left out; read from an object (keys in any order, unknown keys skipped, a
// key twice refused) or from an array of the members by position. Every
// member is required except the two optional ones (absent or null: none)
// and `result_text` (absent: empty). Types are strict.
const core::json::RecordOf<ToolStepRecord>& json_record(std::type_identity<ToolStepRecord>);
const core::json::RecordOf<PlanCardRecord>& json_record(std::type_identity<PlanCardRecord>);
const core::json::RecordOf<WidgetCardRecord>& json_record(std::type_identity<WidgetCardRecord>);

// A list as one compact JSON text ("[]" when empty). Non-ASCII text stays
// unescaped, so a plan id stands in the text as it is between two quotes.
std::string write_tool_steps(const std::vector<ToolStepRecord>& steps);
std::string write_plan_cards(const std::vector<PlanCardRecord>& cards);
std::string write_widgets(const std::vector<WidgetCardRecord>& widgets);

// A list from its JSON text: one array, blanks around it allowed, read whole
// or not at all (none for the first element that fails, for anything after
// the array and for text that is no array).
std::optional<std::vector<ToolStepRecord>> read_tool_steps(std::string_view text);
std::optional<std::vector<PlanCardRecord>> read_plan_cards(std::string_view text);
std::optional<std::vector<WidgetCardRecord>> read_widgets(std::string_view text);

// One image part of a message's content: its media type and base64 data.
struct ImagePart {
  std::string media;
  std::string data;
  friend bool operator==(const ImagePart&, const ImagePart&) = default;
};

// One step of a walk over the parts of a message's content.
struct ImageStep {
  ImagePart part;
  std::size_t next = 0;  // where the walk goes on
};

// The first image part at or after `from`: an element that is an object
// whose `type` is exactly "image"; its `media` when that is a string (an
// empty one stays empty), else "image/jpeg"; its `data` when that is a
// string, else empty. Every other element is skipped. None when the elements
// are used up. Never fails.
std::optional<ImageStep> next_image_part(const core::json::Array& parts, std::size_t from);

}  // namespace vexa::agent::store
