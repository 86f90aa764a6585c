#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "vexa-core/src/json_document.hpp"
#include "vexa-model/src/tag_value.hpp"
#include "vexa-server/src/views/tag_view.hpp"

// A listed tag as JSON, written in one place for the answers that show one:
// the REST listing and the tag tool lay it out differently, and each
// difference is an option of TagJsonForm. Pure; any thread.
namespace vexa::server::views {

struct TagJsonForm {
  // Every object's keys in byte order, with only the definition's members
  // that the tool shows (access, address, channel_id, collect_mode,
  // data_type, desc, expression, group, hi, kind, lo, name,
  // poll_interval_ms, unit; hi and lo null when unset); else the
  // definition's record as it writes itself, then `live`, `references`,
  // `used` and `collect_policy`, the nested objects in their records' order.
  bool byte_order = false;
  // The live entry as the members `live_value`, `quality` and `updated_at`;
  // else as one object `live` {name, value, quality, updated_at, source}.
  bool flat_live = false;
  // A tag without a collect policy has `collect_policy` null; else none.
  bool null_policy = false;
  // The number of references as `reference_count` too.
  bool reference_count = false;
};

// The form of the REST listing (compact) and that of the tag tool (pretty).
inline constexpr TagJsonForm kListingForm{};
inline constexpr TagJsonForm kToolForm{true, true, true, true};

// The live entry of a table tag that has none: no value, quality
// not_inited, source "unpolled".
model::TagValueEntry unpolled_entry(std::string name);

// Where the values that follow the live entry lie in the text that a writer
// fills: per value in the order of write_live_part(), where it begins and
// where it ends. Set by write_tag() when the sink writes into `out` as it
// goes (a TextWriter).
struct LiveMarks {
  const std::string* out = nullptr;
  std::vector<std::size_t> at;
};

// Writes `v` as one JSON object in `form`. With `marks`, records around each
// value that depends on the live entry alone.
void write_tag(core::json::Sink& sink, const TagView& v, const TagJsonForm& form, LiveMarks* marks = nullptr);

// The number of values of a tag in `form` that depend on the live entry
// alone: the listing one (the object `live`), the tool three (`live_value`,
// `quality`, `updated_at`).
std::size_t live_part_count(const TagJsonForm& form);

// Writes value `i` of those of `e` (below live_part_count()) as write_tag()
// writes it.
void write_live_part(core::json::Sink& sink, const model::TagValueEntry& e, const TagJsonForm& form, std::size_t i);

// Appends the member `collect_policy` of `policy` as write_tag() writes it
// in a compact form, as it continues an object with members before it (a
// comma, then the member); nothing where write_tag() writes none.
void append_policy_member(std::string& out, const std::optional<CollectPolicy>& policy, const TagJsonForm& form);

}  // namespace vexa::server::views
