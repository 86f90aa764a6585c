/*
 * Turns the equipment states seen at each tick into stored status segments and shift counters. A
 * tick finds the current shift slot, derives a status for each enabled equipment, then opens,
 * splits or extends its segment through the writer and books output, rejects and new alarms.
 * Equipment that is no longer ticked is closed and forgotten, and old data is purged from time to
 * time. Open segments live in memory and their rows lag behind, so flush must run before the
 * tracker goes away, or the latest stretch is lost.
 */
#include "vexa-history/src/oee_segments.hpp"

#include <algorithm>
#include <limits>

#include "vexa-core/src/saturating.hpp"
#include "vexa-history/src/history_time.hpp"

namespace vexa::history {

namespace {

// Both limits are compared with ">", so a write-back is due from 10,000 ms on and a purge from
// 3,600,000 ms, one hour.
constexpr std::int64_t kWriteBackAfterMs = 9999;
constexpr std::int64_t kPurgeAfterMs = 3'599'999;

using KeySet = boost::unordered_flat_set<std::string, model::TextHash, std::equal_to<>>;

// The row has just been inserted with this instant, so start, last sighting and last write begin
// equal.
OpenSegment new_segment(std::string_view key, const model::EquipmentOeeConfig& eq, OeeStatus status,
                        const ShiftSlot& slot, std::int64_t row_id, std::int64_t now_ms) {
  return OpenSegment{std::string(key), eq.device_name, status, slot.shift_date, slot.shift_id,
                     row_id,           now_ms,         now_ms, now_ms,          slot.end_ms};
}

}  // namespace

// A reversed interval gives 0 and a difference too large for 64 bits gives the largest value. Part
// seconds are dropped: 1999 ms is 1.
std::int64_t duration_sec(std::int64_t start_ms, std::int64_t end_ms) {
  std::int64_t d = 0;
  if (__builtin_sub_overflow(end_ms, start_ms, &d))
    d = end_ms > start_ms ? std::numeric_limits<std::int64_t>::max() : 0;
  return std::max<std::int64_t>(d, 0) / 1000;
}

// The order is the priority: alarm tag, active alarm, stop tag, run tag, and only then the
// reported device status. A stop signal therefore wins over a run signal that is on as well.
// Equipment without a reported status counts as stopped.
OeeStatus equipment_status(const model::EquipmentOeeConfig& equipment, std::string_view key,
                           const DeviceStatusMap& statuses, const AlarmKeySet& alarm_keys,
                           const model::TagValueMap& values) {
  if (signal_is_on(equipment.alarm_tag, values)) return OeeStatus::kAlarm;
  if (alarm_keys.contains(key)) return OeeStatus::kAlarm;
  if (signal_is_on(equipment.stop_tag, values)) return OeeStatus::kStop;
  if (signal_is_on(equipment.run_tag, values)) return OeeStatus::kRun;
  const auto found = statuses.find(key);
  if (found == statuses.end()) return OeeStatus::kStop;
  switch (found->second) {
    case model::DeviceStatus::kRun: return OeeStatus::kRun;
    case model::DeviceStatus::kFault: return OeeStatus::kAlarm;
    case model::DeviceStatus::kMaint: return OeeStatus::kMaint;
    case model::DeviceStatus::kStandby: return OeeStatus::kStandby;
    case model::DeviceStatus::kOffline: return OeeStatus::kOffline;
    case model::DeviceStatus::kChangeover: return OeeStatus::kChangeover;
    case model::DeviceStatus::kStop: break;
  }
  return OeeStatus::kStop;
}

core::Result<void> SegmentTracker::tick(const model::OeeProjectConfig& config, const DeviceStatusMap& statuses,
                                        const AlarmKeySet& alarm_keys, const model::TagValueMap& values,
                                        std::int64_t now_ms, SegmentWriter& out) {
  const ShiftSlot slot = shift_at(now_ms, config.shifts);
  KeySet ticked;
  ticked.reserve(config.equipments.size());
  std::string key;
  for (const model::EquipmentOeeConfig& eq : config.equipments) {
    if (!eq.enabled) continue;
    key = equipment_key(eq);
    const OeeStatus status = equipment_status(eq, key, statuses, alarm_keys, values);
    bool count_alarm = false;
    if (auto r = tick_one(eq, key, status, config, slot, now_ms, out, count_alarm); !r) return r;
    ticked.insert(key);

    // Creates empty readings for new equipment, so its first counter values set the baseline and
    // book nothing.
    CounterReadings& readings = counters_[key];
    const double output = counter_delta(eq.output_tag, values, readings.last_output);
    const double reject = counter_delta(eq.reject_tag, values, readings.last_reject);
    if (output > 0 || reject > 0 || count_alarm) {
      if (auto r = out.add_counters(slot, key, output, reject, count_alarm); !r) return r;
    }
  }
  // Comes before the return for an empty list, so that removing the last equipment still closes
  // its segment.
  if (auto r = drop_unticked(ticked, out); !r) return r;
  if (config.equipments.empty()) return {};
  if (core::saturating_sub(now_ms, last_purge_ms_) > kPurgeAfterMs) {
    // Keeps a retention of 0 from purging everything before today.
    const std::uint32_t days = std::clamp<std::uint32_t>(config.retention_days, 7, 3650);
    out.purge_before(local_day(now_ms).minus_days(days).to_string());
    last_purge_ms_ = now_ms;
  }
  return {};
}

// The segment of one ticked equipment: opened, split at the shift ends it
// passed, split at a status change, or extended (and written back when due).
// `count_alarm`: set when a segment in alarm begins.
core::Result<void> SegmentTracker::tick_one(const model::EquipmentOeeConfig& eq, const std::string& key,
                                            OeeStatus status, const model::OeeProjectConfig& config,
                                            const ShiftSlot& slot, std::int64_t now_ms, SegmentWriter& out,
                                            bool& count_alarm) {
  auto found = open_.find(key);
  if (found == open_.end()) {
    auto row = out.insert_segment(eq, key, status, now_ms, now_ms, slot);
    if (!row) return core::fail(std::move(row.error()));
    open_.emplace(key, new_segment(key, eq, status, slot, *row, now_ms));
    count_alarm = status == OeeStatus::kAlarm;
    return {};
  }
  OpenSegment& seg = found->second;
  if (seg.last_seen_ms > now_ms) return {};  // a clock that went back books nothing
  // Catches up one shift end at a time, in the old status. With shifts changing at 00:00, 08:00
  // and 16:00, a segment begun at 15:00 and next ticked at 01:00 is closed at 16:00, gets a row
  // from 16:00 to 00:00 and goes on from 00:00. The test on the start ends the loop if a new slot
  // does not end after its boundary.
  while (seg.shift_end_ms <= now_ms && seg.start_ms < seg.shift_end_ms) {
    const std::int64_t boundary = seg.shift_end_ms;
    if (auto r = out.update_segment_end(seg.row_id, seg.start_ms, boundary); !r) return r;
    const ShiftSlot next = shift_at(boundary, config.shifts);
    auto row = out.insert_segment(eq, key, seg.status, boundary, boundary, next);
    if (!row) return core::fail(std::move(row.error()));
    // The segment changes only after both writes succeeded; after a failure it still describes the
    // old row.
    seg.row_id = *row;
    seg.shift_date = next.shift_date;
    seg.shift_id = next.shift_id;
    seg.shift_end_ms = next.end_ms;
    seg.device_name = eq.device_name;
    seg.start_ms = boundary;
    seg.last_written_ms = boundary;
  }
  // The old row ends and the new one starts at the same instant, leaving neither gap nor overlap.
  if (seg.status != status) {
    if (auto r = out.update_segment_end(seg.row_id, seg.start_ms, now_ms); !r) return r;
    auto row = out.insert_segment(eq, key, status, now_ms, now_ms, slot);
    if (!row) return core::fail(std::move(row.error()));
    seg = new_segment(key, eq, status, slot, *row, now_ms);
    // Only a change into alarm counts. An alarm that runs on across a shift end is split above
    // without being counted again.
    count_alarm = status == OeeStatus::kAlarm;
    return {};
  }
  seg.device_name = eq.device_name;
  // Limits writes: with a tick each second, the row is extended about every 10 seconds. In
  // between, only `last_seen_ms` moves.
  if (core::saturating_sub(now_ms, seg.last_written_ms) > kWriteBackAfterMs) {
    if (auto r = out.update_segment_end(seg.row_id, seg.start_ms, now_ms); !r) return r;
    seg.last_written_ms = now_ms;
  }
  seg.last_seen_ms = now_ms;
  return {};
}

// An equipment that is not ticked any more ends where it was last seen, so
// that its return does not book the gap in its old status.
core::Result<void> SegmentTracker::drop_unticked(const KeySet& ticked, SegmentWriter& out) {
  std::vector<std::string> skipped;
  for (auto& [k, seg] : open_) {
    if (ticked.contains(std::string_view(k))) continue;
    if (seg.last_written_ms < seg.last_seen_ms) {
      if (auto r = out.update_segment_end(seg.row_id, seg.start_ms, seg.last_seen_ms); !r) return r;
    }
    // Erasing from `open_` inside the loop would invalidate its iterator, so the keys are
    // collected first.
    skipped.push_back(k);
  }
  for (const std::string& k : skipped) {
    open_.erase(k);
    // Forgetting the readings means that equipment which returns starts from a new baseline,
    // without booking what it produced while away.
    counters_.erase(k);
  }
  return {};
}

// Brings the rows up to the last sighting but leaves the segments open, so ticking can go on. Rows
// already up to date are skipped, so a call after a failure resumes with those still behind.
core::Result<void> SegmentTracker::flush(SegmentWriter& out) {
  for (auto& [key, seg] : open_) {
    if (seg.last_written_ms >= seg.last_seen_ms) continue;
    if (auto r = out.update_segment_end(seg.row_id, seg.start_ms, seg.last_seen_ms); !r) return r;
    seg.last_written_ms = seg.last_seen_ms;
  }
  return {};
}

}  // namespace vexa::history
