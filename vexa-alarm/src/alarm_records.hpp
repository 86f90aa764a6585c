#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-model/src/point_value.hpp"
#include "vexa-model/src/tag_value.hpp"

// The records of the alarm database: plain values that the engine keeps in
// memory and hands out as whole copies, and the stored form of the trigger
// snapshot.
namespace vexa::alarm::engine {

// One tag's state at the moment an alarm was raised.
struct AlarmSnapshotEntry {
  std::string tag;
  std::string label;
  std::optional<model::PointValue> value;  // absent: the values held no entry, or null
  std::string unit;
  model::Quality quality = model::Quality::kNotInited;

  friend bool operator==(const AlarmSnapshotEntry&, const AlarmSnapshotEntry&) = default;
};

// `tag`, `label`, `unit` and `quality` required, `value` optional and written
// as null when absent; also read from an array of the five in field order.
const core::json::RecordOf<AlarmSnapshotEntry>& json_record(std::type_identity<AlarmSnapshotEntry>);

// The alarm of a rule that is active now; at most one per rule.
struct ActiveAlarm {
  std::string id;
  std::string rule_id;
  std::string rule_name;
  std::string tag;
  std::optional<std::string> device_screen_id;
  std::optional<std::string> device_unit_id;
  std::string device_name;
  std::string group;  // column group_name
  model::AlarmSeverity severity = model::AlarmSeverity::kMedium;
  model::AlarmCondition condition = model::AlarmCondition::kHigh;
  std::string message;
  double trigger_value = 0.0;
  double current_value = 0.0;
  double limit_value = 0.0;
  std::string unit;
  std::string triggered_at;
  std::int64_t triggered_at_ms = 0;
  bool acknowledged = false;
  std::string ack_by;
  std::string ack_at;
  std::string ack_note;
  std::vector<AlarmSnapshotEntry> snapshot;  // column snapshot_json
  bool notify_due = false;
  std::string notified_at;

  friend bool operator==(const ActiveAlarm&, const ActiveAlarm&) = default;
};

// Why an alarm recovered: its value came back, its rule went away or was
// disabled, it was shelved, or its device is in a status that suppresses it.
enum class RecoverReason : std::uint8_t { kNormal, kDisabled, kShelved, kSuppressed };

// The words of RecoverReason as the history stores and answers them.
inline constexpr std::string_view kRecoverReasonWords[] = {"normal", "disabled", "shelved", "suppressed"};

constexpr std::string_view word(RecoverReason r) { return kRecoverReasonWords[static_cast<std::size_t>(r)]; }

// A recovered alarm. The instant of the recovery is stored beside it but is
// not part of the record.
struct AlarmHistoryRecord {
  std::string id;
  std::string rule_id;
  std::string rule_name;
  std::string tag;
  std::string device_name;
  std::string group;
  model::AlarmSeverity severity = model::AlarmSeverity::kMedium;
  model::AlarmCondition condition = model::AlarmCondition::kHigh;
  std::string message;
  double trigger_value = 0.0;
  std::optional<double> recover_value;
  double limit_value = 0.0;
  std::string unit;
  std::string triggered_at;
  std::string recovered_at;
  std::int64_t duration_sec = 0;
  double duration_min = 0.0;
  double duration_hour = 0.0;
  std::string recover_reason;  // the word of a RecoverReason, as stored
  bool acknowledged = false;
  std::string ack_by;
  std::string ack_at;
  std::string ack_note;
  std::vector<AlarmSnapshotEntry> snapshot;

  friend bool operator==(const AlarmHistoryRecord&, const AlarmHistoryRecord&) = default;
};

// A rule taken out of alarming until `expires_at_ms`.
struct AlarmShelve {
  std::string rule_id;
  std::string rule_name;
  std::string shelved_by;
  std::string reason;
  std::string shelved_at;
  std::string expires_at;
  std::int64_t expires_at_ms = 0;

  friend bool operator==(const AlarmShelve&, const AlarmShelve&) = default;
};

// The text of snapshot_json: a compact array of entry objects, numbers in
// their file form (12.0), non-finite numbers as null.
std::string write_snapshot_json(std::span<const AlarmSnapshotEntry> entries);

// The entries of a stored snapshot_json; the empty list for a text that is
// not such an array. Never fails and reports nothing.
std::vector<AlarmSnapshotEntry> read_snapshot_json(std::string_view text);

// A stored condition word, compared exactly: "low", "equal" and "not_equal"
// give theirs, every other text `high`.
model::AlarmCondition condition_from_stored(std::string_view word);

}  // namespace vexa::alarm::engine
