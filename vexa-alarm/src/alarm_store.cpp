/*
 * Keeps active alarms, alarm history and shelves in SQLite over one connection and returns
 * failures as core::Result. The open functions make the connection and hand it to
 * SqliteAlarmStore, whose schema step must succeed before the store is given out. Writes of single
 * records go through run_bound(), which reuses one prepared statement per kind of write. Reads
 * make their own statement, fill a record with the strict column readers and then ask row_error()
 * whether the row was usable. An open batch_ decides whether a write of several steps gets its own
 * transaction or works inside the batch.
 */
#include "vexa-alarm/src/alarm_store.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vexa-alarm/src/alarm_sql.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/sqlite_db.hpp"

namespace vexa::alarm::engine {

namespace {

constexpr std::string_view kLog = "orvanta::alarm";

// Reads the columns of a row strictly (core::Statement's strict readers):
// the first value of a wrong storage class or text that is not UTF-8 is the
// row's error.
using Row = core::Statement;

// Turns the fault that the strict readers left on the row into an error, or gives nothing for a
// good row. Call it after the whole record is read: the readers return a value even for a bad
// column, so a record may not be used until this has been asked.
std::optional<core::Error> row_error(const Row& r) {
  const auto& fault = r.row_fault();
  if (!fault) return std::nullopt;
  const std::string what = fault->bad_utf8
                               ? fmt::format("列 {} 的文本不是有效的 UTF-8", fault->column)
                               : fmt::format("列 {} 存有 {} 值", fault->column, core::column_type_name(fault->found));
  return core::Error("报警库记录无法读取：" + what, core::ErrorKind::kInternal);
}

// The numbers are positions in the select list and follow the order in which bind_active() binds:
// column n here is parameter n + 1 there, so rule_id is column 0 and parameter 1. A new column
// needs the same place in the SQL and in both functions.
ActiveAlarm read_active(Row& r) {
  ActiveAlarm a;
  a.rule_id = r.utf8_text(0);
  a.id = r.utf8_text(1);
  a.rule_name = r.utf8_text(2);
  a.tag = r.utf8_text(3);
  a.device_unit_id = r.optional_utf8_text(4);
  a.device_name = r.utf8_text(5);
  a.group = r.utf8_text(6);
  a.severity = model::parse_severity_text(r.utf8_text(7));
  a.condition = condition_from_stored(r.utf8_text(8));
  a.message = r.utf8_text(9);
  a.trigger_value = r.real(10);
  a.current_value = r.real(11);
  a.limit_value = r.real(12);
  a.unit = r.utf8_text(13);
  a.triggered_at = r.utf8_text(14);
  a.triggered_at_ms = r.integer(15);
  a.acknowledged = r.boolean(16);
  a.ack_by = r.utf8_text(17);
  a.ack_at = r.utf8_text(18);
  a.ack_note = r.utf8_text(19);
  a.snapshot = read_snapshot_json(r.utf8_text(20));
  a.notify_due = r.boolean(21);
  a.notified_at = r.utf8_text(22);
  // Optional, because rows older than the column hold NULL once init_schema() has added it.
  a.device_screen_id = r.optional_utf8_text(23);
  return a;
}

// Matches bind_history() up to recovered_at (column 14, parameter 15). There recovered_at_ms comes
// next, which is not read back here, so the later columns are two behind their parameters:
// duration_sec is column 15 and parameter 17.
AlarmHistoryRecord read_history(Row& r) {
  AlarmHistoryRecord h;
  h.id = r.utf8_text(0);
  h.rule_id = r.utf8_text(1);
  h.rule_name = r.utf8_text(2);
  h.tag = r.utf8_text(3);
  h.device_name = r.utf8_text(4);
  h.group = r.utf8_text(5);
  h.severity = model::parse_severity_text(r.utf8_text(6));
  h.condition = condition_from_stored(r.utf8_text(7));
  h.message = r.utf8_text(8);
  h.trigger_value = r.real(9);
  h.recover_value = r.optional_real(10);
  h.limit_value = r.real(11);
  h.unit = r.utf8_text(12);
  h.triggered_at = r.utf8_text(13);
  h.recovered_at = r.utf8_text(14);
  h.duration_sec = r.integer(15);
  h.duration_min = r.real(16);
  h.duration_hour = r.real(17);
  h.recover_reason = r.utf8_text(18);
  h.acknowledged = r.boolean(19);
  h.ack_by = r.utf8_text(20);
  h.ack_at = r.utf8_text(21);
  h.ack_note = r.utf8_text(22);
  h.snapshot = read_snapshot_json(r.utf8_text(23));
  return h;
}

AlarmShelve read_shelve(Row& r) {
  return AlarmShelve{r.utf8_text(0), r.utf8_text(1), r.utf8_text(2), r.utf8_text(3),
                     r.utf8_text(4), r.utf8_text(5), r.integer(6)};
}

// The enumerator's number is the index into the word table, so the table must keep the order of
// the enumeration; there is no bounds check.
std::string_view word(model::AlarmSeverity s) { return model::kAlarmSeverityWords[static_cast<std::size_t>(s)]; }
std::string_view word(model::AlarmCondition c) { return model::kAlarmConditionWords[static_cast<std::size_t>(c)]; }

void bind_active(core::Statement& s, const ActiveAlarm& a, const std::string& snapshot) {
  s.bind_all(a.rule_id, a.id, a.rule_name, a.tag, a.device_unit_id, a.device_name, a.group, word(a.severity),
             word(a.condition), a.message, a.trigger_value, a.current_value, a.limit_value, a.unit, a.triggered_at,
             a.triggered_at_ms, a.acknowledged, a.ack_by, a.ack_at, a.ack_note, snapshot, a.notify_due, a.notified_at,
             a.device_screen_id);
}

void bind_history(core::Statement& s, const AlarmHistoryRecord& h, std::int64_t recovered_at_ms,
                  const std::string& snapshot) {
  s.bind_all(h.id, h.rule_id, h.rule_name, h.tag, h.device_name, h.group, word(h.severity), word(h.condition),
             h.message, h.trigger_value, h.recover_value, h.limit_value, h.unit, h.triggered_at, h.recovered_at,
             recovered_at_ms, h.duration_sec, h.duration_min, h.duration_hour, h.recover_reason, h.acknowledged,
             h.ack_by, h.ack_at, h.ack_note, snapshot);
}

// Whether `sql` begins, ends or marks a transaction.
bool is_transaction_control(std::string_view sql) {
  // Matches by prefix and in upper case: "ROLLBACK TO alarm_write" is caught by ROLLBACK, while
  // text in lower case or with a leading blank would reach the observer.
  for (const std::string_view word : {"BEGIN", "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE"}) {
    if (sql.starts_with(word)) return true;
  }
  return false;
}

// The connection's trace for `observer`: the statements on the tables.
core::StatementTrace table_trace(StatementObserver observer) {
  if (!observer) return {};
  return [observer = std::move(observer)](std::string_view sql) {
    if (!is_transaction_control(sql)) observer(sql);
  };
}

// The plain insert plus its conflict clause. Both forms take the same parameters, which lets
// bind_active() serve the two.
const std::string kUpsertActive = std::string(sql::kInsertActive) + sql::kActiveConflict;

class SqliteAlarmStore final : public AlarmStore {
 public:
  SqliteAlarmStore(core::Db db, StatementObserver observer)
      : trace_(table_trace(std::move(observer))), db_(std::move(db)) {
    // The connection holds the address of trace_, so the object must stay where it was built. The
    // deleted copy operations also keep the compiler from declaring moves.
    db_.set_trace(&trace_);
  }
  SqliteAlarmStore(const SqliteAlarmStore&) = delete;
  SqliteAlarmStore& operator=(const SqliteAlarmStore&) = delete;

  core::Result<void> init_schema() {
    if (auto schema = db_.apply_schema(sql::kSchema); !schema) {
      return core::fail(
          core::Error("初始化报警 SQLite 表结构失败", core::ErrorKind::kInternal).caused_by(schema.error()));
    }
    // SQLite's ADD COLUMN fails when the column exists, so it is looked up first. This lets the
    // step run on every open.
    auto has_column = db_.has_column("alarm_active", "device_screen_id");
    if (!has_column) return core::fail(std::move(has_column.error()));
    if (*has_column) return {};
    if (auto added = db_.exec("ALTER TABLE alarm_active ADD COLUMN device_screen_id TEXT"); !added) {
      return core::fail(
          core::Error("报警库补 device_screen_id 列失败", core::ErrorKind::kInternal).caused_by(added.error()));
    }
    return {};
  }

  core::Result<LoadedActive> load_active() override {
    LoadedActive out;
    auto read = read_rows(sql::kSelectActive, "alarm_active", &read_active, out.alarms, &out.skipped_rule_ids);
    if (!read) return core::fail(std::move(read.error()));
    return out;
  }

  core::Result<std::vector<AlarmShelve>> load_shelves() override {
    std::vector<AlarmShelve> out;
    // No list of skipped rules is asked for: an unreadable shelve is only logged, and its rule
    // then counts as not shelved.
    auto read = read_rows(sql::kSelectShelves, "alarm_shelve", &read_shelve, out, nullptr);
    if (!read) return core::fail(std::move(read.error()));
    return out;
  }

  core::Result<std::uint64_t> count_history() override {
    core::Statement s(db_, "SELECT COUNT(*) FROM alarm_history");
    auto row = s.step();
    if (!row) return core::fail(std::move(row.error()));
    const std::int64_t n = *row ? s.int64_at(0) : 0;
    return n > 0 ? static_cast<std::uint64_t>(n) : 0;
  }

  // Updates first and falls back to the insert when there was no row to update. The parameters
  // have an order of their own (device_screen_id is fourth here, last in bind_active()). Message,
  // trigger data and snapshot are left out because they stay as they were when the alarm was
  // raised.
  core::Result<void> update_active(const ActiveAlarm& a) override {
    auto updated = run_bound(update_active_, sql::kUpdateActive, [&](core::Statement& s) {
      s.bind_all(a.rule_id, a.rule_name, a.tag, a.device_screen_id, a.device_unit_id, a.device_name, a.group,
                 word(a.severity), word(a.condition), a.limit_value, a.unit, a.current_value, a.acknowledged, a.ack_by,
                 a.ack_at, a.ack_note, a.notify_due, a.notified_at);
    });
    // changes() counts the rows of the last finished write, so no other write may run between the
    // update and this test. SQLite also counts a matched row whose values stay the same, so 0
    // means that the rule has no row.
    if (!updated || db_.changes() > 0) return updated;
    return upsert_active(a);
  }

  core::Result<void> upsert_active(const ActiveAlarm& alarm) override {
    const std::string snapshot = write_snapshot_json(alarm.snapshot);
    return run_bound(upsert_active_, kUpsertActive.c_str(),
                     [&](core::Statement& s) { bind_active(s, alarm, snapshot); });
  }

  core::Result<void> replace_active(const ActiveAlarm& alarm) override {
    // The delete and the insert must stand or fall together: if the insert failed on its own, the
    // rule would have lost its row. After the delete the plain insert is enough, without the
    // conflict clause that would keep old columns.
    return atomically([&]() -> core::Result<void> {
      if (auto d = delete_active(alarm.rule_id); !d) return d;
      const std::string snapshot = write_snapshot_json(alarm.snapshot);
      return run_bound(insert_active_, sql::kInsertActive,
                       [&](core::Statement& s) { bind_active(s, alarm, snapshot); });
    });
  }

  // The history row goes in first: a failed insert changes nothing, so that
  // inside a batch the move needs no savepoint (which would journal every
  // page it touches). A failed delete takes its history row out again; when
  // even that fails, the batch is rolled back whole.
  core::Result<void> move_to_history(const AlarmHistoryRecord& record, std::int64_t recovered_at_ms) override {
    const auto move = [&]() -> core::Result<void> {
      const std::string snapshot = write_snapshot_json(record.snapshot);
      auto inserted = run_bound(insert_history_, sql::kInsertHistory,
                                [&](core::Statement& s) { bind_history(s, record, recovered_at_ms, snapshot); });
      if (!inserted) return inserted;
      auto deleted = delete_active(record.rule_id);
      // Only inside a batch is the history row deleted by hand; otherwise atomically() undoes both
      // statements. If SQLite has already ended the transaction by itself, there is no row left to
      // find, and batch_open() reports the loss.
      if (!deleted && batch_ &&
          !run_bound(delete_history_, "DELETE FROM alarm_history WHERE id = ?1",
                     [&](core::Statement& s) { s.bind(1, record.id); })) {
        // Dropping the transaction rolls it back, since a history row must not be committed while
        // its active row is still there. The caller gets the error of the first delete.
        batch_.reset();
      }
      return deleted;
    };
    if (batch_) return move();
    return atomically(move);
  }

  core::Result<std::vector<AlarmHistoryRecord>> query_history(std::optional<std::int64_t> start_ms,
                                                              std::optional<std::int64_t> end_ms, std::int64_t limit,
                                                              std::int64_t offset) override {
    // The text depends on which bounds are given, so the statement is made per call and not kept.
    // The same four values are bound in each case, so the SQL has to number its parameters alike
    // in all forms.
    const std::string text = sql::history_page_sql(start_ms.has_value(), end_ms.has_value());
    core::Statement s(db_, text.c_str());
    s.bind_all(start_ms, end_ms, limit, offset);
    std::vector<AlarmHistoryRecord> out;
    for (;;) {
      auto row = s.step();
      if (!row) return core::fail(std::move(row.error()));
      if (!*row) return out;
      out.push_back(read_history(s));
      if (auto e = row_error(s)) return core::fail(std::move(*e));
    }
  }

  core::Result<std::uint64_t> purge_history_before(std::int64_t cutoff_ms) override {
    // The comparison is strict: a row recovered exactly at the cutoff stays.
    core::Statement s(db_, "DELETE FROM alarm_history WHERE recovered_at_ms < ?1");
    s.bind(1, cutoff_ms);
    if (auto r = s.run(); !r) return core::fail(std::move(r.error()));
    return static_cast<std::uint64_t>(db_.changes());
  }

  core::Result<void> upsert_shelve(const AlarmShelve& v) override {
    return run_bound(upsert_shelve_, sql::kUpsertShelve, [&](core::Statement& s) {
      s.bind_all(v.rule_id, v.rule_name, v.shelved_by, v.reason, v.shelved_at, v.expires_at, v.expires_at_ms);
    });
  }

  core::Result<void> delete_shelve(std::string_view rule_id) override {
    return run_bound(delete_shelve_, "DELETE FROM alarm_shelve WHERE rule_id = ?1",
                     [&](core::Statement& s) { s.bind(1, rule_id); });
  }

  core::Result<void> begin_batch() override {
    // A second begin joins the open batch and does not nest, so a single commit or rollback ends
    // it.
    if (batch_) return {};
    auto tx = core::Transaction::begin(db_);
    if (!tx) return core::fail(std::move(tx.error()));
    batch_.emplace(std::move(*tx));
    return {};
  }

  core::Result<void> commit_batch() override {
    if (!batch_) return {};
    // The transaction object is dropped whether or not the commit worked. After a failed commit
    // this rolls the writes back, and later writes commit on their own again.
    auto committed = batch_->commit();
    batch_.reset();
    return committed;
  }

  void rollback_batch() override { batch_.reset(); }

  // batch_ alone is not enough: SQLite can roll a transaction back by itself on errors such as a
  // full disk, and batch_ then stays set until rollback_batch() or commit_batch() clears it.
  bool batch_open() const override { return batch_ && db_.in_transaction(); }

 private:
  core::Result<void> delete_active(std::string_view rule_id) {
    return run_bound(delete_active_, "DELETE FROM alarm_active WHERE rule_id = ?1",
                     [&](core::Statement& s) { s.bind(1, rule_id); });
  }

  // The statement of `sql`, prepared on its first use and kept in `slot`
  // for the life of the connection (prepared again after a failed prepare).
  core::Statement& cached(std::optional<core::Statement>& slot, const char* sql) {
    // The slot does not remember its text, so each slot must be used with one `sql` only; with
    // another text the statement prepared first would run.
    if (!slot || slot->error()) slot.emplace(db_, sql, true);
    return *slot;
  }

  // Runs the kept statement of `sql` once with the values `bind` sets, and
  // makes it ready for the next run.
  template <typename Bind>
  core::Result<void> run_bound(std::optional<core::Statement>& slot, const char* sql, Bind bind) {
    core::Statement& s = cached(slot, sql);
    bind(s);
    // The reset follows a failed run too: SQLite counts a statement that was not reset as still
    // running, which can hold up a later commit.
    auto done = s.run();
    s.reset();
    return done;
  }

  core::Result<void> run_control(std::optional<core::Statement>& slot, const char* sql) {
    return run_bound(slot, sql, [](core::Statement&) {});
  }

  // Runs `body` so that a failure undoes all of it and is returned: in a
  // transaction of its own, or inside a batch under a savepoint, which
  // leaves the batch's other writes in place.
  template <typename F>
  core::Result<void> atomically(F body) {
    if (!batch_) {
      auto tx = core::Transaction::begin(db_);
      if (!tx) return core::fail(std::move(tx.error()));
      // On this return `tx` goes out of scope uncommitted, which rolls back what the body wrote.
      if (auto done = body(); !done) return done;
      return tx->commit();
    }
    if (auto marked = run_control(savepoint_, "SAVEPOINT alarm_write"); !marked) return marked;
    auto done = body();
    // Releasing folds the savepoint into the batch, where its writes wait for the batch's commit.
    // A failed release counts as a failure of the body.
    if (done) done = run_control(release_, "RELEASE alarm_write");
    // ROLLBACK TO undoes the writes but leaves the savepoint on SQLite's stack, hence the release
    // after it. Their results are ignored so that the caller gets the first error; batch_open()
    // tells whether the batch survived.
    if (!done) {
      (void)run_control(rollback_to_, "ROLLBACK TO alarm_write");
      (void)run_control(release_, "RELEASE alarm_write");
    }
    return done;
  }

  // The rows of `sql` read by `read`, into `out`. An unreadable row is
  // skipped with a warning naming `table` and the row's rule_id (column 0),
  // which is added to `skipped` when given.
  template <typename T>
  core::Result<void> read_rows(const char* sql, std::string_view table, T (*read)(Row&), std::vector<T>& out,
                               std::vector<std::string>* skipped) {
    core::Statement s(db_, sql);
    for (;;) {
      auto row = s.step();
      if (!row) return core::fail(std::move(row.error()));
      if (!*row) return {};
      T value = read(s);
      const auto error = row_error(s);
      if (!error) {
        out.push_back(std::move(value));
        continue;
      }
      // Column 0 may itself be the bad value, hence shown() in place of the strict reader.
      std::string rule_id = s.shown(0);
      core::log::warn(kLog, "报警库表 {} 中规则「{}」的记录已跳过：{}", table, rule_id, error->message());
      if (skipped) skipped->push_back(std::move(rule_id));
    }
  }

  // The connection holds the trace's address: it is declared before the
  // connection so that it outlives it.
  core::StatementTrace trace_;  // constant after construction
  core::Db db_;
  // Kept statements and the open batch: declared after the connection, so
  // that they go before it.
  std::optional<core::Statement> upsert_active_;
  std::optional<core::Statement> update_active_;
  std::optional<core::Statement> insert_active_;
  std::optional<core::Statement> delete_active_;
  std::optional<core::Statement> insert_history_;
  std::optional<core::Statement> delete_history_;
  std::optional<core::Statement> upsert_shelve_;
  std::optional<core::Statement> delete_shelve_;
  std::optional<core::Statement> savepoint_;
  std::optional<core::Statement> release_;
  std::optional<core::Statement> rollback_to_;
  // Declared last and so destroyed first: an open batch is rolled back while the kept statements
  // and the connection still exist.
  std::optional<core::Transaction> batch_;
};

core::Result<std::unique_ptr<AlarmStore>> finish_open(core::Db db, AlarmStoreOptions options) {
  // The constructor has set the trace by now, so the observer is in place before the schema
  // statements run. On a schema error the store is destroyed here together with its connection.
  auto store = std::make_unique<SqliteAlarmStore>(std::move(db), std::move(options.on_statement));
  if (auto schema = store->init_schema(); !schema) return core::fail(std::move(schema.error()));
  return store;
}

}  // namespace

std::filesystem::path alarm_database_path(const std::filesystem::path& data_dir) {
  return data_dir / "data" / "alarms.sqlite";
}

core::Result<std::unique_ptr<AlarmStore>> open_alarm_store(const std::filesystem::path& path,
                                                           AlarmStoreOptions options) {
  const std::filesystem::path parent = path.parent_path();
  // A bare file name such as "alarms.sqlite" has an empty parent path, so there is no folder to
  // create.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) {
      return core::fail(core::Error("创建报警库目录失败：" + core::display_path(parent), core::ErrorKind::kInternal)
                            .caused_by(core::Error::from_system(ec)));
    }
  }
  const core::Error open_failed("打开报警数据库失败：" + core::display_path(path), core::ErrorKind::kInternal);
  const std::string& native = path.native();
  // SQLite takes the file name as a NUL-terminated UTF-8 string: a name with a NUL inside would be
  // cut short and open another file.
  if (native.find('\0') != std::string::npos || !core::is_valid_utf8(native)) {
    return core::fail(core::Error(open_failed).caused_by("路径含有 NUL 字符或不是有效的 UTF-8"));
  }
  // An absolute name never begins with "file:", so SQLite (whose URI
  // handling may be on by default) always takes it as a plain file name,
  // and a file named ":memory:" stays a file.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return core::fail(core::Error(open_failed).caused_by(core::Error::from_system(ec)));
  auto db = core::Db::open(absolute.native(), core::OpenMode::kReadWriteCreate);
  if (!db) return core::fail(core::Error(open_failed).caused_by(db.error()));
  return finish_open(std::move(*db), std::move(options));
}

core::Result<std::unique_ptr<AlarmStore>> open_alarm_store_in_memory(AlarmStoreOptions options) {
  auto db = core::Db::open(":memory:", core::OpenMode::kReadWriteCreate);
  if (!db) return core::fail(core::Error("打开内存报警数据库失败", core::ErrorKind::kInternal).caused_by(db.error()));
  return finish_open(std::move(*db), std::move(options));
}

}  // namespace vexa::alarm::engine
