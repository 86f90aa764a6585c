/*
 * Converts trigger snapshots to and from the text of one database column, and stored condition
 * words to their enum. Writing and reading share one json_record, so a changed key also affects
 * rows already stored.
 */
#include "vexa-alarm/src/alarm_records.hpp"

namespace vexa::alarm::engine {

const core::json::RecordOf<AlarmSnapshotEntry>& json_record(std::type_identity<AlarmSnapshotEntry>) {
  namespace json = core::json;
  static const auto r =
      json::Record::of<AlarmSnapshotEntry>("AlarmSnapshotEntry",
                                           {
                                               json::required<&AlarmSnapshotEntry::tag>("tag"),
                                               json::required<&AlarmSnapshotEntry::label>("label"),
                                               json::field<&AlarmSnapshotEntry::value>("value").null_when_absent(),
                                               json::required<&AlarmSnapshotEntry::unit>("unit"),
                                               json::required<&AlarmSnapshotEntry::quality>("quality"),
                                           })
          .positional();
  return r;
}

std::string write_snapshot_json(std::span<const AlarmSnapshotEntry> entries) {
  std::string out;
  core::json::TextWriter w(out, core::json::Layout::kCompact, core::NumberForm::kFile);
  w.begin_array();
  // Entries go straight into the output text; an empty span gives "[]".
  for (const AlarmSnapshotEntry& e : entries) core::json::Codec<AlarmSnapshotEntry>::write(w, e);
  w.end_array();
  return out;
}

std::vector<AlarmSnapshotEntry> read_snapshot_json(std::string_view text) {
  auto read = core::json::read_text<std::vector<AlarmSnapshotEntry>>(text);
  // Any read error drops the whole list, so callers cannot tell a damaged text from an empty
  // snapshot.
  if (!read) return {};
  return std::move(*read);
}

// Case matters: "LOW" gives kHigh, as does an empty word.
model::AlarmCondition condition_from_stored(std::string_view word) {
  if (word == "low") return model::AlarmCondition::kLow;
  if (word == "equal") return model::AlarmCondition::kEqual;
  if (word == "not_equal") return model::AlarmCondition::kNotEqual;
  return model::AlarmCondition::kHigh;
}

}  // namespace vexa::alarm::engine
