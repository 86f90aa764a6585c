#pragma once

#include <string>

// The statements of the alarm database, one text each; every value is a
// bound parameter.
namespace vexa::alarm::engine::sql {

// Run after the store kit's pragmas (core::Db::apply_schema). The table
// statement leaves out device_screen_id; the migration always adds it, so it
// is the last column of a new file as of an old one.
inline constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS alarm_active (
  rule_id TEXT PRIMARY KEY,
  id TEXT NOT NULL,
  rule_name TEXT NOT NULL,
  tag TEXT NOT NULL,
  device_unit_id TEXT,
  device_name TEXT NOT NULL,
  group_name TEXT NOT NULL,
  severity TEXT NOT NULL,
  condition TEXT NOT NULL,
  message TEXT NOT NULL,
  trigger_value REAL NOT NULL,
  current_value REAL NOT NULL,
  limit_value REAL NOT NULL,
  unit TEXT NOT NULL,
  triggered_at TEXT NOT NULL,
  triggered_at_ms INTEGER NOT NULL,
  acknowledged INTEGER NOT NULL DEFAULT 0,
  ack_by TEXT NOT NULL DEFAULT '',
  ack_at TEXT NOT NULL DEFAULT '',
  ack_note TEXT NOT NULL DEFAULT '',
  snapshot_json TEXT NOT NULL DEFAULT '[]',
  notify_due INTEGER NOT NULL DEFAULT 0,
  notified_at TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS alarm_history (
  id TEXT PRIMARY KEY,
  rule_id TEXT NOT NULL,
  rule_name TEXT NOT NULL,
  tag TEXT NOT NULL,
  device_name TEXT NOT NULL,
  group_name TEXT NOT NULL,
  severity TEXT NOT NULL,
  condition TEXT NOT NULL,
  message TEXT NOT NULL,
  trigger_value REAL NOT NULL,
  recover_value REAL,
  limit_value REAL NOT NULL,
  unit TEXT NOT NULL,
  triggered_at TEXT NOT NULL,
  recovered_at TEXT NOT NULL,
  recovered_at_ms INTEGER NOT NULL,
  duration_sec INTEGER NOT NULL,
  duration_min REAL NOT NULL,
  duration_hour REAL NOT NULL,
  recover_reason TEXT NOT NULL,
  acknowledged INTEGER NOT NULL DEFAULT 0,
  ack_by TEXT NOT NULL DEFAULT '',
  ack_at TEXT NOT NULL DEFAULT '',
  ack_note TEXT NOT NULL DEFAULT '',
  snapshot_json TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX IF NOT EXISTS idx_alarm_history_rec ON alarm_history(recovered_at_ms DESC);
CREATE TABLE IF NOT EXISTS alarm_shelve (
  rule_id TEXT PRIMARY KEY,
  rule_name TEXT NOT NULL,
  shelved_by TEXT NOT NULL,
  reason TEXT NOT NULL,
  shelved_at TEXT NOT NULL,
  expires_at TEXT NOT NULL,
  expires_at_ms INTEGER NOT NULL
);
)sql";

inline constexpr const char* kInsertActive =
    "INSERT INTO alarm_active (rule_id, id, rule_name, tag, device_unit_id, device_name, group_name, severity, "
    "condition, message, trigger_value, current_value, limit_value, unit, triggered_at, triggered_at_ms, "
    "acknowledged, ack_by, ack_at, ack_note, snapshot_json, notify_due, notified_at, device_screen_id) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, "
    "?22, ?23, ?24)";

// The columns that an alarm's later writes may change; id, message, the
// trigger value and times and the snapshot stay as raised.
inline constexpr const char* kActiveConflict =
    " ON CONFLICT(rule_id) DO UPDATE SET rule_name = excluded.rule_name, tag = excluded.tag, "
    "device_screen_id = excluded.device_screen_id, device_unit_id = excluded.device_unit_id, "
    "device_name = excluded.device_name, group_name = excluded.group_name, severity = excluded.severity, "
    "condition = excluded.condition, limit_value = excluded.limit_value, unit = excluded.unit, "
    "current_value = excluded.current_value, acknowledged = excluded.acknowledged, ack_by = excluded.ack_by, "
    "ack_at = excluded.ack_at, ack_note = excluded.ack_note, notify_due = excluded.notify_due, "
    "notified_at = excluded.notified_at";

// The same 17 columns of a rule's existing row, ?1 its rule id.
inline constexpr const char* kUpdateActive =
    "UPDATE alarm_active SET rule_name = ?2, tag = ?3, device_screen_id = ?4, device_unit_id = ?5, "
    "device_name = ?6, group_name = ?7, severity = ?8, condition = ?9, limit_value = ?10, unit = ?11, "
    "current_value = ?12, acknowledged = ?13, ack_by = ?14, ack_at = ?15, ack_note = ?16, notify_due = ?17, "
    "notified_at = ?18 WHERE rule_id = ?1";

inline constexpr const char* kSelectActive =
    "SELECT rule_id, id, rule_name, tag, device_unit_id, device_name, group_name, severity, condition, message, "
    "trigger_value, current_value, limit_value, unit, triggered_at, triggered_at_ms, acknowledged, ack_by, "
    "ack_at, ack_note, snapshot_json, notify_due, notified_at, device_screen_id FROM alarm_active "
    "ORDER BY triggered_at_ms DESC";

inline constexpr const char* kInsertHistory =
    "INSERT INTO alarm_history (id, rule_id, rule_name, tag, device_name, group_name, severity, condition, "
    "message, trigger_value, recover_value, limit_value, unit, triggered_at, recovered_at, recovered_at_ms, "
    "duration_sec, duration_min, duration_hour, recover_reason, acknowledged, ack_by, ack_at, ack_note, "
    "snapshot_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
    "?19, ?20, ?21, ?22, ?23, ?24, ?25)";

// A page of the history: ?1 the first and ?2 the last instant of the window,
// ?3 the limit, ?4 the offset. A bound that is absent is left out of the
// text rather than tested for NULL, so that the index on recovered_at_ms
// seeks the window instead of scanning the newer rows.
inline std::string history_page_sql(bool has_start, bool has_end) {
  std::string text =
      "SELECT id, rule_id, rule_name, tag, device_name, group_name, severity, condition, message, trigger_value, "
      "recover_value, limit_value, unit, triggered_at, recovered_at, duration_sec, duration_min, duration_hour, "
      "recover_reason, acknowledged, ack_by, ack_at, ack_note, snapshot_json FROM alarm_history WHERE 1";
  if (has_start) text += " AND recovered_at_ms >= ?1";
  if (has_end) text += " AND recovered_at_ms <= ?2";
  text += " ORDER BY recovered_at_ms DESC LIMIT ?3 OFFSET ?4";
  return text;
}

inline constexpr const char* kUpsertShelve =
    "INSERT INTO alarm_shelve (rule_id, rule_name, shelved_by, reason, shelved_at, expires_at, expires_at_ms) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(rule_id) DO UPDATE SET rule_name = excluded.rule_name, "
    "shelved_by = excluded.shelved_by, reason = excluded.reason, shelved_at = excluded.shelved_at, "
    "expires_at = excluded.expires_at, expires_at_ms = excluded.expires_at_ms";

inline constexpr const char* kSelectShelves =
    "SELECT rule_id, rule_name, shelved_by, reason, shelved_at, expires_at, expires_at_ms FROM alarm_shelve "
    "ORDER BY expires_at_ms ASC";

}  // namespace vexa::alarm::engine::sql
