/*
 * Evaluates alarm rules against tag values and device states, and raises, refreshes and ends
 * alarms while keeping memory and store in step. Both evaluate() forms build a Pass for
 * run_pass(), which expires shelves, ends alarms of vanished rules, judges each rule, commits and
 * then purges old history. The writes of a pass share a store batch that is opened at the first
 * write. Memory changes as the pass goes, and pass.undo lists what to take back if that batch is
 * lost. unsynced_ names alarms whose stored row may lag behind memory, so that a later refresh
 * writes them again.
 */
#include "vexa-alarm/src/engine.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>

#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "vexa-alarm/src/alarm_text.hpp"
#include "vexa-core/src/saturating.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::alarm::engine {

namespace {

// Numbers the alarms raised since the process started, across engines.
std::atomic<std::uint64_t> ALARM_SEQUENCE{0};

constexpr double kEqualTolerance = 1e-9;
constexpr double kChangeTolerance = 1e-12;
// purge() runs once the gap is greater than this, so the smallest gap that passes is 3'600'000 ms,
// one hour.
constexpr std::int64_t kPurgeEveryMs = 3'599'999;
constexpr std::int64_t kHistoryKeepMs = 15'552'000'000;  // 180 days

// Differs between processes started at different times: the start time in
// ns, the process id in the high half.
std::uint64_t make_instance_tag() {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<std::uint64_t>(ns) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
}

// A value that a rule can compare: good quality, a boolean or a finite number.
std::optional<double> valid_value(const model::TagValueMap& values, std::string_view tag) {
  // A missing tag, an empty value, a quality other than good, text, NaN and infinity all give
  // nothing. evaluate_rule() takes that as unknown, not as normal: a lost reading neither raises
  // nor ends an alarm. A boolean becomes 1 or 0, so a high limit of 0.5 fires on true.
  const auto it = values.find(tag);
  if (it == values.end() || it->second.quality != model::Quality::kGood || !it->second.value) return std::nullopt;
  const auto& v = it->second.value->v;
  if (const bool* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
  if (const double* d = std::get_if<double>(&v); d && std::isfinite(*d)) return *d;
  return std::nullopt;
}

// A positive deadband moves the limit so that an active alarm is slower to end. With a high limit
// of 80 and a deadband of 2, an alarm is raised above 80 (deadband passed as 0), holds at 79
// because 79 > 78, and ends at 78. Equal and not-equal use the fixed tolerance only.
bool condition_holds(model::AlarmCondition c, double v, double t, double deadband) {
  switch (c) {
    case model::AlarmCondition::kHigh: return v > t - deadband;
    case model::AlarmCondition::kLow: return v < t + deadband;
    case model::AlarmCondition::kEqual: return std::fabs(v - t) < kEqualTolerance;
    case model::AlarmCondition::kNotEqual: return std::fabs(v - t) >= kEqualTolerance;
  }
  return false;
}

template <typename T>
bool assign_changed(T& field, const T& source) {
  if (field == source) return false;
  field = source;
  return true;
}

bool assign_changed(double& field, double source) {
  const bool changed = std::fabs(field - source) > kChangeTolerance;
  // Stored even when the move is too small to count, so memory follows the source exactly and only
  // the database write is saved.
  field = source;
  return changed;
}

AlarmHistoryRecord history_record(const ActiveAlarm& a, std::optional<double> value, RecoverReason reason,
                                  std::int64_t now_ms, std::string_view recovered_at) {
  // A clock set back behind the trigger time gives a negative span, which is recorded as 0
  // seconds.
  const std::int64_t elapsed = core::saturating_sub(now_ms, a.triggered_at_ms);
  const std::int64_t duration_sec = elapsed > 0 ? elapsed / 1000 : 0;
  // Minutes are rounded to two decimals and hours to three: 100 s becomes 1.67 min and 0.028 h.
  const auto secs = static_cast<double>(duration_sec);
  return AlarmHistoryRecord{
      .id = a.id,
      .rule_id = a.rule_id,
      .rule_name = a.rule_name,
      .tag = a.tag,
      .device_name = a.device_name,
      .group = a.group,
      .severity = a.severity,
      .condition = a.condition,
      .message = a.message,
      .trigger_value = a.trigger_value,
      .recover_value = value,
      .limit_value = a.limit_value,
      .unit = a.unit,
      .triggered_at = a.triggered_at,
      .recovered_at = std::string(recovered_at),
      .duration_sec = duration_sec,
      .duration_min = std::round(secs / 60.0 * 100.0) / 100.0,
      .duration_hour = std::round(secs / 3600.0 * 1000.0) / 1000.0,
      .recover_reason = std::string(word(reason)),
      .acknowledged = a.acknowledged,
      .ack_by = a.ack_by,
      .ack_at = a.ack_at,
      .ack_note = a.ack_note,
      .snapshot = a.snapshot,
  };
}

}  // namespace

// One write of a pass's open transaction, as memory has to take it back
// when the transaction is lost.
struct AlarmEngine::Undo {
  // A refresh keeps no old values: undoing it only marks the alarm for another write, since memory
  // already holds the newer state.
  enum class Kind { kRaised, kRecovered, kRefreshed };
  Kind kind = Kind::kRefreshed;
  std::string rule_id = {};
  std::int64_t pending_since = 0;             // raised: since when its condition held
  bool was_unreadable = false;                // raised: over a row that load could not read
  std::optional<ActiveAlarm> alarm = {};      // recovered: the alarm as it was
  std::optional<std::int64_t> notified = {};  // recovered: its last reminder
  bool was_unsynced = false;                  // recovered: its last write had failed
  bool counted = false;                       // recovered: the history count went up
};

// What one pass reads, and its transaction. The tag index is the caller's
// or, without one, made from the table on its first use.
struct AlarmEngine::Pass {
  const model::TagValueMap& values;
  const DeviceStatusMap& statuses;
  std::span<const model::TagDef> table;
  const TagIndex* index;
  std::int64_t now_ms;
  std::string now_text;
  std::optional<core::Error> first_error = {};
  std::string key = {};         // the device key being looked up
  bool batch = false;           // the pass's transaction is open
  std::vector<Undo> undo = {};  // the writes in it
  std::optional<TagIndex> own_index = {};

  void note(core::Result<void> r) {
    if (!r && !first_error) first_error = std::move(r.error());
  }
  const model::TagDef* tag(std::string_view name) {
    // index then points into this object, so a Pass must not be copied or moved after a lookup.
    if (index == nullptr) index = &own_index.emplace(table);
    return index->find(name);
  }
};

AlarmEngine::AlarmEngine(std::unique_ptr<AlarmStore> store)
    : store_(std::move(store)), instance_tag_(make_instance_tag()) {}

core::Result<AlarmEngine> AlarmEngine::load(std::unique_ptr<AlarmStore> store) {
  AlarmEngine engine(std::move(store));
  auto active = engine.store_->load_active();
  if (!active) return core::fail(std::move(active.error()));
  for (ActiveAlarm& a : active->alarms) {
    std::string key = a.rule_id;
    engine.active_.insert_or_assign(std::move(key), std::move(a));
  }
  // These rules have a stored row but no alarm in memory; raise() uses the set to decide between a
  // replace and an upsert.
  engine.unreadable_rows_.insert(active->skipped_rule_ids.begin(), active->skipped_rule_ids.end());
  auto shelves = engine.store_->load_shelves();
  if (!shelves) return core::fail(std::move(shelves.error()));
  for (AlarmShelve& s : *shelves) {
    std::string key = s.rule_id;
    engine.shelves_.insert_or_assign(std::move(key), std::move(s));
  }
  engine.history_count_ = engine.store_->count_history().value_or(0);
  return engine;
}

// Ends one alarm without a Pass. The store goes first and memory follows, so a failure leaves
// memory unchanged and no undo entry is needed. A rule without an active alarm is a success.
core::Result<void> AlarmEngine::recover(std::string_view rule_id, std::optional<double> value, RecoverReason reason,
                                        std::int64_t now_ms, std::string_view recovered_at) {
  const auto it = active_.find(rule_id);
  if (it == active_.end()) return {};
  if (auto moved = store_->move_to_history(history_record(it->second, value, reason, now_ms, recovered_at), now_ms);
      !moved) {
    return moved;
  }
  last_notified_.erase(it->first);
  unsynced_.erase(it->first);
  active_.erase(it);
  list_.reset();
  if (history_count_ < std::numeric_limits<std::uint64_t>::max()) ++history_count_;
  return {};
}

// Works like recover(), but the move is final only at the commit, so what it removes from memory
// is kept in an Undo entry. If no batch can be opened or the move fails, the alarm stays active
// and a later pass can try again.
void AlarmEngine::recover_in_pass(std::string_view rule_id, std::optional<double> value, RecoverReason reason,
                                  Pass& pass) {
  const auto it = active_.find(rule_id);
  if (it == active_.end()) return;
  if (!begin_write(pass)) return;
  const AlarmHistoryRecord record = history_record(it->second, value, reason, pass.now_ms, pass.now_text);
  if (auto moved = store_->move_to_history(record, pass.now_ms); !moved) {
    pass.note(std::move(moved));
    return after_failed_write(pass);
  }
  Undo undo{.kind = Undo::Kind::kRecovered, .rule_id = it->first};
  if (const auto n = last_notified_.find(it->first); n != last_notified_.end()) {
    undo.notified = n->second;
    last_notified_.erase(n);
  }
  if (const auto u = unsynced_.find(it->first); u != unsynced_.end()) {
    undo.was_unsynced = true;
    unsynced_.erase(u);
  }
  undo.counted = history_count_ < std::numeric_limits<std::uint64_t>::max();
  if (undo.counted) ++history_count_;
  undo.alarm.emplace(std::move(it->second));
  active_.erase(it);
  list_.reset();
  pass.undo.push_back(std::move(undo));
}

bool AlarmEngine::begin_write(Pass& pass) {
  // Opening at the first write means that a pass with nothing to write starts no transaction.
  if (pass.batch) return true;
  if (auto begun = store_->begin_batch(); !begun) {
    pass.note(std::move(begun));
    return false;
  }
  pass.batch = true;
  return true;
}

void AlarmEngine::after_failed_write(Pass& pass) {
  // If the batch is still open, only this one write failed and the earlier ones stand. If it is
  // gone, so are they: memory goes back to match, and the next write of the pass opens a new
  // batch.
  if (!pass.batch || store_->batch_open()) return;
  store_->rollback_batch();
  pass.batch = false;
  undo(pass);
}

void AlarmEngine::commit_pass(Pass& pass) {
  if (!pass.batch) return;
  pass.batch = false;
  if (auto committed = store_->commit_batch(); !committed) {
    pass.note(std::move(committed));
    undo(pass);
  }
  pass.undo.clear();
}

void AlarmEngine::undo(Pass& pass) {
  // Newest first: should a rule have been ended and raised again in one pass, the new alarm has to
  // go before the old one is put back.
  for (auto it = pass.undo.rbegin(); it != pass.undo.rend(); ++it) {
    Undo& u = *it;
    switch (u.kind) {
      case Undo::Kind::kRaised:
        active_.erase(u.rule_id);
        // With the start of the condition put back, a later pass can raise the alarm again without
        // waiting through the delay anew.
        pending_since_.insert_or_assign(u.rule_id, u.pending_since);
        if (u.was_unreadable) unreadable_rows_.insert(u.rule_id);
        break;
      case Undo::Kind::kRecovered:
        if (u.notified) last_notified_.insert_or_assign(u.rule_id, *u.notified);
        if (u.was_unsynced) unsynced_.insert(u.rule_id);
        if (u.counted && history_count_ > 0) --history_count_;
        active_.insert_or_assign(u.rule_id, std::move(*u.alarm));
        break;
      case Undo::Kind::kRefreshed:
        // The stored row is back at older values; the mark makes refresh() write it even when
        // nothing changes any more.
        if (active_.contains(u.rule_id)) unsynced_.insert(u.rule_id);
        break;
    }
  }
  pass.undo.clear();
  list_.reset();
}

core::Result<void> AlarmEngine::evaluate(std::span<const model::AlarmRule> rules, const model::TagValueMap& values,
                                         const TagIndex& tags, const DeviceStatusMap& statuses, std::int64_t now_ms) {
  Pass pass{.values = values,
            .statuses = statuses,
            .table = {},
            .index = &tags,
            .now_ms = now_ms,
            .now_text = format_local_time(now_ms)};
  return run_pass(rules, pass);
}

core::Result<void> AlarmEngine::evaluate(std::span<const model::AlarmRule> rules, const model::TagValueMap& values,
                                         std::span<const model::TagDef> tags, const DeviceStatusMap& statuses,
                                         std::int64_t now_ms) {
  Pass pass{.values = values,
            .statuses = statuses,
            .table = tags,
            .index = nullptr,
            .now_ms = now_ms,
            .now_text = format_local_time(now_ms)};
  return run_pass(rules, pass);
}

core::Result<void> AlarmEngine::run_pass(std::span<const model::AlarmRule> rules, Pass& pass) {
  // Shelves go first so that a rule whose shelve ends now is judged in this same pass. Purging
  // waits for the commit, which keeps it out of the pass's transaction and settles history_count_
  // before it is reduced.
  expire_shelves(pass);
  recover_vanished(rules, pass);
  for (const model::AlarmRule& rule : rules) evaluate_rule(rule, pass);
  commit_pass(pass);
  purge(pass.now_ms);
  if (pass.first_error) return core::fail(std::move(*pass.first_error));
  return {};
}

void AlarmEngine::expire_shelves(Pass& pass) {
  std::vector<std::string> expired;
  for (const auto& [rule_id, shelve] : shelves_) {
    // A shelve ends at its expiry time itself, not after it. The ids are collected first so that
    // nothing is erased while the map is being walked.
    if (shelve.expires_at_ms <= pass.now_ms) expired.push_back(rule_id);
  }
  for (const std::string& rule_id : expired) {
    shelves_.erase(rule_id);
    // A row left behind (its delete failed, or the pass's transaction was
    // lost) expires again at the next start.
    if (!pass.batch) pass.batch = store_->begin_batch().has_value();
    if (pass.batch && !store_->delete_shelve(rule_id)) after_failed_write(pass);
  }
}

void AlarmEngine::recover_vanished(std::span<const model::AlarmRule> rules, Pass& pass) {
  if (active_.empty()) return;
  boost::unordered_flat_set<std::string_view> ids;
  ids.reserve(rules.size());
  for (const model::AlarmRule& r : rules) ids.insert(r.id);
  std::vector<std::string> vanished;
  for (const auto& [rule_id, alarm] : active_) {
    if (!ids.contains(rule_id)) vanished.push_back(rule_id);
  }
  for (const std::string& rule_id : vanished) recover_in_pass(rule_id, std::nullopt, RecoverReason::kDisabled, pass);
}

void AlarmEngine::drop_pending(std::string_view rule_id) {
  // Most passes hold no pending alarm: no key to hash.
  if (pending_since_.empty()) return;
  if (const auto it = pending_since_.find(rule_id); it != pending_since_.end()) pending_since_.erase(it);
}

// The first matching check decides: disabled, shelved, device offline, suppressed by device state,
// value unknown, and then the condition itself. A disabled or shelved rule thus ends its alarm
// even when the device is offline, whereas offline freezes the alarm before the suppress list is
// read.
void AlarmEngine::evaluate_rule(const model::AlarmRule& rule, Pass& pass) {
  const auto recover_as = [&](RecoverReason reason, std::optional<double> value) {
    drop_pending(rule.id);
    recover_in_pass(rule.id, value, reason, pass);
  };
  if (!rule.enabled) return recover_as(RecoverReason::kDisabled, std::nullopt);
  if (!shelves_.empty() && shelves_.contains(rule.id)) return recover_as(RecoverReason::kShelved, std::nullopt);
  if (rule.device_screen_id && rule.device_unit_id) {
    // The status map is looked up by screen id, slash and unit id. A device that is not in it
    // neither freezes nor suppresses the rule.
    pass.key.assign(*rule.device_screen_id).append("/").append(*rule.device_unit_id);
    if (const auto it = pass.statuses.find(pass.key); it != pass.statuses.end()) {
      // An offline device says nothing about its values: the alarm state
      // freezes, whatever the rule lists.
      if (it->second == model::DeviceStatus::kOffline) return drop_pending(rule.id);
      for (const std::string& s : rule.suppress_statuses) {
        if (model::device_status_of(s) == it->second) {
          return recover_as(RecoverReason::kSuppressed, valid_value(pass.values, rule.tag));
        }
      }
    }
  }
  const std::optional<double> value = valid_value(pass.values, rule.tag);
  if (!value) return drop_pending(rule.id);
  if (const auto it = active_.empty() ? active_.end() : active_.find(rule.id); it != active_.end()) {
    const double deadband = rule.deadband > 0 ? rule.deadband : 0.0;  // NaN compares false
    if (!condition_holds(rule.condition, *value, rule.threshold, deadband)) {
      return recover_as(RecoverReason::kNormal, value);
    }
    return refresh(it->second, rule, *value, pass);
  }
  // Raising ignores the deadband. One pass with the condition false or the value unknown forgets
  // the start, so the delay has to be met without a break.
  if (!condition_holds(rule.condition, *value, rule.threshold, 0.0)) return drop_pending(rule.id);
  // try_emplace keeps an earlier start. With delay_sec 5, a condition first seen at 10'000 raises
  // at the first pass from 15'000 on; with 0 it raises in the same pass.
  auto [since, inserted] = pending_since_.try_emplace(rule.id, pass.now_ms);
  if (pass.now_ms < since->second) since->second = pass.now_ms;  // the clock went back
  const std::int64_t held = core::saturating_sub(pass.now_ms, since->second);
  if (held < static_cast<std::int64_t>(rule.delay_sec) * 1000) return;
  raise(rule, *value, since->second, pass);
}

void AlarmEngine::refresh(ActiveAlarm& a, const model::AlarmRule& rule, double value, Pass& pass) {
  const model::TagDef* def = pass.tag(rule.tag);
  // A move within the tolerance is not written, but the list shows it.
  const bool moved = a.current_value != value || a.limit_value != rule.threshold;
  bool changed = assign_changed(a.current_value, value);
  // |= makes each call run, whereas || would stop at the first change and leave the later fields
  // old. Id, message, trigger data and snapshot are not touched, as they describe the moment of
  // raising.
  changed |= assign_changed(a.limit_value, rule.threshold);
  changed |= assign_changed(a.rule_name, rule.name);
  changed |= assign_changed(a.tag, rule.tag);
  changed |= assign_changed(a.device_screen_id, rule.device_screen_id);
  changed |= assign_changed(a.device_unit_id, rule.device_unit_id);
  changed |= assign_changed(a.device_name, rule.device_name);
  changed |= assign_changed(a.group, rule.group);
  changed |= assign_changed(a.severity, rule.severity);
  changed |= assign_changed(a.condition, rule.condition);
  if (def) changed |= assign_changed(a.unit, def->unit);
  bool notify = false;
  if (rule.notify_after_min > 0) {
    const std::int64_t elapsed = core::saturating_sub(pass.now_ms, a.triggered_at_ms);
    // A cooldown below one minute counts as one minute. With notify_after_min 10 and a cooldown of
    // 5, the first reminder is due 600'000 ms after the trigger and the next no sooner than
    // 300'000 ms after that one. load() does not fill last_notified_, so after a restart an alarm
    // past the first limit is due at once.
    const std::int64_t cooldown = std::max<std::int64_t>(rule.notify_cooldown_min, 1) * 60'000;
    const auto last = last_notified_.find(rule.id);
    notify = elapsed >= static_cast<std::int64_t>(rule.notify_after_min) * 60'000 &&
             (last == last_notified_.end() || last->second == 0 ||
              core::saturating_sub(pass.now_ms, last->second) >= cooldown);
    if (notify) {
      a.notify_due = true;
      a.notified_at = pass.now_text;
      last_notified_.insert_or_assign(rule.id, pass.now_ms);
    }
  }
  if (changed || moved || notify) list_.reset();
  // An alarm in unsynced_ is written even without a change, because its last write may not have
  // reached the database.
  if (!changed && !notify && !unsynced_.contains(rule.id)) return;
  if (!begin_write(pass)) {
    unsynced_.insert(rule.id);
    return;
  }
  if (auto written = write_active(a); !written) {
    pass.note(std::move(written));
    // `a` must not be used past this point: undo() may erase from active_ or insert into it.
    return after_failed_write(pass);
  }
  pass.undo.push_back(Undo{.kind = Undo::Kind::kRefreshed, .rule_id = rule.id});
}

// Writes the alarm and records in unsynced_ whether its row is up to date. Inside a batch a
// success is provisional; the kRefreshed entry marks the rule again if the batch is lost.
core::Result<void> AlarmEngine::write_active(const ActiveAlarm& alarm) {
  list_.reset();
  auto written = store_->update_active(alarm);
  if (written) {
    if (const auto it = unsynced_.find(alarm.rule_id); it != unsynced_.end()) unsynced_.erase(it);
  } else {
    unsynced_.insert(alarm.rule_id);
  }
  return written;
}

void AlarmEngine::raise(const model::AlarmRule& rule, double value, std::int64_t since, Pass& pass) {
  const model::TagDef* def = pass.tag(rule.tag);
  const std::string unit = def ? def->unit : std::string();
  // The set sorts the names and drops duplicates, so the rule's own tag appears once even when
  // snapshot_tags repeats it. It holds views into `rule`, whose strings must not change meanwhile.
  std::set<std::string_view> names{rule.tag};
  for (const std::string& t : rule.snapshot_tags) {
    if (const std::string_view name = core::trim_unicode(t); !name.empty()) names.insert(name);
  }
  std::vector<AlarmSnapshotEntry> snapshot;
  snapshot.reserve(names.size());
  for (const std::string_view name : names) {
    AlarmSnapshotEntry e;
    e.tag = name;
    e.label = name;
    if (const model::TagDef* d = pass.tag(name)) {
      if (!d->desc.empty()) e.label = d->desc;
      e.unit = d->unit;
    }
    if (const auto it = pass.values.find(name); it != pass.values.end()) {
      e.value = it->second.value;
      e.quality = it->second.quality;
    }
    snapshot.push_back(std::move(e));
  }
  ActiveAlarm alarm;
  // The sequence number keeps ids apart within the process when several alarms are raised in one
  // millisecond. Relaxed order is enough, as nothing else depends on the counter.
  alarm.id = fmt::format("alm-{}-{:x}-{}", pass.now_ms, instance_tag_ & 0xffff'ffffu,
                         ALARM_SEQUENCE.fetch_add(1, std::memory_order_relaxed));
  alarm.rule_id = rule.id;
  alarm.rule_name = rule.name;
  alarm.tag = rule.tag;
  alarm.device_screen_id = rule.device_screen_id;
  alarm.device_unit_id = rule.device_unit_id;
  alarm.device_name = rule.device_name;
  alarm.group = rule.group;
  alarm.severity = rule.severity;
  alarm.condition = rule.condition;
  alarm.message = alarm_message(rule, value, unit);
  alarm.trigger_value = value;
  alarm.current_value = value;
  alarm.limit_value = rule.threshold;
  alarm.unit = unit;
  alarm.triggered_at = pass.now_text;
  alarm.triggered_at_ms = pass.now_ms;
  alarm.snapshot = std::move(snapshot);
  // The stored row of a rule that load could not read is replaced whole, so
  // that none of its unreadable columns outlives the new alarm.
  const auto unreadable = unreadable_rows_.find(rule.id);
  const bool replace = unreadable != unreadable_rows_.end();
  // When the begin or the write fails, the pending start stays, so a later pass tries again
  // without a new delay.
  if (!begin_write(pass)) return;
  auto written = replace ? store_->replace_active(alarm) : store_->upsert_active(alarm);
  if (!written) {
    pass.note(std::move(written));
    return after_failed_write(pass);
  }
  if (replace) unreadable_rows_.erase(unreadable);
  drop_pending(rule.id);
  std::string key = rule.id;
  active_.insert_or_assign(std::move(key), std::move(alarm));
  list_.reset();
  pass.undo.push_back(
      Undo{.kind = Undo::Kind::kRaised, .rule_id = rule.id, .pending_since = since, .was_unreadable = replace});
}

void AlarmEngine::purge(std::int64_t now_ms) {
  if (core::saturating_sub(now_ms, last_purge_ms_) <= kPurgeEveryMs) return;
  // Set before the delete, so that a failed purge also waits for the next hour; its error is not
  // reported.
  last_purge_ms_ = now_ms;
  const auto purged = store_->purge_history_before(core::saturating_sub(now_ms, kHistoryKeepMs));
  if (!purged) return;
  // history_count_ can be lower than the real number (load() takes 0 when the count fails), so the
  // subtraction stops at 0 and cannot wrap around.
  history_count_ = *purged < history_count_ ? history_count_ - *purged : 0;
}

}  // namespace vexa::alarm::engine
