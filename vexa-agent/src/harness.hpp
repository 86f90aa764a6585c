#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "vexa-agent/src/chat.hpp"
#include "vexa-agent/src/store.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_tagged.hpp"
#include "vexa-core/src/json_value.hpp"

// The built-in agent's run loop, its events and its plan cards.
namespace vexa::agent::harness {

// The page of the browser UI that a question was asked from. Read from an
// object (keys in any order, unknown keys ignored, a key twice refused) or
// an array of the members in this order, missing trailing ones defaulted.
// Every member may be absent; null means absent for the optional ones and is
// refused for `route`; `active_alarm_count` takes only a whole number >= 0.
struct PageContext {
  std::string route;
  std::optional<std::string> screen_id;
  std::optional<std::string> screen_title;
  std::optional<std::string> selected_unit;
  std::optional<std::uint64_t> active_alarm_count;
  std::optional<std::string> extra_note;
  friend bool operator==(const PageContext&, const PageContext&) = default;
};
const core::json::RecordOf<PageContext>& json_record(std::type_identity<PageContext>);

// The events of a chat turn, one record per kind.
struct SessionEvent {
  std::string session_id;
  std::string title;
};
struct DeltaEvent {
  std::string text;
};
struct ToolStartEvent {
  std::string call_id;
  std::string name;
  std::string title;
};
struct ToolDoneEvent {
  std::string call_id;
  std::string name;
  std::string title;
  bool ok = false;
  std::string summary;
};
struct PlanCardEvent {
  store::PlanCardRecord card;
};
struct WidgetEvent {
  store::WidgetCardRecord widget;
};
struct DoneEvent {
  std::string session_id;
  std::string content;       // the final answer as stored
  std::uint64_t rounds = 0;  // the last model round started, 0 before the first
  bool stopped = false;      // ended on a stop request
  model::TokenUsage usage;   // summed over the turn
};
struct ErrorEvent {
  std::string message;  // shown to the user unchanged
};

// One event of a chat turn. JSON form: an object whose first key `type` is
// "session", "delta", "tool_start", "tool_done", "plan_card", "widget",
// "done" or "error", then the kind's members in declared order.
using AgentEvent = std::variant<SessionEvent, DeltaEvent, ToolStartEvent, ToolDoneEvent, PlanCardEvent, WidgetEvent,
                                DoneEvent, ErrorEvent>;

const core::json::RecordOf<SessionEvent>& json_record(std::type_identity<SessionEvent>);
const core::json::RecordOf<DeltaEvent>& json_record(std::type_identity<DeltaEvent>);
const core::json::RecordOf<ToolStartEvent>& json_record(std::type_identity<ToolStartEvent>);
const core::json::RecordOf<ToolDoneEvent>& json_record(std::type_identity<ToolDoneEvent>);
const core::json::RecordOf<PlanCardEvent>& json_record(std::type_identity<PlanCardEvent>);
const core::json::RecordOf<WidgetEvent>& json_record(std::type_identity<WidgetEvent>);
const core::json::RecordOf<DoneEvent>& json_record(std::type_identity<DoneEvent>);
const core::json::RecordOf<ErrorEvent>& json_record(std::type_identity<ErrorEvent>);
const core::json::TaggedOf<AgentEvent>& json_tagged(std::type_identity<AgentEvent>);

// The event as one compact JSON text without white space between tokens;
// line breaks inside strings are escaped, so the text holds none.
std::string write_event(const AgentEvent& event);

// The display lines of the first `limit` elements of a plan result's item
// list, one per element in order: a string as it is; an object by its
// `summary` when that is a string, else its `target` when that is a string,
// else its compact JSON text; anything else as compact JSON. Never fails.
std::vector<std::string> plan_card_item_texts(const core::json::Array& items, std::size_t limit);

// One tool as the agent sees it.
struct AgentToolDescriptor {
  std::string name;                // unique in the list
  std::string title;               // shown in the chat's tool steps; the name when the tool has none
  std::string description;         // for the model; may be empty
  core::json::Value input_schema;  // the tool's JSON Schema, as it declares it
};

// What a tool call answers: `ok` false means `text` is the failure's message.
struct ToolOutcome {
  bool ok = false;
  std::string text;
  friend bool operator==(const ToolOutcome&, const ToolOutcome&) = default;
};

// The tools of a chat turn, as the turn sees them. Shared between the chat
// endpoint and the turn; implementations are immutable and may be called
// from any thread.
class AgentTools {
 public:
  virtual ~AgentTools() = default;
  // Every tool the agent may name, in the order offered to the model. May
  // block on files: the turn calls it on its blocking pool.
  virtual std::vector<AgentToolDescriptor> tools() const = 0;
  // Runs one tool; every failure comes back as ok false with a text, never
  // as an exception.
  virtual asio::awaitable<ToolOutcome> call(std::string name, core::json::Value arguments) const = 0;
};

// The tool that the agent may never run itself: a person applies a plan
// from its card.
inline constexpr std::string_view kApplyPlanTool = "vexa_apply_plan";

// The tool definitions for the model, in list order, without
// vexa_apply_plan: {"type": "function", "function": {"name",
// "description", "parameters"}}; the title is not sent.
core::json::Value model_tools(const std::vector<AgentToolDescriptor>& tools);

}  // namespace vexa::agent::harness
