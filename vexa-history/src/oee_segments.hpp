#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "vexa-core/src/error.hpp"
#include "vexa-model/src/device_status.hpp"
#include "vexa-model/src/oee_config.hpp"
#include "vexa-model/src/tag_value.hpp"

// The device-state side of the OEE statistics, apart from its database:
// which shift an instant belongs to, which status an equipment is in, and
// the segment tracker, the state machine that splits each equipment's time
// into segments at shift ends and status changes and books its counters.
// What it writes goes through a SegmentWriter, which the OEE store
// implements over oee.sqlite.
namespace vexa::history {

// The shift of an instant.
struct ShiftSlot {
  std::string shift_date;  // "%Y-%m-%d" of the day the shift began
  std::string shift_id;
  std::string shift_name;
  std::int64_t end_ms = 0;

  friend bool operator==(const ShiftSlot&, const ShiftSlot&) = default;
};

inline constexpr std::string_view kUnscheduledId = "unscheduled";
inline constexpr std::string_view kUnscheduledName = "非排班时段";

// The first shift of `shifts` (in list order) that holds the local time of
// `now_ms`; shifts whose times do not parse never match. Outside every
// shift: "unscheduled" of today until the next local midnight. An instant
// outside the calendar range is read as the current time. Never fails.
ShiftSlot shift_at(std::int64_t now_ms, const std::vector<model::ShiftDef>& shifts);

// "<screen id>/<unit id>" -> the unit's current device status.
using model::DeviceStatusMap;
// "<device screen id>/<device unit id>" of the active alarms that name both.
using AlarmKeySet = boost::unordered_flat_set<std::string, model::TextHash, std::equal_to<>>;

// The equipment key: screen_id "/" unit_id, untrimmed.
std::string equipment_key(const model::EquipmentOeeConfig& equipment);

// Whether a signal tag is on in the values: a good value that is true, a
// finite number with |v| > 1e-9, or one of the texts "1", "on", "run",
// "true", "alarm" (trimmed, ASCII case ignored). Everything else is off.
bool signal_is_on(const std::optional<std::string>& tag, const model::TagValueMap& values);

// The increment of a counter tag against the last accepted reading, which
// it updates: 0 and no update for an unusable value (not set, missing, not
// good, not a finite number >= 0); the first reading only sets the base; a
// counter that went back counts its new value.
double counter_delta(const std::optional<std::string>& tag, const model::TagValueMap& values,
                     std::optional<double>& last);

// The status of an equipment, in report order.
enum class OeeStatus { kRun, kStop, kAlarm, kStandby, kChangeover, kMaint, kOffline };

// The status words as stored and answered, by OeeStatus.
inline constexpr std::string_view kStatusWords[] = {"run",        "stop",  "alarm",  "standby",
                                                    "changeover", "maint", "offline"};

inline std::string_view status_word(OeeStatus status) { return kStatusWords[static_cast<std::size_t>(status)]; }
// A status equals its word.
inline bool operator==(OeeStatus status, std::string_view word) { return status_word(status) == word; }

// The status of one equipment: alarm tag, then the active alarms, then stop
// tag, then run tag, then the unit's status word.
OeeStatus equipment_status(const model::EquipmentOeeConfig& equipment, std::string_view key,
                           const DeviceStatusMap& statuses, const AlarmKeySet& alarm_keys,
                           const model::TagValueMap& values);

// The segment an equipment is in now, as the tracker keeps it.
struct OpenSegment {
  std::string equipment_id;
  std::string device_name;
  OeeStatus status = OeeStatus::kStop;
  std::string shift_date;
  std::string shift_id;
  std::int64_t row_id = 0;
  std::int64_t start_ms = 0;
  std::int64_t last_seen_ms = 0;
  std::int64_t last_written_ms = 0;
  std::int64_t shift_end_ms = 0;

  friend bool operator==(const OpenSegment&, const OpenSegment&) = default;
};

// Where the tracker writes segments and counters. Failures are the
// writer's; the tracker hands them on.
class SegmentWriter {
 public:
  virtual ~SegmentWriter() = default;
  // A new segment row of `equipment` (its key `key`); the row's id.
  virtual core::Result<std::int64_t> insert_segment(const model::EquipmentOeeConfig& equipment, std::string_view key,
                                                    OeeStatus status, std::int64_t start_ms, std::int64_t end_ms,
                                                    const ShiftSlot& slot) = 0;
  // Moves the end of the segment row `row_id` (begun at `start_ms`).
  virtual core::Result<void> update_segment_end(std::int64_t row_id, std::int64_t start_ms, std::int64_t end_ms) = 0;
  // Adds to the equipment's counters of the shift.
  virtual core::Result<void> add_counters(const ShiftSlot& slot, std::string_view key, double output, double reject,
                                          bool alarm) = 0;
  // Deletes the rows of shift dates before `cutoff` ("%Y-%m-%d"); a failure
  // is not reported (the purge is tried again an hour later).
  virtual void purge_before(const std::string& cutoff) = 0;
};

using OpenMap = boost::unordered_flat_map<std::string, OpenSegment, model::TextHash, std::equal_to<>>;

// The open segment and the counter readings of every equipment. Not
// thread-safe: its owner serialises all use. Copyable, so that an owner can
// keep the state of before a tick and put it back when the tick's writes are
// rolled back.
class SegmentTracker {
 public:
  // One device-state tick at `now_ms`: the status of every enabled
  // equipment, its segment split at shift ends and status changes, written
  // back when more than 9,999 ms old, its counter increments and alarm
  // entries booked to the shift of now, and at most once an hour the purge
  // by retention (clamped to 7..3650 days). An open segment of an equipment
  // that is no longer ticked is ended at its last seen instant and dropped,
  // with its counter readings. On a failure the tracker stops part-way:
  // the owner puts back its copy of before.
  core::Result<void> tick(const model::OeeProjectConfig& config, const DeviceStatusMap& statuses,
                          const AlarmKeySet& alarm_keys, const model::TagValueMap& values, std::int64_t now_ms,
                          SegmentWriter& out);
  // Writes every open segment's end up to its last seen instant where it
  // lags; the segments stay open. On a failure as tick().
  core::Result<void> flush(SegmentWriter& out);

  const OpenMap& open() const { return open_; }

 private:
  struct CounterReadings {
    std::optional<double> last_output;
    std::optional<double> last_reject;
  };
  using CounterMap = boost::unordered_flat_map<std::string, CounterReadings, model::TextHash, std::equal_to<>>;

  core::Result<void> tick_one(const model::EquipmentOeeConfig& eq, const std::string& key, OeeStatus status,
                              const model::OeeProjectConfig& config, const ShiftSlot& slot, std::int64_t now_ms,
                              SegmentWriter& out, bool& count_alarm);
  core::Result<void> drop_unticked(
      const boost::unordered_flat_set<std::string, model::TextHash, std::equal_to<>>& ticked, SegmentWriter& out);

  OpenMap open_;
  CounterMap counters_;
  std::int64_t last_purge_ms_ = 0;
};

// The whole seconds from `start_ms` to `end_ms`; 0 when the end is before
// the start.
std::int64_t duration_sec(std::int64_t start_ms, std::int64_t end_ms);

}  // namespace vexa::history
