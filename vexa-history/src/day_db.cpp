#include "vexa-history/src/day_db.hpp"

#include <sqlite3.h>

#include <system_error>
#include <utility>

#include "vexa-core/src/text.hpp"
#include "vexa-core/src/thread_role.hpp"

namespace vexa::history {

namespace {

constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kSchema =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "CREATE TABLE IF NOT EXISTS samples ("
    "tag TEXT NOT NULL, ts_ms INTEGER NOT NULL, value REAL, quality TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_samples_tag_ts ON samples(tag, ts_ms);";

constexpr const char* kInsert = "INSERT INTO samples (tag, ts_ms, value, quality) VALUES (?1, ?2, ?3, ?4)";

}  // namespace

core::Error sqlite_error(sqlite3* db) { return core::Error(db ? sqlite3_errmsg(db) : "out of memory"); }

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
    error_ = sqlite_error(db);
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int i, std::string_view text) {
  if (stmt_ && !error_ &&
      sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    error_ = sqlite_error(db_);
  }
  return *this;
}

Statement& Statement::bind(int i, std::int64_t v) {
  if (stmt_ && !error_ && sqlite3_bind_int64(stmt_, i, v) != SQLITE_OK) error_ = sqlite_error(db_);
  return *this;
}

Statement& Statement::bind(int i, double v) {
  if (stmt_ && !error_ && sqlite3_bind_double(stmt_, i, v) != SQLITE_OK) error_ = sqlite_error(db_);
  return *this;
}

Statement& Statement::bind_null(int i) {
  if (stmt_ && !error_ && sqlite3_bind_null(stmt_, i) != SQLITE_OK) error_ = sqlite_error(db_);
  return *this;
}

core::Result<bool> Statement::step() {
  if (error_) return core::fail(*error_);
  core::assert_may_block();
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return core::fail(sqlite_error(db_));
}

bool Statement::is_integer(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_INTEGER; }
bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
bool Statement::is_number(int col) const {
  const int type = sqlite3_column_type(stmt_, col);
  return type == SQLITE_INTEGER || type == SQLITE_FLOAT;
}
bool Statement::is_text(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_TEXT; }
std::int64_t Statement::integer(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::real(int col) const {
  return is_integer(col) ? static_cast<double>(sqlite3_column_int64(stmt_, col)) : sqlite3_column_double(stmt_, col);
}
std::string_view Statement::text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string_view();
}

DayDb::DayDb(DayDb&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), insert_(std::exchange(other.insert_, nullptr)) {}

DayDb& DayDb::operator=(DayDb&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    insert_ = std::exchange(other.insert_, nullptr);
  }
  return *this;
}

DayDb::~DayDb() { close(); }

void DayDb::close() {
  sqlite3_finalize(insert_);
  insert_ = nullptr;
  sqlite3_close(db_);
  db_ = nullptr;
}

core::Result<void> DayDb::exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return core::fail(sqlite_error(db_));
  return {};
}

core::Result<void> DayDb::prepare_insert() {
  if (!insert_ && sqlite3_prepare_v3(db_, kInsert, -1, SQLITE_PREPARE_PERSISTENT, &insert_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    return core::fail(sqlite_error(db_));
  }
  return {};
}

core::Result<void> DayDb::insert(std::string_view tag, std::int64_t ts_ms, std::optional<double> value,
                                 std::string_view quality) {
  sqlite3_stmt* s = insert_;
  int rc = sqlite3_bind_text(s, 1, tag.data(), static_cast<int>(tag.size()), SQLITE_STATIC);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, 2, ts_ms);
  if (rc == SQLITE_OK) rc = value ? sqlite3_bind_double(s, 3, *value) : sqlite3_bind_null(s, 3);
  if (rc == SQLITE_OK) rc = sqlite3_bind_text(s, 4, quality.data(), static_cast<int>(quality.size()), SQLITE_STATIC);
  if (rc == SQLITE_OK) rc = sqlite3_step(s);
  core::Result<void> out;
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) out = core::fail(sqlite_error(db_));
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  return out;
}

core::Result<DayDb> open_day_db(const std::filesystem::path& path, bool read_only) {
  const int flags =
      (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
  sqlite3* raw = nullptr;
  core::assert_may_block();
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  DayDb db(raw);
  if (rc != SQLITE_OK) {
    return core::fail(core::Error("打开历史库失败：" + core::display_path(path)).caused_by(sqlite_error(raw)));
  }
  if (sqlite3_busy_timeout(raw, kBusyTimeoutMs) != SQLITE_OK) return core::fail(sqlite_error(raw));
  if (!read_only) {
    if (auto schema = db.exec(kSchema); !schema) {
      return core::fail(core::Error("初始化历史日库表结构失败：" + core::display_path(path)).caused_by(schema.error()));
    }
  }
  return db;
}

bool is_unusable_day_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  DayDb db(raw);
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

}  // namespace vexa::history
