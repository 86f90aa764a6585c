/*
 * Binds the members of the three alarm record types to their JSON names, one json_record overload
 * per type. The std::type_identity argument carries no data and only selects the overload; since
 * the record type is its template argument, argument-dependent lookup also searches this
 * namespace. Each overload builds its description on the first call and returns a reference to
 * that same object afterwards. Snapshot entries are not described here, because their own
 * json_record sits with the code that stores them.
 */
#include "vexa-alarm/src/alarm_json.hpp"

namespace vexa::alarm::engine {

// Members reach the JSON only through this list. A member added to ActiveAlarm but not listed here
// still compiles and is simply missing from the answers, so struct and list must be changed
// together.
const core::json::RecordOf<ActiveAlarm>& json_record(std::type_identity<ActiveAlarm>) {
  namespace json = core::json;
  using A = ActiveAlarm;
  // The description must stay static: the function returns a reference, which would dangle with an
  // ordinary local. The language makes the first initialization run once even when several threads
  // call at the same time. The two device ids are the only optional members; an alarm without a
  // unit gives "device_unit_id":null, so the key is still there. The acknowledgement texts are
  // plain strings with no absent state, so one that was never set shows as "".
  static const auto r =
      json::Record::of<A>("ActiveAlarm", {
                                             json::required<&A::id>("id"),
                                             json::required<&A::rule_id>("rule_id"),
                                             json::required<&A::rule_name>("rule_name"),
                                             json::required<&A::tag>("tag"),
                                             json::field<&A::device_screen_id>("device_screen_id").null_when_absent(),
                                             json::field<&A::device_unit_id>("device_unit_id").null_when_absent(),
                                             json::required<&A::device_name>("device_name"),
                                             json::required<&A::group>("group"),
                                             json::required<&A::severity>("severity"),
                                             json::required<&A::condition>("condition"),
                                             json::required<&A::message>("message"),
                                             json::required<&A::trigger_value>("trigger_value"),
                                             json::required<&A::current_value>("current_value"),
                                             json::required<&A::limit_value>("limit_value"),
                                             json::required<&A::unit>("unit"),
                                             json::required<&A::triggered_at>("triggered_at"),
                                             json::required<&A::triggered_at_ms>("triggered_at_ms"),
                                             json::required<&A::acknowledged>("acknowledged"),
                                             json::required<&A::ack_by>("ack_by"),
                                             json::required<&A::ack_at>("ack_at"),
                                             json::required<&A::ack_note>("ack_note"),
                                             json::required<&A::snapshot>("snapshot"),
                                             json::required<&A::notify_due>("notify_due"),
                                             json::required<&A::notified_at>("notified_at"),
                                         });
  // The object lives until the program ends, so callers may keep the reference but do not own it.
  return r;
}

// The names here are those of the JSON, not of the database: group is stored in the column
// group_name and snapshot in snapshot_json. Renaming a key therefore changes what clients read but
// needs no migration.
const core::json::RecordOf<AlarmHistoryRecord>& json_record(std::type_identity<AlarmHistoryRecord>) {
  namespace json = core::json;
  using H = AlarmHistoryRecord;
  // A null recover_value keeps "no value known" apart from a recovery at 0.0. The recover_reason
  // member is a string and not the enum, so a stored word goes out unchanged even if RecoverReason
  // has no such word. The three durations are separate members that are passed on as held; nothing
  // here derives one from another or checks that they agree.
  static const auto r =
      json::Record::of<H>("AlarmHistoryRecord", {
                                                    json::required<&H::id>("id"),
                                                    json::required<&H::rule_id>("rule_id"),
                                                    json::required<&H::rule_name>("rule_name"),
                                                    json::required<&H::tag>("tag"),
                                                    json::required<&H::device_name>("device_name"),
                                                    json::required<&H::group>("group"),
                                                    json::required<&H::severity>("severity"),
                                                    json::required<&H::condition>("condition"),
                                                    json::required<&H::message>("message"),
                                                    json::required<&H::trigger_value>("trigger_value"),
                                                    json::field<&H::recover_value>("recover_value").null_when_absent(),
                                                    json::required<&H::limit_value>("limit_value"),
                                                    json::required<&H::unit>("unit"),
                                                    json::required<&H::triggered_at>("triggered_at"),
                                                    json::required<&H::recovered_at>("recovered_at"),
                                                    json::required<&H::duration_sec>("duration_sec"),
                                                    json::required<&H::duration_min>("duration_min"),
                                                    json::required<&H::duration_hour>("duration_hour"),
                                                    json::required<&H::recover_reason>("recover_reason"),
                                                    json::required<&H::acknowledged>("acknowledged"),
                                                    json::required<&H::ack_by>("ack_by"),
                                                    json::required<&H::ack_at>("ack_at"),
                                                    json::required<&H::ack_note>("ack_note"),
                                                    json::required<&H::snapshot>("snapshot"),
                                                });
  return r;
}

// A shelve has no id of its own: rule_id identifies it, as the table's primary key allows one row
// per rule.
const core::json::RecordOf<AlarmShelve>& json_record(std::type_identity<AlarmShelve>) {
  namespace json = core::json;
  using S = AlarmShelve;
  // No member is optional, so each shelve carries its expiry both as text and as an instant in ms,
  // and a client can compare the latter with a clock without parsing the text.
  static const auto r = json::Record::of<S>("AlarmShelve", {
                                                               json::required<&S::rule_id>("rule_id"),
                                                               json::required<&S::rule_name>("rule_name"),
                                                               json::required<&S::shelved_by>("shelved_by"),
                                                               json::required<&S::reason>("reason"),
                                                               json::required<&S::shelved_at>("shelved_at"),
                                                               json::required<&S::expires_at>("expires_at"),
                                                               json::required<&S::expires_at_ms>("expires_at_ms"),
                                                           });
  return r;
}

}  // namespace vexa::alarm::engine
