#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "vexa-core/src/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

// One connection to a history day file and the statements run over it. Used
// only inside the history store, under its lock: a connection has no mutex
// of its own.
namespace vexa::history {

// A prepared statement, finalised when it goes out of scope. Binds stop at
// the first failure, which step() then reports.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // The error of preparing the statement, if any.
  const std::optional<core::Error>& prepare_error() const { return error_; }

  Statement& bind(int i, std::string_view text);
  Statement& bind(int i, std::int64_t v);
  Statement& bind(int i, double v);
  Statement& bind_null(int i);

  // True while a row is there, false at the end, else the database's error.
  core::Result<bool> step();

  // Columns of the current row.
  bool is_integer(int col) const;
  bool is_null(int col) const;
  bool is_number(int col) const;  // INTEGER or REAL
  bool is_text(int col) const;
  std::int64_t integer(int col) const;
  double real(int col) const;  // an INTEGER is taken as a double
  std::string_view text(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::optional<core::Error> error_;
};

// An open connection to one day file; closes it when dropped. Keeps the
// insert of the recording pass prepared once for the connection's life.
class DayDb {
 public:
  DayDb() = default;
  explicit DayDb(sqlite3* db) : db_(db) {}
  DayDb(DayDb&& other) noexcept;
  DayDb& operator=(DayDb&& other) noexcept;
  ~DayDb();

  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

  // Runs statements that yield no rows; the database's error.
  core::Result<void> exec(const char* sql);

  // Prepares the insert of the recording pass on the first call; later
  // calls reuse it. The database's error.
  core::Result<void> prepare_insert();
  // Binds and runs the prepared insert once (prepare_insert() first); the
  // database's error.
  core::Result<void> insert(std::string_view tag, std::int64_t ts_ms, std::optional<double> value,
                            std::string_view quality);

 private:
  void close();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

// The text of the connection's last error.
core::Error sqlite_error(sqlite3* db);

// Opens one day file. `read_only`: the file must exist and nothing is run on
// it. Otherwise it is opened read-write (created when missing) and the
// schema batch runs: WAL journal, synchronous NORMAL, table `samples` and
// its index on (tag, ts_ms). Every connection waits up to 5,000 ms on a
// locked database. The path is a plain file name, never a URI.
// Errors: "打开历史库失败：<path>" and "初始化历史日库表结构失败：<path>"
// with the database's error as cause; a failed busy time-out is the
// database's error itself.
core::Result<DayDb> open_day_db(const std::filesystem::path& path, bool read_only);

// True when the file at `path` is there but is no database SQLite can use
// (other bytes, a damaged header or page): it cannot be written or read
// however often it is tried. False for a file that is missing, locked or
// merely unreadable now.
bool is_unusable_day_file(const std::filesystem::path& path);

}  // namespace vexa::history
