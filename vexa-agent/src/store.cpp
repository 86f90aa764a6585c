/*
 * Turns the records attached to a chat message into compact JSON lists and back, and steps through
 * the image parts of a content array. Each json_record() overload names the JSON keys of one
 * record type, and the write and read functions hand whole lists of these records to the JSON
 * library. SqliteSessionStore keeps the resulting text in its columns.
 */
#include "vexa-agent/src/store.hpp"

#include "vexa-agent/src/json_fields.hpp"
#include "vexa-core/src/json_document.hpp"

namespace vexa::agent::store {

namespace json = core::json;

namespace {

// Drops the parser's error and keeps only the fact of failure, so each caller decides what an
// unreadable list means.
template <typename T>
std::optional<std::vector<T>> read_list(std::string_view text) {
  auto list = json::read_text<std::vector<T>>(text);
  if (!list) return std::nullopt;
  return std::move(*list);
}

// A part whose "type" yields no string is simply not an image; the pointer is tested before it is
// read.
bool is_image(const core::json::Value& element) {
  const std::string* type = fields::string_of(element, "type");
  return type && *type == "image";
}

}  // namespace

// The parameter only selects the overload by type and carries no data. The description is a
// function-local static: built on the first call, even with several threads calling, and valid for
// the rest of the program, so returning a reference is fine.
const json::RecordOf<ToolStepRecord>& json_record(std::type_identity<ToolStepRecord>) {
  static const auto r = json::Record::of<ToolStepRecord>("ToolStepRecord",
                                                         {
                                                             json::required<&ToolStepRecord::call_id>("call_id"),
                                                             json::required<&ToolStepRecord::name>("name"),
                                                             json::required<&ToolStepRecord::title>("title"),
                                                             json::required<&ToolStepRecord::ok>("ok"),
                                                             json::required<&ToolStepRecord::summary>("summary"),
                                                         })
                            .positional();
  return r;
}

// Stored rows hold these key strings, so a renamed key no longer matches cards written earlier.
// Three fields are declared with field rather than required: blocked_reason, result_text and
// target_screen_id.
const json::RecordOf<PlanCardRecord>& json_record(std::type_identity<PlanCardRecord>) {
  static const auto r =
      json::Record::of<PlanCardRecord>("PlanCardRecord",
                                       {
                                           json::required<&PlanCardRecord::plan_id>("plan_id"),
                                           json::required<&PlanCardRecord::action>("action"),
                                           json::required<&PlanCardRecord::summary>("summary"),
                                           json::required<&PlanCardRecord::items>("items"),
                                           json::required<&PlanCardRecord::warnings>("warnings"),
                                           json::required<&PlanCardRecord::blocked>("blocked"),
                                           json::field<&PlanCardRecord::blocked_reason>("blocked_reason"),
                                           json::required<&PlanCardRecord::status>("status"),
                                           json::field<&PlanCardRecord::result_text>("result_text"),
                                           json::field<&PlanCardRecord::target_screen_id>("target_screen_id"),
                                       })
          .positional();
  return r;
}

// These lists fill widgets_json, the column that open_session_database() adds to older tables.
const json::RecordOf<WidgetCardRecord>& json_record(std::type_identity<WidgetCardRecord>) {
  static const auto r = json::Record::of<WidgetCardRecord>("WidgetCardRecord",
                                                           {
                                                               json::required<&WidgetCardRecord::id>("id"),
                                                               json::required<&WidgetCardRecord::title>("title"),
                                                           })
                            .positional();
  return r;
}

// An empty list is written as [], the same text as the columns' default, so rows with and without
// an explicit value read alike.
std::string write_tool_steps(const std::vector<ToolStepRecord>& steps) { return json::to_compact(steps); }
std::string write_plan_cards(const std::vector<PlanCardRecord>& cards) { return json::to_compact(cards); }
std::string write_widgets(const std::vector<WidgetCardRecord>& widgets) { return json::to_compact(widgets); }

// No value means the text could not be read, which is different from an empty list. get_session()
// treats both as empty.
std::optional<std::vector<ToolStepRecord>> read_tool_steps(std::string_view text) {
  return read_list<ToolStepRecord>(text);
}
// Here the difference matters: set_plan_card_status() leaves a message alone when this gives no
// value, and so keeps its stored text.
std::optional<std::vector<PlanCardRecord>> read_plan_cards(std::string_view text) {
  return read_list<PlanCardRecord>(text);
}
std::optional<std::vector<WidgetCardRecord>> read_widgets(std::string_view text) {
  return read_list<WidgetCardRecord>(text);
}

// Works as a cursor: the result carries the image and the index to pass as `from` next time. For
// the parts text, image, text, image, a start at 0 finds index 1 and returns 2, then 2 finds index
// 3 and returns 4, and 4 finds nothing. A `from` at or past the end is allowed and ends the walk.
std::optional<ImageStep> next_image_part(const core::json::Array& parts, std::size_t from) {
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (!is_image(parts[i])) continue;
    // An image part without a "media" string is taken to be image/jpeg.
    return ImageStep{{fields::string_or(parts[i], "media", "image/jpeg"), fields::string_or(parts[i], "data")}, i + 1};
  }
  return std::nullopt;
}

}  // namespace vexa::agent::store
