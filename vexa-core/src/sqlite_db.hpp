#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vexa-core/src/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

// The store kit: one SQLite connection, its statements and transactions.
// SQLite itself stays inside sqlite_db.cpp. A connection has no mutex of its
// own (it is opened without SQLite's connection mutex): its owner serialises
// all use, normally through a core::StoreSection. Every open and every step
// blocks: they call core::assert_may_block().
namespace vexa::core {

// Every connection waits this long on a database locked by another one.
inline constexpr int kBusyTimeoutMs = 5000;

// Every writable database of the server runs in this journal mode; a store's
// schema batch runs after it (Db::apply_schema).
inline constexpr const char* kStorePragmas = "PRAGMA journal_mode = WAL;PRAGMA synchronous = NORMAL;";

enum class OpenMode {
  kReadWriteCreate,  // created when missing
  kReadOnly,         // the file must exist
};

// The storage class of a column value.
enum class ColumnType { kInteger, kReal, kText, kBlob, kNull };
// "INTEGER", "REAL", "TEXT", "BLOB" or "NULL".
std::string_view column_type_name(ColumnType type);

// Called with the text of every statement the connection starts, on the
// thread that runs it.
using StatementTrace = std::function<void(std::string_view sql)>;

// One open connection; closes it when dropped (statements must go first).
class Db {
 public:
  Db() = default;
  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  ~Db();

  // Opens `name` as a plain file name (":memory:" for a private in-memory
  // database) with the busy time-out `busy_timeout_ms` (a connection of its
  // own that waits longer than the stores' may pass another value). The
  // caller makes sure that a file name cannot be read as a URI. Error:
  // SQLite's message.
  static Result<Db> open(const std::string& name, OpenMode mode, int busy_timeout_ms = kBusyTimeoutMs);

  explicit operator bool() const { return db_ != nullptr; }

  // Runs statements that yield no rows. The database's error.
  Result<void> exec(const char* sql);
  // kStorePragmas, then the store's `schema` batch. The database's error.
  Result<void> apply_schema(const char* schema);
  // The connection's journal mode as SQLite names it ("wal", "memory",
  // "delete", ...). The database's error.
  Result<std::string> journal_mode();
  // Whether `table` has the column `column` (asked of pragma_table_info).
  Result<bool> has_column(std::string_view table, std::string_view column);
  // Runs `alter` (an ALTER TABLE ... ADD COLUMN) unless `table` has
  // `column`. The database's error.
  Result<void> add_column_if_missing(std::string_view table, std::string_view column, const char* alter);

  // The rowid of the last insert, the rows changed by the last statement,
  // the error of the last failure.
  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  Error error() const;
  // Whether the last failure was a clash on a primary key.
  bool primary_key_clash() const;
  // Whether an explicit transaction is open: false again once it ended,
  // also when SQLite rolled it back by itself after a failed statement (a
  // full disk, an I/O error).
  bool in_transaction() const;

  // Traces every statement started on the connection to `trace`, which must
  // stay alive and at its address as long as the connection.
  void set_trace(const StatementTrace* trace);

 private:
  friend class Statement;
  explicit Db(sqlite3* db) : db_(db) {}
  // Whether the main database is a file that holds no page yet (one just
  // created); false in memory.
  Result<bool> holds_no_page();
  sqlite3* handle() const { return db_; }
  void close();

  sqlite3* db_ = nullptr;
};

// Why a column of a row could not be read as asked.
struct RowFault {
  std::string column;  // the column's name
  ColumnType found = ColumnType::kNull;
  bool bad_utf8 = false;  // text was there, but no valid UTF-8
};

// A prepared statement, finalised when it goes out of scope; it must not
// outlive its connection. Binds number from 1 and stop at the first
// failure, which step() then reports. Text is bound without a copy: it must
// outlive the statement's last step.
class Statement {
 public:
  // `persistent`: prepared for many runs over the connection's life.
  Statement(Db& db, const char* sql, bool persistent = false);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // The error of preparing or binding, if any.
  const std::optional<Error>& error() const { return error_; }

  Statement& bind(int i, std::string_view text);
  Statement& bind(int i, const std::string& text) { return bind(i, std::string_view(text)); }
  Statement& bind(int i, const char* text) { return bind(i, std::string_view(text)); }
  Statement& bind(int i, std::int64_t v);
  Statement& bind(int i, double v);
  Statement& bind(int i, bool v) { return bind(i, std::int64_t{v ? 1 : 0}); }
  Statement& bind_null(int i);
  template <typename T>
  Statement& bind(int i, const std::optional<T>& v) {
    return v ? bind(i, *v) : bind_null(i);
  }
  // Binds `values` to ?1, ?2, ... in order.
  template <typename... A>
  Statement& bind_all(const A&... values) {
    int i = 0;
    (bind(++i, values), ...);
    return *this;
  }

  // True while a row is there, false at the end; else the error of the
  // prepare, a bind or the step. Clears the row fault.
  Result<bool> step();
  // Steps once, for a statement whose rows do not matter.
  Result<void> run();
  // Binds `values` to ?1, ?2, ..., steps once and resets: for a statement
  // prepared once and run many times.
  template <typename... A>
  Result<void> run_with(const A&... values) {
    bind_all(values...);
    auto out = run();
    reset();
    return out;
  }
  // Makes the statement ready to run again with new binds (a failed bind
  // is forgotten; a failed prepare is not).
  void reset();

  // Columns of the current row as they are stored.
  ColumnType type(int col) const;
  bool is_integer(int col) const { return type(col) == ColumnType::kInteger; }
  bool is_null(int col) const { return type(col) == ColumnType::kNull; }
  bool is_text(int col) const { return type(col) == ColumnType::kText; }
  bool is_number(int col) const;  // INTEGER or REAL
  std::int64_t int64_at(int col) const;
  double double_at(int col) const;  // an INTEGER is taken as a double
  std::string_view view_at(int col) const;
  std::string_view column_name(int col) const;

  // Columns of the current row read strictly: a value of another storage
  // class (REAL also takes an INTEGER; the optional forms also take NULL)
  // gives a default and, the first time in the row, the row fault.
  std::string text(int col);
  // As text(), and text that is no valid UTF-8 is a fault too.
  std::string utf8_text(int col);
  std::optional<std::string> optional_utf8_text(int col);
  double real(int col);
  std::optional<double> optional_real(int col);
  std::int64_t integer(int col);
  bool boolean(int col) { return integer(col) != 0; }
  // The column as text for a message, whatever it holds ("NULL" for NULL).
  std::string shown(int col) const;

  const std::optional<RowFault>& row_fault() const { return fault_; }

 private:
  Statement& check(int rc);
  bool expect(int col, ColumnType want, bool or_integer = false);

  Db& db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::optional<Error> error_;
  std::optional<RowFault> fault_;
};

// An explicit transaction ("BEGIN DEFERRED"); rolled back when dropped
// uncommitted.
class Transaction {
 public:
  // The database's error when it cannot begin.
  static Result<Transaction> begin(Db& db);
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  // "COMMIT"; a failed commit is rolled back. The database's error.
  Result<void> commit();

 private:
  explicit Transaction(Db* db) : db_(db) {}
  void rollback();

  Db* db_;  // none once committed or rolled back
};

// True when the file at `path` is there but is no database SQLite can use
// (other bytes, a damaged header or page): it cannot be written or read
// however often it is tried. False for a file that is missing, locked or
// merely unreadable now.
bool is_unusable_database(const std::filesystem::path& path);

// Fault injection for tests: while a hook is set, every step and every exec
// first asks it with the statement's text; when it answers true, the call
// fails with "注入的故障" without running. Set it
// only while no store is in use on another thread; none clears it.
using StepFault = std::function<bool(std::string_view sql)>;
void set_step_fault(StepFault fault);

}  // namespace vexa::core
