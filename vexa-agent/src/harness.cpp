/*
 * Describes the page context and the chat turn's events to the JSON layer, and builds two lists:
 * the display lines of a plan card and the tool definitions for the model. Each event struct has
 * its own record, and the tagged descriptor joins them into one variant that write_event
 * serialises. Every descriptor is a function-local static, built on first use and then shared by
 * reference. The list builders keep no state and preserve the order of their input.
 */
#include "vexa-agent/src/harness.hpp"

#include <algorithm>

#include "vexa-agent/src/json_fields.hpp"
#include "vexa-core/src/json_document.hpp"

namespace vexa::agent::harness {

namespace {

namespace json = core::json;

// Falls through from the friendliest form to the rawest. {"summary": 5, "target": "A"} gives "A",
// because a `summary` that is no string is passed over, while the number 7 has no members to read
// and gives "7". An empty `summary` string counts as found and gives an empty line.
std::string item_text(const json::Value& item) {
  if (item.kind() == json::Kind::kString) return item.as_string();
  for (const std::string_view key : {"summary", "target"}) {
    if (const std::string* text = fields::string_of(item, key)) return *text;
  }
  return json::to_compact(item);
}

}  // namespace

// The field list is also the order of the array form that positional() admits, so moving or
// inserting an entry changes the meaning of arrays already in use; a new member belongs at the
// end. The members are declared with `field` and not `required`, since each of them may be absent.
const json::RecordOf<PageContext>& json_record(std::type_identity<PageContext>) {
  static const auto r =
      json::Record::of<PageContext>("PageContext",
                                    {
                                        json::field<&PageContext::route>("route"),
                                        json::field<&PageContext::screen_id>("screen_id"),
                                        json::field<&PageContext::screen_title>("screen_title"),
                                        json::field<&PageContext::selected_unit>("selected_unit"),
                                        json::field<&PageContext::active_alarm_count>("active_alarm_count"),
                                        json::field<&PageContext::extra_note>("extra_note"),
                                    })
          .positional();
  return r;
}

// As in the other event records, the members are marked required, and they are listed in the order
// the struct declares them, which is the order the JSON form promises. Keep the struct and this
// list in step when adding a member.
const json::RecordOf<SessionEvent>& json_record(std::type_identity<SessionEvent>) {
  static const auto r =
      json::Record::of<SessionEvent>("SessionEvent", {
                                                         json::required<&SessionEvent::session_id>("session_id"),
                                                         json::required<&SessionEvent::title>("title"),
                                                     });
  return r;
}

const json::RecordOf<DeltaEvent>& json_record(std::type_identity<DeltaEvent>) {
  static const auto r = json::Record::of<DeltaEvent>("DeltaEvent", {json::required<&DeltaEvent::text>("text")});
  return r;
}

const json::RecordOf<ToolStartEvent>& json_record(std::type_identity<ToolStartEvent>) {
  static const auto r =
      json::Record::of<ToolStartEvent>("ToolStartEvent", {
                                                             json::required<&ToolStartEvent::call_id>("call_id"),
                                                             json::required<&ToolStartEvent::name>("name"),
                                                             json::required<&ToolStartEvent::title>("title"),
                                                         });
  return r;
}

// Repeats the three members of ToolStartEvent, with `call_id` as the link between the two events
// of one call, then adds the outcome.
const json::RecordOf<ToolDoneEvent>& json_record(std::type_identity<ToolDoneEvent>) {
  static const auto r =
      json::Record::of<ToolDoneEvent>("ToolDoneEvent", {
                                                           json::required<&ToolDoneEvent::call_id>("call_id"),
                                                           json::required<&ToolDoneEvent::name>("name"),
                                                           json::required<&ToolDoneEvent::title>("title"),
                                                           json::required<&ToolDoneEvent::ok>("ok"),
                                                           json::required<&ToolDoneEvent::summary>("summary"),
                                                       });
  return r;
}

// The card is nested under `card` and not spread into the event, so its own members cannot collide
// with the event's `type` key.
const json::RecordOf<PlanCardEvent>& json_record(std::type_identity<PlanCardEvent>) {
  static const auto r =
      json::Record::of<PlanCardEvent>("PlanCardEvent", {json::required<&PlanCardEvent::card>("card")});
  return r;
}

const json::RecordOf<WidgetEvent>& json_record(std::type_identity<WidgetEvent>) {
  static const auto r = json::Record::of<WidgetEvent>("WidgetEvent", {json::required<&WidgetEvent::widget>("widget")});
  return r;
}

// The nested `usage` object takes its shape from the TokenUsage record, so a renamed count there
// changes this event too.
const json::RecordOf<DoneEvent>& json_record(std::type_identity<DoneEvent>) {
  static const auto r =
      json::Record::of<DoneEvent>("DoneEvent", {
                                                   json::required<&DoneEvent::session_id>("session_id"),
                                                   json::required<&DoneEvent::content>("content"),
                                                   json::required<&DoneEvent::rounds>("rounds"),
                                                   json::required<&DoneEvent::stopped>("stopped"),
                                                   json::required<&DoneEvent::usage>("usage"),
                                               });
  return r;
}

const json::RecordOf<ErrorEvent>& json_record(std::type_identity<ErrorEvent>) {
  static const auto r = json::Record::of<ErrorEvent>("ErrorEvent", {json::required<&ErrorEvent::message>("message")});
  return r;
}

// The names carry no types, so they pair with the alternatives of AgentEvent by position: the
// third name, "tool_start", belongs to ToolStartEvent. A new event kind must be inserted at the
// same place in both lists, or events would go out under the wrong `type`.
const json::TaggedOf<AgentEvent>& json_tagged(std::type_identity<AgentEvent>) {
  static const json::TaggedOf<AgentEvent> t(
      "AgentEvent", "type", {"session", "delta", "tool_start", "tool_done", "plan_card", "widget", "done", "error"});
  return t;
}

// A DeltaEvent with the text "hi" becomes {"type":"delta","text":"hi"}.
std::string write_event(const AgentEvent& event) { return json::to_compact(event); }

std::vector<std::string> plan_card_item_texts(const json::Array& items, std::size_t limit) {
  std::vector<std::string> out;
  // Taking the smaller number keeps the loop inside the array: a limit of 12 gives 12 lines for 20
  // items and 5 lines for 5 items. Items beyond the limit are dropped without a marker.
  const std::size_t n = std::min(limit, items.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(item_text(items[i]));
  return out;
}

// An empty list, or one that holds only the skipped tool, gives an empty array and not null, which
// is the form that offers no tools.
json::Value model_tools(const std::vector<AgentToolDescriptor>& tools) {
  json::Array out;
  out.reserve(tools.size());
  for (const AgentToolDescriptor& tool : tools) {
    if (tool.name == kApplyPlanTool) continue;
    json::Object function;
    function.insert_or_assign("name", tool.name);
    function.insert_or_assign("description", tool.description);
    // The schema is copied exactly as the tool declares it; nothing here checks or completes it.
    function.insert_or_assign("parameters", tool.input_schema);
    json::Object definition;
    definition.insert_or_assign("type", "function");
    definition.insert_or_assign("function", std::move(function));
    out.push_back(std::move(definition));
  }
  return out;
}

}  // namespace vexa::agent::harness
