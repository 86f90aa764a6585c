#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/sqlite_db.hpp"

// One connection to a history day file. Used only inside the history store,
// under its lock: a connection has no mutex of its own.
namespace vexa::history {

// An open connection to one day file; closes it when dropped. Keeps the
// insert of the recording pass prepared once for the connection's life.
class DayDb {
 public:
  DayDb() = default;
  explicit DayDb(core::Db db) : db_(std::make_unique<core::Db>(std::move(db))) {}

  core::Db& db() const { return *db_; }
  explicit operator bool() const { return db_ != nullptr; }

  // Prepares the insert of the recording pass on the first call; later
  // calls reuse it. The database's error.
  core::Result<void> prepare_insert();
  // Binds and runs the prepared insert once (prepare_insert() first); the
  // database's error.
  core::Result<void> insert(std::string_view tag, std::int64_t ts_ms, std::optional<double> value,
                            std::string_view quality);

 private:
  // The statement refers to the connection: both stay at their addresses
  // when the DayDb moves, and the statement goes first.
  std::unique_ptr<core::Db> db_;
  std::unique_ptr<core::Statement> insert_;
};

// Opens one day file. `read_only`: the file must exist and nothing is run on
// it. Otherwise it is opened read-write (created when missing) and the
// schema batch runs: WAL journal, synchronous NORMAL, table `samples` and
// its index on (tag, ts_ms). Every connection waits up to 5,000 ms on a
// locked database. The path is a plain file name, never a URI.
// Errors: "打开历史库失败：<path>" and "初始化历史日库表结构失败：<path>"
// with the database's error as cause.
core::Result<DayDb> open_day_db(const std::filesystem::path& path, bool read_only);

}  // namespace vexa::history
