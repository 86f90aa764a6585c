#include "vexa-alarm/src/alarm_store.hpp"

#include <sqlite3.h>

#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vexa-alarm/src/alarm_sql.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/thread_role.hpp"

namespace vexa::alarm::engine {

namespace {

constexpr std::string_view kLog = "orvanta::alarm";

core::Error sqlite_error(sqlite3* db) { return core::Error(sqlite3_errmsg(db)); }

// One prepared statement, finalised when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      error_ = sqlite_error(db);
      stmt_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds stop at the first failure; step() then reports it.
  Statement& bind(int i, std::string_view text) {
    return check(stmt_ ? sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC)
                       : SQLITE_OK);
  }
  Statement& bind(int i, const std::string& text) { return bind(i, std::string_view(text)); }
  Statement& bind(int i, const std::optional<std::string>& text) {
    return text ? bind(i, std::string_view(*text)) : bind_null(i);
  }
  Statement& bind(int i, double v) { return check(stmt_ ? sqlite3_bind_double(stmt_, i, v) : SQLITE_OK); }
  Statement& bind(int i, std::optional<double> v) { return v ? bind(i, *v) : bind_null(i); }
  Statement& bind(int i, std::int64_t v) { return check(stmt_ ? sqlite3_bind_int64(stmt_, i, v) : SQLITE_OK); }
  Statement& bind(int i, std::optional<std::int64_t> v) { return v ? bind(i, *v) : bind_null(i); }
  Statement& bind(int i, bool v) { return bind(i, std::int64_t{v ? 1 : 0}); }
  Statement& bind_null(int i) { return check(stmt_ ? sqlite3_bind_null(stmt_, i) : SQLITE_OK); }

  // True while a row is there; false at the end; the error otherwise.
  core::Result<bool> step() {
    if (error_) return core::fail(*error_);
    core::assert_may_block();
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return core::fail(sqlite_error(db_));
  }
  // Runs a statement that yields no row that matters.
  core::Result<void> run() {
    auto r = step();
    if (!r) return core::fail(std::move(r.error()));
    return {};
  }

  sqlite3_stmt* get() const { return stmt_; }

 private:
  Statement& check(int rc) {
    if (rc != SQLITE_OK && !error_) error_ = sqlite_error(db_);
    return *this;
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::optional<core::Error> error_;
};

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

// Reads the columns of the current row by the stored forms, strictly: the
// first value of a wrong storage class is kept as the row's error and every
// later read gives a default.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  std::string text(int col) {
    const int type = sqlite3_column_type(stmt_, col);
    if (type != SQLITE_TEXT) {
      wrong(col, type);
      return {};
    }
    std::string_view s(reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col)),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
    if (!core::is_valid_utf8(s)) {
      fault(fmt::format("列 {} 的文本不是有效的 UTF-8", sqlite3_column_name(stmt_, col)));
      return {};
    }
    return std::string(s);
  }
  std::optional<std::string> optional_text(int col) {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return text(col);
  }
  double real(int col) {
    const int type = sqlite3_column_type(stmt_, col);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
      wrong(col, type);
      return 0.0;
    }
    return type == SQLITE_INTEGER ? static_cast<double>(sqlite3_column_int64(stmt_, col))
                                  : sqlite3_column_double(stmt_, col);
  }
  std::optional<double> optional_real(int col) {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return real(col);
  }
  std::int64_t integer(int col) {
    const int type = sqlite3_column_type(stmt_, col);
    if (type != SQLITE_INTEGER) {
      wrong(col, type);
      return 0;
    }
    return sqlite3_column_int64(stmt_, col);
  }
  bool boolean(int col) { return integer(col) != 0; }

  // The column as text for a message, whatever it holds.
  std::string shown(int col) {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return "NULL";
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return core::to_utf8_lossy(std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))));
  }

  const std::optional<core::Error>& error() const { return error_; }

 private:
  void wrong(int col, int type) {
    fault(fmt::format("列 {} 存有 {} 值", sqlite3_column_name(stmt_, col), storage_class_name(type)));
  }
  void fault(std::string what) {
    if (!error_) error_ = core::Error("报警库记录无法读取：" + what);
  }

  sqlite3_stmt* stmt_;
  std::optional<core::Error> error_;
};

ActiveAlarm read_active(Row& r) {
  ActiveAlarm a;
  a.rule_id = r.text(0);
  a.id = r.text(1);
  a.rule_name = r.text(2);
  a.tag = r.text(3);
  a.device_unit_id = r.optional_text(4);
  a.device_name = r.text(5);
  a.group = r.text(6);
  a.severity = model::parse_severity_text(r.text(7));
  a.condition = condition_from_stored(r.text(8));
  a.message = r.text(9);
  a.trigger_value = r.real(10);
  a.current_value = r.real(11);
  a.limit_value = r.real(12);
  a.unit = r.text(13);
  a.triggered_at = r.text(14);
  a.triggered_at_ms = r.integer(15);
  a.acknowledged = r.boolean(16);
  a.ack_by = r.text(17);
  a.ack_at = r.text(18);
  a.ack_note = r.text(19);
  a.snapshot = read_snapshot_json(r.text(20));
  a.notify_due = r.boolean(21);
  a.notified_at = r.text(22);
  a.device_screen_id = r.optional_text(23);
  return a;
}

AlarmHistoryRecord read_history(Row& r) {
  AlarmHistoryRecord h;
  h.id = r.text(0);
  h.rule_id = r.text(1);
  h.rule_name = r.text(2);
  h.tag = r.text(3);
  h.device_name = r.text(4);
  h.group = r.text(5);
  h.severity = model::parse_severity_text(r.text(6));
  h.condition = condition_from_stored(r.text(7));
  h.message = r.text(8);
  h.trigger_value = r.real(9);
  h.recover_value = r.optional_real(10);
  h.limit_value = r.real(11);
  h.unit = r.text(12);
  h.triggered_at = r.text(13);
  h.recovered_at = r.text(14);
  h.duration_sec = r.integer(15);
  h.duration_min = r.real(16);
  h.duration_hour = r.real(17);
  h.recover_reason = r.text(18);
  h.acknowledged = r.boolean(19);
  h.ack_by = r.text(20);
  h.ack_at = r.text(21);
  h.ack_note = r.text(22);
  h.snapshot = read_snapshot_json(r.text(23));
  return h;
}

AlarmShelve read_shelve(Row& r) {
  return AlarmShelve{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5), r.integer(6)};
}

std::string_view word(model::AlarmSeverity s) { return model::kAlarmSeverityWords[static_cast<std::size_t>(s)]; }
std::string_view word(model::AlarmCondition c) { return model::kAlarmConditionWords[static_cast<std::size_t>(c)]; }

void bind_active(Statement& s, const ActiveAlarm& a, const std::string& snapshot) {
  s.bind(1, a.rule_id).bind(2, a.id).bind(3, a.rule_name);
  s.bind(4, a.tag).bind(5, a.device_unit_id).bind(6, a.device_name);
  s.bind(7, a.group).bind(8, word(a.severity)).bind(9, word(a.condition));
  s.bind(10, a.message).bind(11, a.trigger_value).bind(12, a.current_value);
  s.bind(13, a.limit_value).bind(14, a.unit).bind(15, a.triggered_at);
  s.bind(16, a.triggered_at_ms).bind(17, a.acknowledged).bind(18, a.ack_by);
  s.bind(19, a.ack_at).bind(20, a.ack_note).bind(21, snapshot);
  s.bind(22, a.notify_due).bind(23, a.notified_at).bind(24, a.device_screen_id);
}

void bind_history(Statement& s, const AlarmHistoryRecord& h, std::int64_t recovered_at_ms,
                  const std::string& snapshot) {
  s.bind(1, h.id).bind(2, h.rule_id).bind(3, h.rule_name);
  s.bind(4, h.tag).bind(5, h.device_name).bind(6, h.group);
  s.bind(7, word(h.severity)).bind(8, word(h.condition)).bind(9, h.message);
  s.bind(10, h.trigger_value).bind(11, h.recover_value).bind(12, h.limit_value);
  s.bind(13, h.unit).bind(14, h.triggered_at);
  s.bind(15, h.recovered_at).bind(16, recovered_at_ms).bind(17, h.duration_sec);
  s.bind(18, h.duration_min).bind(19, h.duration_hour).bind(20, h.recover_reason);
  s.bind(21, h.acknowledged).bind(22, h.ack_by).bind(23, h.ack_at);
  s.bind(24, h.ack_note).bind(25, snapshot);
}

int trace_statement(unsigned, void* ctx, void* stmt, void*) {
  const auto& observer = *static_cast<const StatementObserver*>(ctx);
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  observer(sql ? std::string_view(sql) : std::string_view());
  return 0;
}

class SqliteAlarmStore final : public AlarmStore {
 public:
  SqliteAlarmStore(sqlite3* db, StatementObserver observer) : db_(db), observer_(std::move(observer)) {
    if (observer_) sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &trace_statement, &observer_);
  }
  ~SqliteAlarmStore() override { sqlite3_close_v2(db_); }
  SqliteAlarmStore(const SqliteAlarmStore&) = delete;
  SqliteAlarmStore& operator=(const SqliteAlarmStore&) = delete;

  core::Result<void> init_schema() {
    if (sqlite3_exec(db_, sql::kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
      return core::fail(core::Error("初始化报警 SQLite 表结构失败").caused_by(sqlite_error(db_)));
    }
    Statement probe(db_, "SELECT 1 FROM pragma_table_info('alarm_active') WHERE name = 'device_screen_id'");
    auto has_column = probe.step();
    if (!has_column) return core::fail(std::move(has_column.error()));
    if (*has_column) return {};
    if (sqlite3_exec(db_, "ALTER TABLE alarm_active ADD COLUMN device_screen_id TEXT", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
      return core::fail(core::Error("报警库补 device_screen_id 列失败").caused_by(sqlite_error(db_)));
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
    auto read = read_rows(sql::kSelectShelves, "alarm_shelve", &read_shelve, out, nullptr);
    if (!read) return core::fail(std::move(read.error()));
    return out;
  }

  core::Result<std::uint64_t> count_history() override {
    Statement s(db_, "SELECT COUNT(*) FROM alarm_history");
    auto row = s.step();
    if (!row) return core::fail(std::move(row.error()));
    const std::int64_t n = *row ? sqlite3_column_int64(s.get(), 0) : 0;
    return n > 0 ? static_cast<std::uint64_t>(n) : 0;
  }

  core::Result<void> upsert_active(const ActiveAlarm& alarm) override {
    static const std::string upsert = std::string(sql::kInsertActive) + sql::kActiveConflict;
    const std::string snapshot = write_snapshot_json(alarm.snapshot);
    Statement s(db_, upsert.c_str());
    bind_active(s, alarm, snapshot);
    return s.run();
  }

  core::Result<void> replace_active(const ActiveAlarm& alarm) override {
    return in_transaction([&]() -> core::Result<void> {
      if (auto d = delete_active(alarm.rule_id); !d) return d;
      const std::string snapshot = write_snapshot_json(alarm.snapshot);
      Statement s(db_, sql::kInsertActive);
      bind_active(s, alarm, snapshot);
      return s.run();
    });
  }

  core::Result<void> move_to_history(const AlarmHistoryRecord& record, std::int64_t recovered_at_ms) override {
    return in_transaction([&]() -> core::Result<void> {
      if (auto d = delete_active(record.rule_id); !d) return d;
      const std::string snapshot = write_snapshot_json(record.snapshot);
      Statement s(db_, sql::kInsertHistory);
      bind_history(s, record, recovered_at_ms, snapshot);
      return s.run();
    });
  }

  core::Result<std::vector<AlarmHistoryRecord>> query_history(std::optional<std::int64_t> start_ms,
                                                              std::optional<std::int64_t> end_ms, std::int64_t limit,
                                                              std::int64_t offset) override {
    const std::string text = sql::history_page_sql(start_ms.has_value(), end_ms.has_value());
    Statement s(db_, text.c_str());
    s.bind(1, start_ms).bind(2, end_ms).bind(3, limit).bind(4, offset);
    std::vector<AlarmHistoryRecord> out;
    for (;;) {
      auto row = s.step();
      if (!row) return core::fail(std::move(row.error()));
      if (!*row) return out;
      Row r(s.get());
      out.push_back(read_history(r));
      if (r.error()) return core::fail(*r.error());
    }
  }

  core::Result<std::uint64_t> purge_history_before(std::int64_t cutoff_ms) override {
    Statement s(db_, "DELETE FROM alarm_history WHERE recovered_at_ms < ?1");
    s.bind(1, cutoff_ms);
    if (auto r = s.run(); !r) return core::fail(std::move(r.error()));
    return static_cast<std::uint64_t>(sqlite3_changes64(db_));
  }

  core::Result<void> upsert_shelve(const AlarmShelve& v) override {
    Statement s(db_, sql::kUpsertShelve);
    s.bind(1, v.rule_id).bind(2, v.rule_name);
    s.bind(3, v.shelved_by).bind(4, v.reason);
    s.bind(5, v.shelved_at).bind(6, v.expires_at).bind(7, v.expires_at_ms);
    return s.run();
  }

  core::Result<void> delete_shelve(std::string_view rule_id) override {
    Statement s(db_, "DELETE FROM alarm_shelve WHERE rule_id = ?1");
    s.bind(1, rule_id);
    return s.run();
  }

 private:
  core::Result<void> delete_active(std::string_view rule_id) {
    Statement s(db_, "DELETE FROM alarm_active WHERE rule_id = ?1");
    s.bind(1, rule_id);
    return s.run();
  }

  // Runs `body` between "BEGIN DEFERRED" and "COMMIT"; any failure rolls
  // everything back and is returned.
  template <typename F>
  core::Result<void> in_transaction(F body) {
    if (auto b = Statement(db_, "BEGIN DEFERRED").run(); !b) return b;
    auto done = body();
    if (done) done = Statement(db_, "COMMIT").run();
    if (!done) (void)Statement(db_, "ROLLBACK").run();
    return done;
  }

  // The rows of `sql` read by `read`, into `out`. An unreadable row is
  // skipped with a warning naming `table` and the row's rule_id (column 0),
  // which is added to `skipped` when given.
  template <typename T>
  core::Result<void> read_rows(const char* sql, std::string_view table, T (*read)(Row&), std::vector<T>& out,
                               std::vector<std::string>* skipped) {
    Statement s(db_, sql);
    for (;;) {
      auto row = s.step();
      if (!row) return core::fail(std::move(row.error()));
      if (!*row) return {};
      Row r(s.get());
      T value = read(r);
      if (!r.error()) {
        out.push_back(std::move(value));
        continue;
      }
      std::string rule_id = r.shown(0);
      core::log::warn(kLog, "报警库表 {} 中规则「{}」的记录已跳过：{}", table, rule_id, r.error()->message());
      if (skipped) skipped->push_back(std::move(rule_id));
    }
  }

  sqlite3* db_;
  StatementObserver observer_;  // constant after construction; the trace holds its address
};

// Opens `name` with the server's settings: read-write-create, without
// SQLite's connection mutex (the caller serialises all use).
core::Result<sqlite3*> open_connection(const std::string& name) {
  core::assert_may_block();
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) return db;
  core::Error cause = db ? sqlite_error(db) : core::Error(sqlite3_errstr(rc));
  sqlite3_close_v2(db);
  return core::fail(std::move(cause));
}

core::Result<std::unique_ptr<AlarmStore>> finish_open(sqlite3* db, AlarmStoreOptions options) {
  auto store = std::make_unique<SqliteAlarmStore>(db, std::move(options.on_statement));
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
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) {
      return core::fail(
          core::Error("创建报警库目录失败：" + core::display_path(parent)).caused_by(core::Error::from_system(ec)));
    }
  }
  const core::Error open_failed("打开报警数据库失败：" + core::display_path(path));
  const std::string& native = path.native();
  if (native.find('\0') != std::string::npos || !core::is_valid_utf8(native)) {
    return core::fail(core::Error(open_failed).caused_by("路径含有 NUL 字符或不是有效的 UTF-8"));
  }
  // An absolute name never begins with "file:", so SQLite (whose URI
  // handling may be on by default) always takes it as a plain file name,
  // and a file named ":memory:" stays a file.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return core::fail(core::Error(open_failed).caused_by(core::Error::from_system(ec)));
  auto db = open_connection(absolute.native());
  if (!db) return core::fail(core::Error(open_failed).caused_by(db.error()));
  return finish_open(*db, std::move(options));
}

core::Result<std::unique_ptr<AlarmStore>> open_alarm_store_in_memory(AlarmStoreOptions options) {
  auto db = open_connection(":memory:");
  if (!db) return core::fail(core::Error("打开内存报警数据库失败").caused_by(db.error()));
  return finish_open(*db, std::move(options));
}

}  // namespace vexa::alarm::engine
