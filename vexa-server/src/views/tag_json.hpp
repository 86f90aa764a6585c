#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Whether write_live_part() writes the same text of `a` as of `b` in every
// form: the same members, numbers alike to the bit (0 and -0 are written
// apart).
bool same_live_text(const model::TagValueEntry& a, const model::TagValueEntry& b);

// Appends to `out` a text of items written before, `before` up to `end`,
// with the live text of each item that `changed(i)` says is no longer what
// it was written from replaced by what `write(to, i)` appends to `to`; what
// lies between is copied, the runs of unchanged items in one piece. `at`:
// per item i, where its live text lies in `before`, [at[2i], at[2i + 1]), in
// order; set to where it lies in `out`. The items are taken in up to
// `parts` parts side by side (in_parts.hpp), so `changed` and `write` are
// called from several threads at once, once per item. Returns the number
// of items written again; none, with `out` and `at` untouched, when `at`
// does not mark places in order up to `end`, `end` lies past `before`, or
// `out`'s room holds `before`: the caller then writes the text whole.
std::optional<std::size_t> splice_live_texts(std::string_view before, std::size_t end, std::span<std::size_t> at,
                                             std::string& out, std::size_t parts,
                                             const std::function<bool(std::size_t)>& changed,
                                             const std::function<void(std::string&, std::size_t)>& write);

// With this environment variable set to 1, every text spliced by
// splice_live_texts() is compared with one written whole (a debug mode; it
// costs a whole write per answer).
inline constexpr std::string_view kCheckSpliceEnv = "VEXA_CHECK_SPLICE";

// Whether the check is on: as set_splice_check() last set it, else whether
// kCheckSpliceEnv was 1 when first asked. Any thread.
bool splice_check_on();
// Turns the check on or off for the rest of the process (tests, which do
// not change the environment of a running process). Any thread.
void set_splice_check(bool on);

// Whether `spliced` equals `whole`; when not, logs at error level `what`,
// the first offset where they differ and both sizes. Any thread.
bool same_as_written_whole(std::string_view spliced, std::string_view whole, std::string_view what);

// Appends the member `collect_policy` of `policy` as write_tag() writes it
// in a compact form, as it continues an object with members before it (a
// comma, then the member); nothing where write_tag() writes none.
void append_policy_member(std::string& out, const std::optional<CollectPolicy>& policy, const TagJsonForm& form);

}  // namespace vexa::server::views
