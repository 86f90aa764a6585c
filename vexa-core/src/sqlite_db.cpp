#include "vexa-core/src/sqlite_db.hpp"

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-core/src/thread_role.hpp"

namespace vexa::core {

namespace {

std::atomic<StepFault*> g_fault{nullptr};

// SQLite counts the memory it holds behind one lock of the whole process,
// which every allocation of every connection takes: the stores that open side
// by side at start-up (each parsing its schema) queued on it. Nothing here
// reads the counts. Only before SQLite's first use; later it keeps counting.
bool stop_memory_counts() { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }

// Whether the test hook fails the statement whose text `sql` gives; the
// text is only asked for while a hook is set.
template <typename Sql>
bool injected(Sql sql) {
  const StepFault* fault = g_fault.load(std::memory_order_acquire);
  if (!fault) return false;
  const char* text = sql();
  return (*fault)(text ? std::string_view(text) : std::string_view());
}

Error injected_error() { return Error("注入的故障", ErrorKind::kInternal); }

Error error_of(sqlite3* db, int rc) {
  return Error(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), ErrorKind::kInternal);
}

ColumnType to_type(int t) {
  switch (t) {
    case SQLITE_INTEGER: return ColumnType::kInteger;
    case SQLITE_FLOAT: return ColumnType::kReal;
    case SQLITE_TEXT: return ColumnType::kText;
    case SQLITE_BLOB: return ColumnType::kBlob;
    default: return ColumnType::kNull;
  }
}

int trace_statement(unsigned, void* ctx, void* stmt, void*) {
  const auto& trace = *static_cast<const StatementTrace*>(ctx);
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  trace(sql ? std::string_view(sql) : std::string_view());
  return 0;
}

}  // namespace

std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::kInteger: return "INTEGER";
    case ColumnType::kReal: return "REAL";
    case ColumnType::kText: return "TEXT";
    case ColumnType::kBlob: return "BLOB";
    case ColumnType::kNull: break;
  }
  return "NULL";
}

// ---- Db ----

Db::Db(Db&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Db::~Db() { close(); }

void Db::close() {
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<Db> Db::open(const std::string& name, OpenMode mode, int busy_timeout_ms) {
  const int flags = (mode == OpenMode::kReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                    SQLITE_OPEN_NOMUTEX;
  assert_may_block();
  static const bool uncounted = stop_memory_counts();
  (void)uncounted;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) return fail(error_of(raw, rc));
  if (sqlite3_busy_timeout(raw, busy_timeout_ms) != SQLITE_OK) return fail(db.error());
  return db;
}

Result<void> Db::exec(const char* sql) {
  if (injected([sql] { return sql; })) return fail(injected_error());
  assert_may_block();
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  Error e(message ? message : sqlite3_errmsg(db_), ErrorKind::kInternal);
  sqlite3_free(message);
  return fail(std::move(e));
}

Result<bool> Db::holds_no_page() {
  // In memory (and for a temporary database) the name is empty: such a
  // database keeps its own journal.
  const char* file = sqlite3_db_filename(db_, "main");
  if (file == nullptr || *file == '\0') return false;
  Statement count(*this, "PRAGMA page_count");
  auto row = count.step();
  if (!row) return fail(std::move(row.error()));
  return *row && count.int64_at(0) == 0;
}

Result<std::string> Db::journal_mode() {
  Statement mode(*this, "PRAGMA journal_mode");
  auto row = mode.step();
  if (!row) return fail(std::move(row.error()));
  return *row ? std::string(mode.view_at(0)) : std::string();
}

Result<void> Db::apply_schema(const char* schema) {
  auto fresh = holds_no_page();
  if (!fresh) return fail(std::move(fresh.error()));
  if (!*fresh) {
    if (auto pragmas = exec(kStorePragmas); !pragmas) return pragmas;
    return exec(schema);
  }
  // A file just created: its first page (written to put it into WAL) and
  // its empty tables go to the disk unsynced and without a rollback
  // journal, which would have nothing to restore. Lost to a power cut,
  // they are made again the same way at the next open; from then on the
  // file is synced as every store's is (the first checkpoint syncs all of
  // it). Should WAL not take, the file keeps the ordinary rollback journal.
  if (auto unsynced = exec("PRAGMA synchronous = OFF;PRAGMA journal_mode = OFF;PRAGMA journal_mode = WAL;");
      !unsynced) {
    return unsynced;
  }
  auto mode = journal_mode();
  if (!mode) return fail(std::move(mode.error()));
  if (*mode != "wal") {
    if (auto journal = exec("PRAGMA journal_mode = DELETE;"); !journal) return journal;
  }
  auto created = exec(schema);
  if (auto synced = exec(kStorePragmas); !synced && created) return synced;
  return created;
}

Result<bool> Db::has_column(std::string_view table, std::string_view column) {
  Statement probe(*this, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
  probe.bind(1, table).bind(2, column);
  return probe.step();
}

Result<void> Db::add_column_if_missing(std::string_view table, std::string_view column, const char* alter) {
  auto has = has_column(table, column);
  if (!has) return fail(std::move(has.error()));
  if (*has) return {};
  return exec(alter);
}

std::int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Db::changes() const { return sqlite3_changes64(db_); }
bool Db::primary_key_clash() const { return sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_PRIMARYKEY; }
Error Db::error() const { return error_of(db_, SQLITE_NOMEM); }
bool Db::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

void Db::set_trace(const StatementTrace* trace) {
  if (trace && *trace) sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &trace_statement, const_cast<StatementTrace*>(trace));
}

// ---- Statement ----

Statement::Statement(Db& db, const char* sql, bool persistent) : db_(db) {
  const unsigned flags = persistent ? SQLITE_PREPARE_PERSISTENT : 0;
  if (sqlite3_prepare_v3(db.handle(), sql, -1, flags, &stmt_, nullptr) != SQLITE_OK) {
    error_ = db.error();
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::check(int rc) {
  if (rc != SQLITE_OK && !error_) error_ = db_.error();
  return *this;
}

Statement& Statement::bind(int i, std::string_view text) {
  if (!stmt_ || error_) return *this;
  return check(sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC));
}

Statement& Statement::bind(int i, std::int64_t v) {
  if (!stmt_ || error_) return *this;
  return check(sqlite3_bind_int64(stmt_, i, v));
}

Statement& Statement::bind(int i, double v) {
  if (!stmt_ || error_) return *this;
  return check(sqlite3_bind_double(stmt_, i, v));
}

Statement& Statement::bind_null(int i) {
  if (!stmt_ || error_) return *this;
  return check(sqlite3_bind_null(stmt_, i));
}

Result<bool> Statement::step() {
  fault_.reset();
  if (error_) return fail(*error_);
  if (injected([this] { return sqlite3_sql(stmt_); })) return fail(injected_error());
  assert_may_block();
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(db_.error());
}

Result<void> Statement::run() {
  auto r = step();
  if (!r) return fail(std::move(r.error()));
  return {};
}

void Statement::reset() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  error_.reset();
  fault_.reset();
}

ColumnType Statement::type(int col) const { return to_type(sqlite3_column_type(stmt_, col)); }

bool Statement::is_number(int col) const {
  const ColumnType t = type(col);
  return t == ColumnType::kInteger || t == ColumnType::kReal;
}

std::int64_t Statement::int64_at(int col) const { return sqlite3_column_int64(stmt_, col); }

double Statement::double_at(int col) const {
  return is_integer(col) ? static_cast<double>(sqlite3_column_int64(stmt_, col)) : sqlite3_column_double(stmt_, col);
}

std::string_view Statement::view_at(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string_view();
}

std::string_view Statement::column_name(int col) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return name ? std::string_view(name) : std::string_view();
}

bool Statement::expect(int col, ColumnType want, bool or_integer) {
  const ColumnType t = type(col);
  if (t == want || (or_integer && t == ColumnType::kInteger)) return true;
  if (!fault_) fault_ = RowFault{std::string(column_name(col)), t, false};
  return false;
}

std::string Statement::text(int col) { return expect(col, ColumnType::kText) ? std::string(view_at(col)) : ""; }

std::string Statement::utf8_text(int col) {
  if (!expect(col, ColumnType::kText)) return {};
  const std::string_view s = view_at(col);
  if (is_valid_utf8(s)) return std::string(s);
  if (!fault_) fault_ = RowFault{std::string(column_name(col)), ColumnType::kText, true};
  return {};
}

std::optional<std::string> Statement::optional_utf8_text(int col) {
  if (is_null(col)) return std::nullopt;
  return utf8_text(col);
}

double Statement::real(int col) { return expect(col, ColumnType::kReal, true) ? double_at(col) : 0.0; }

std::optional<double> Statement::optional_real(int col) {
  if (is_null(col)) return std::nullopt;
  return real(col);
}

std::int64_t Statement::integer(int col) { return expect(col, ColumnType::kInteger) ? int64_at(col) : 0; }

std::string Statement::shown(int col) const {
  if (is_null(col)) return "NULL";
  return to_utf8_lossy(view_at(col));
}

// ---- Transaction ----

Result<Transaction> Transaction::begin(Db& db) {
  if (auto begun = Statement(db, "BEGIN DEFERRED").run(); !begun) return fail(std::move(begun.error()));
  return Transaction(&db);
}

Transaction::~Transaction() { rollback(); }

void Transaction::rollback() {
  if (db_) (void)Statement(*std::exchange(db_, nullptr), "ROLLBACK").run();
}

Result<void> Transaction::commit() {
  if (!db_) return {};
  auto done = Statement(*db_, "COMMIT").run();
  if (done) {
    db_ = nullptr;
    return {};
  }
  rollback();
  return done;
}

// ---- files ----

bool is_unusable_database(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  assert_may_block();
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> owner(raw, &sqlite3_close_v2);
  if (rc != SQLITE_OK) return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
  sqlite3_stmt* stmt = nullptr;
  int code = sqlite3_prepare_v2(raw, "SELECT name FROM sqlite_master", -1, &stmt, nullptr);
  if (code == SQLITE_OK) {
    while ((code = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
  }
  sqlite3_finalize(stmt);
  const int primary = code & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// ---- tests ----

void set_step_fault(StepFault fault) {
  StepFault* next = fault ? new StepFault(std::move(fault)) : nullptr;
  delete g_fault.exchange(next, std::memory_order_acq_rel);
}

}  // namespace vexa::core
