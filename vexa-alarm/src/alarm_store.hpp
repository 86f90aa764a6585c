#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-alarm/src/alarm_records.hpp"
#include "vexa-core/src/error.hpp"

// The alarm database alarms.sqlite: active alarms (one per rule), the
// history of recovered alarms and the shelves, over one connection.
namespace vexa::alarm::engine {

// What load_active() could read: the rows, newest trigger first, and the
// rule ids of the rows it skipped as unreadable (each logged once).
struct LoadedActive {
  std::vector<ActiveAlarm> alarms;
  std::vector<std::string> skipped_rule_ids;
};

// The alarm database. Every call blocks on the database: run it on the
// store's own serial lane of the blocking pool (core::BlockingPool::serial()),
// never on an I/O thread, and never two at once (the connection has no
// mutex of its own; the runtime's alarm-engine lock serialises all use).
// Failures carry the SQLite error's text; a failed write leaves the database
// as it was before it.
class AlarmStore {
 public:
  virtual ~AlarmStore() = default;

  // Every readable row of alarm_active. A row that cannot be read (a wrong
  // storage class, NULL where a value is required, text that is not UTF-8)
  // is skipped with a warning naming the table and its rule_id.
  virtual core::Result<LoadedActive> load_active() = 0;
  // Every readable row of alarm_shelve, earliest end first; unreadable rows
  // are skipped as in load_active().
  virtual core::Result<std::vector<AlarmShelve>> load_shelves() = 0;
  virtual core::Result<std::uint64_t> count_history() = 0;

  // Inserts the alarm, or for a rule that has a row updates it, keeping the
  // stored id, message, trigger value, trigger times and snapshot.
  virtual core::Result<void> upsert_active(const ActiveAlarm& alarm) = 0;
  // The same for an alarm whose row is expected (a refresh, an
  // acknowledgement): tries the update of the changeable columns first, so
  // that no snapshot is written and no insert tried when the row is there.
  virtual core::Result<void> update_active(const ActiveAlarm& alarm) = 0;
  // Deletes the rule's row and inserts the alarm whole, in one transaction:
  // for a rule whose stored row could not be read.
  virtual core::Result<void> replace_active(const ActiveAlarm& alarm) = 0;
  // Deletes the rule's active row and inserts the history row, in one
  // transaction; fails, changing nothing, when the history holds the id.
  virtual core::Result<void> move_to_history(const AlarmHistoryRecord& record, std::int64_t recovered_at_ms) = 0;
  // Newest recovery first, recovered_at_ms within [start_ms, end_ms] (an
  // absent bound is open), then `offset` rows skipped and at most `limit`
  // given. One unreadable row fails the page.
  virtual core::Result<std::vector<AlarmHistoryRecord>> query_history(std::optional<std::int64_t> start_ms,
                                                                      std::optional<std::int64_t> end_ms,
                                                                      std::int64_t limit, std::int64_t offset) = 0;
  // Deletes the history rows recovered before `cutoff_ms`; their number.
  virtual core::Result<std::uint64_t> purge_history_before(std::int64_t cutoff_ms) = 0;

  // Inserts the shelve, or replaces the rule's shelve.
  virtual core::Result<void> upsert_shelve(const AlarmShelve& shelve) = 0;
  // Deletes the rule's shelve; no row is no failure.
  virtual core::Result<void> delete_shelve(std::string_view rule_id) = 0;

  // The writes of one evaluation pass in one transaction. After
  // begin_batch() every write goes into it; replace_active() and
  // move_to_history() are then each undone whole on their own failure while
  // the batch goes on (when the undoing fails too, the batch is rolled back
  // and batch_open() says so). commit_batch() makes the writes
  // durable, or on a failure rolls all of them back and returns it;
  // rollback_batch() rolls them back. Without a batch every write commits
  // on its own. Begin error: the database's.
  virtual core::Result<void> begin_batch() = 0;
  virtual core::Result<void> commit_batch() = 0;
  virtual void rollback_batch() = 0;
  // Whether the batch is still open: false once it ended, also when SQLite
  // rolled it back by itself after a failed write (its writes are then
  // gone, and later writes commit on their own).
  virtual bool batch_open() const = 0;
};

// Called with the text of every statement on the tables that the connection
// starts (SQLite's statement trace, less the statements that begin, end or
// mark a transaction), on the thread that runs it.
using StatementObserver = std::function<void(std::string_view sql)>;

struct AlarmStoreOptions {
  StatementObserver on_statement;  // none: no trace
};

// <data_dir>/data/alarms.sqlite.
std::filesystem::path alarm_database_path(const std::filesystem::path& data_dir);

// Opens (creating the file and its folder when missing) the database at
// `path`, in write-ahead-log mode, with the tables and the columns that an
// older file lacks. The path is taken as a plain file name, never as a URI.
// Errors: "创建报警库目录失败：<folder>", "打开报警数据库失败：<path>",
// "初始化报警 SQLite 表结构失败", "报警库补 device_screen_id 列失败", each with
// its cause.
core::Result<std::unique_ptr<AlarmStore>> open_alarm_store(const std::filesystem::path& path,
                                                           AlarmStoreOptions options = {});
// The same schema on a private in-memory database, the fallback when the
// file cannot be used; everything is lost when the store is dropped.
// Error: "打开内存报警数据库失败" with its cause, or a schema error.
core::Result<std::unique_ptr<AlarmStore>> open_alarm_store_in_memory(AlarmStoreOptions options = {});

}  // namespace vexa::alarm::engine
