// The engine's operations that people trigger: acknowledgement, shelving
// and the lists they see.
#include "vexa-alarm/src/engine.hpp"

#include <algorithm>
#include <utility>

#include "vexa-alarm/src/alarm_text.hpp"

namespace vexa::alarm::engine {

namespace {

constexpr std::uint32_t kMaxShelveMinutes = 10080;

// The four acknowledgement fields handled as one unit, serving both as the new values to set and
// as the snapshot that puts an alarm back after a failed write. A further acknowledgement field
// must be added to both of() and apply_to(), or a rollback would miss it.
struct Acknowledgement {
  bool acknowledged = false;
  std::string ack_by;
  std::string ack_at;
  std::string ack_note;

  static Acknowledgement of(const ActiveAlarm& a) { return {a.acknowledged, a.ack_by, a.ack_at, a.ack_note}; }
  void apply_to(ActiveAlarm& a) const {
    a.acknowledged = acknowledged;
    a.ack_by = ack_by;
    a.ack_at = ack_at;
    a.ack_note = ack_note;
  }
};

}  // namespace

core::Result<ActiveAlarm> AlarmEngine::acknowledge(std::string_view id, std::string_view person, std::string_view note,
                                                   std::int64_t now_ms) {
  // The map is keyed by rule id, so this lookup is direct; only when it misses does a scan compare
  // the alarms' own ids. A text matching both kinds of id therefore picks the rule's alarm.
  auto it = active_.find(id);
  if (it == active_.end()) {
    it = std::find_if(active_.begin(), active_.end(), [&](const auto& entry) { return entry.second.id == id; });
  }
  if (it == active_.end()) return core::fail("找不到活动报警：" + std::string(id), core::ErrorKind::kNotFound);
  ActiveAlarm& alarm = it->second;
  // The first acknowledgement stands: a repeated call writes nothing and keeps the earlier person,
  // time and note.
  if (alarm.acknowledged) return alarm;
  const Acknowledgement before = Acknowledgement::of(alarm);
  Acknowledgement{true, operator_name(person), format_local_time(now_ms), operator_text(note)}.apply_to(alarm);
  // Memory follows the file: a failed write leaves the alarm unacknowledged,
  // so that a retry writes again.
  if (auto written = write_active(alarm); !written) {
    before.apply_to(alarm);
    return core::fail(std::move(written.error()));
  }
  return alarm;
}

core::Result<std::size_t> AlarmEngine::acknowledge_all(std::string_view person, std::string_view note,
                                                       std::int64_t now_ms) {
  // Built once before the loop, so that all alarms of one call carry the same time text.
  const Acknowledgement ack{true, operator_name(person), format_local_time(now_ms), operator_text(note)};
  std::size_t count = 0;
  for (auto& [rule_id, alarm] : active_) {
    // Skipping these also lets a call repeated after a failure go on with the rest, since alarms
    // already written stay acknowledged. The map has no defined order, so which ones those are is
    // not predictable.
    if (alarm.acknowledged) continue;
    const Acknowledgement before = Acknowledgement::of(alarm);
    ack.apply_to(alarm);
    if (auto written = write_active(alarm); !written) {
      before.apply_to(alarm);
      return core::fail(std::move(written.error()));
    }
    ++count;
  }
  return count;
}

core::Result<AlarmShelve> AlarmEngine::shelve(const model::AlarmRule& rule, std::uint32_t minutes,
                                              std::string_view person, std::string_view reason, std::int64_t now_ms) {
  if (minutes == 0 || minutes > kMaxShelveMinutes) {
    return core::fail("屏蔽时长需在 1 分钟至 7 天（10080 分钟）之间", core::ErrorKind::kInvalid);
  }
  // Worked in signed 64-bit milliseconds: 30 minutes add 1,800,000, and the longest shelve adds
  // 604,800,000.
  const std::int64_t expires_at_ms = now_ms + static_cast<std::int64_t>(minutes) * 60'000;
  AlarmShelve shelve{
      .rule_id = rule.id,
      .rule_name = rule.name,
      .shelved_by = operator_name(person),
      .reason = operator_text(reason),
      .shelved_at = format_local_time(now_ms),
      .expires_at = format_local_time(expires_at_ms),
      .expires_at_ms = expires_at_ms,
  };
  // The row goes first, so a failed write returns with any earlier shelve of the rule still in
  // memory.
  if (auto stored = store_->upsert_shelve(shelve); !stored) return core::fail(std::move(stored.error()));
  shelves_.insert_or_assign(rule.id, shelve);
  drop_pending(rule.id);
  // On a failure the shelve stands and the next pass recovers the alarm.
  if (auto recovered = recover(rule.id, std::nullopt, RecoverReason::kShelved, now_ms, shelve.shelved_at); !recovered) {
    return core::fail(std::move(recovered.error()));
  }
  return shelve;
}

core::Result<bool> AlarmEngine::unshelve(std::string_view rule_id) {
  // Deletes without looking in memory first, so a row that load() skipped as unreadable goes too;
  // the result is then false although the call succeeded.
  if (auto deleted = store_->delete_shelve(rule_id); !deleted) return core::fail(std::move(deleted.error()));
  const auto it = shelves_.find(rule_id);
  if (it == shelves_.end()) return false;
  shelves_.erase(it);
  return true;
}

std::vector<ActiveAlarm> AlarmEngine::active_alarms() const { return *shared_active_alarms(); }

std::shared_ptr<const std::vector<ActiveAlarm>> AlarmEngine::shared_active_alarms() const {
  if (list_) return list_;
  // Sorting pointers avoids moving whole alarms about; they stay valid because the map is not
  // changed during this call.
  std::vector<const ActiveAlarm*> order;
  order.reserve(active_.size());
  for (const auto& [rule_id, alarm] : active_) order.push_back(&alarm);
  std::ranges::stable_sort(order, [](const ActiveAlarm* a, const ActiveAlarm* b) {
    // The higher severity value comes first, then the later trigger time. Alarms equal in both
    // keep the map's iteration order, which is arbitrary.
    if (a->severity != b->severity) return a->severity > b->severity;
    return a->triggered_at_ms > b->triggered_at_ms;
  });
  // The last list is written over when nobody holds it any more: its texts
  // keep their buffers, as most alarms stay from one pass to the next.
  if (!built_ || built_.use_count() > 1) built_ = std::make_shared<std::vector<ActiveAlarm>>();
  // A vector still held by a caller has been replaced by a new one at this point, so a list
  // already handed out does not change under its reader.
  std::vector<ActiveAlarm>& out = *built_;
  out.resize(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) out[i] = *order[i];
  list_ = built_;
  return list_;
}

std::vector<AlarmShelve> AlarmEngine::active_shelves(std::int64_t now_ms) const {
  std::vector<AlarmShelve> out;
  for (const auto& [rule_id, shelve] : shelves_) {
    // The end itself is excluded: a shelve ending at 60000 is listed at 59999 but not at 60000,
    // even while its entry is still in the map.
    if (now_ms < shelve.expires_at_ms) out.push_back(shelve);
  }
  std::ranges::stable_sort(out, {}, &AlarmShelve::expires_at_ms);
  return out;
}

}  // namespace vexa::alarm::engine
