#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "vexa-alarm/src/alarm_records.hpp"
#include "vexa-alarm/src/alarm_store.hpp"
#include "vexa-alarm/src/tag_index.hpp"
#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-model/src/device_status.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-model/src/tag_value.hpp"

namespace vexa::alarm::engine {

// The current device status of each equipment unit, by device key
// "<screen id>/<unit id>".
using model::DeviceStatusMap;

// The alarm state of the server in memory, laid over the alarm database: the
// active alarms (one per rule), the shelves, and per rule the time since
// which its condition holds. Every change is written to the store when it is
// made, the writes of one evaluation pass in one transaction; the store is
// read back only by load().
//
// The engine has no lock: the runtime holds it behind its alarm-engine lock
// for every call, database writes included, and runs the calls on the
// store's serial lane (they block on SQLite). Times are ms since the Unix
// epoch, given by the caller.
class AlarmEngine {
 public:
  // Takes the store over and reads its active alarms and shelves (rows it
  // cannot read are skipped, and a later alarm of such a rule replaces its
  // row whole) and its history count (0 when the count fails). Fails when a
  // table cannot be read at all.
  static core::Result<AlarmEngine> load(std::unique_ptr<AlarmStore> store);

  AlarmEngine(AlarmEngine&&) noexcept = default;
  AlarmEngine& operator=(AlarmEngine&&) noexcept = default;

  // One evaluation pass over `rules` (in file order) with the current values,
  // the tag table and the device statuses: expires shelves, recovers alarms
  // of vanished, disabled, shelved and suppressed rules, raises alarms whose
  // condition has held for the rule's delay, refreshes and reminds active
  // ones, recovers those whose value is back, and purges history older than
  // 180 days once an hour. Runs to the end when writes fail; returns the
  // first failure of a recovery or an active-alarm write. An alarm whose
  // refresh write failed is written again in the next pass.
  // The pass's writes go into one transaction, begun at its first write.
  // When it cannot commit (or SQLite ends it early), memory goes back to what
  // the file holds: the raises undone (their rules stay pending), the
  // recoveries undone (history count included), and the refreshed alarms
  // written again in the next pass.
  core::Result<void> evaluate(std::span<const model::AlarmRule> rules, const model::TagValueMap& values,
                              const TagIndex& tags, const DeviceStatusMap& statuses, std::int64_t now_ms);
  // As above over the tag table itself, indexed in the pass when a rule
  // needs it.
  core::Result<void> evaluate(std::span<const model::AlarmRule> rules, const model::TagValueMap& values,
                              std::span<const model::TagDef> tags, const DeviceStatusMap& statuses,
                              std::int64_t now_ms);

  // Moves the rule's active alarm into the history with `value` (absent:
  // none), `reason` and the recovery time; success without effect when the
  // rule has none. On a failure the alarm stays active.
  core::Result<void> recover(std::string_view rule_id, std::optional<double> value, RecoverReason reason,
                             std::int64_t now_ms, std::string_view recovered_at);

  // Acknowledges the active alarm of the rule with id `id`, else the active
  // alarm with id `id`; an acknowledged one is returned as it is. Errors:
  // "找不到活动报警：<id>" (kNotFound); the store's failure, memory then
  // unchanged.
  core::Result<ActiveAlarm> acknowledge(std::string_view id, std::string_view person, std::string_view note,
                                        std::int64_t now_ms);
  // Acknowledges every unacknowledged alarm; their number. Stops at the first
  // failed write, whose alarm stays unacknowledged.
  core::Result<std::size_t> acknowledge_all(std::string_view person, std::string_view note, std::int64_t now_ms);

  // Shelves the rule for 1 to 10080 minutes (replacing a shelve it has) and
  // recovers its active alarm with reason "shelved". Errors: the length
  // message (kInvalid), the store's failure.
  core::Result<AlarmShelve> shelve(const model::AlarmRule& rule, std::uint32_t minutes, std::string_view person,
                                   std::string_view reason, std::int64_t now_ms);
  // Ends the rule's shelve: deletes its row, then forgets it; whether memory
  // held one. On the store's failure nothing changes.
  core::Result<bool> unshelve(std::string_view rule_id);

  // Copies of the active alarms, critical first, newest first within a
  // severity.
  std::vector<ActiveAlarm> active_alarms() const;
  // The same list, shared: made again only after an alarm changed, so that
  // a pass that changed nothing hands on the list it had (and dropping it
  // costs one count).
  std::shared_ptr<const std::vector<ActiveAlarm>> shared_active_alarms() const;
  // The number of active alarms.
  std::size_t active_count() const { return active_.size(); }
  // Copies of the shelves that end after `now_ms`, earliest end first.
  std::vector<AlarmShelve> active_shelves(std::int64_t now_ms) const;
  // The number of rows of the history table.
  std::uint64_t history_count() const { return history_count_; }
  // The store, for pages of the history.
  AlarmStore& store() { return *store_; }

 private:
  template <typename V>
  using TextMap = std::unordered_map<std::string, V, model::TextHash, std::equal_to<>>;
  using TextSet = std::unordered_set<std::string, model::TextHash, std::equal_to<>>;
  struct Pass;
  struct Undo;

  explicit AlarmEngine(std::unique_ptr<AlarmStore> store);

  core::Result<void> run_pass(std::span<const model::AlarmRule> rules, Pass& pass);
  void expire_shelves(Pass& pass);
  void recover_vanished(std::span<const model::AlarmRule> rules, Pass& pass);
  void evaluate_rule(const model::AlarmRule& rule, Pass& pass);
  void recover_in_pass(std::string_view rule_id, std::optional<double> value, RecoverReason reason, Pass& pass);
  void refresh(ActiveAlarm& alarm, const model::AlarmRule& rule, double value, Pass& pass);
  void raise(const model::AlarmRule& rule, double value, std::int64_t since, Pass& pass);
  void purge(std::int64_t now_ms);
  void drop_pending(std::string_view rule_id);
  // The pass's transaction, begun at its first write; false (the failure
  // noted) when it cannot begin.
  bool begin_write(Pass& pass);
  // After a failed write: when SQLite ended the transaction itself, the
  // pass's earlier writes are gone, and memory follows.
  void after_failed_write(Pass& pass);
  void commit_pass(Pass& pass);
  // Takes back in memory what the pass wrote in its lost transaction.
  void undo(Pass& pass);
  // The store write of an active alarm; a success clears its unsynced mark.
  core::Result<void> write_active(const ActiveAlarm& alarm);

  // constant after construction
  std::unique_ptr<AlarmStore> store_;
  std::uint64_t instance_tag_ = 0;

  TextMap<ActiveAlarm> active_;
  TextMap<AlarmShelve> shelves_;
  TextMap<std::int64_t> pending_since_;
  TextMap<std::int64_t> last_notified_;
  // Active alarms whose last write failed: written at the next pass.
  TextSet unsynced_;
  // Rules whose stored active row could not be read at load.
  TextSet unreadable_rows_;
  std::uint64_t history_count_ = 0;
  std::int64_t last_purge_ms_ = 0;
  // active_alarms() as last made; none after a change of an alarm.
  mutable std::shared_ptr<const std::vector<ActiveAlarm>> list_;
  // The vector of the last list made, which the next is written into.
  mutable std::shared_ptr<std::vector<ActiveAlarm>> built_;
};

}  // namespace vexa::alarm::engine
