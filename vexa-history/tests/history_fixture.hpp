/*
 * Gives each test a private folder and lets it write and inspect day files without going through
 * the store. The constructor only picks the paths and the time zone; plant and exec create the
 * folder when they first need it, put builds its SQL for exec, and the destructor deletes the
 * whole tree. All direct access to a database goes through file(), so what put writes under a day
 * is what rows() reads for that day.
 */
#pragma once

// Day files in a temporary folder, local time UTC+8, and direct SQLite
// access to what the store wrote.

#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-history/src/history_store.hpp"

namespace vexa::history::testing {

// The local instant y-m-d h:mi:s in UTC+8, in milliseconds.
inline std::int64_t local_ms(int y, int m, int d, int h = 12, int mi = 0, int s = 0) {
  // timegm reads the fields as UTC, so eight hours come off to get the real instant: 1970-01-01
  // 08:00:00 gives 0.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return (static_cast<std::int64_t>(timegm(&tm)) - 8 * 3600) * 1000;
}

struct StoredRow {
  std::string tag;
  std::int64_t ts_ms = 0;
  std::optional<double> value;
  std::string quality;
  friend bool operator==(const StoredRow&, const StoredRow&) = default;
};

// GoogleTest finds this by argument-dependent lookup. std::to_string shows six decimals, so two
// rows can print alike and still compare unequal.
inline void PrintTo(const StoredRow& r, std::ostream* os) {
  *os << r.tag << "@" << r.ts_ms << "=" << (r.value ? std::to_string(*r.value) : "NULL") << "/" << r.quality;
}

class HistoryDir : public ::testing::Test {
 protected:
  HistoryDir() {
    // POSIX counts the offset westward, so CST-8 means UTC+8. The setting is process-wide and has
    // to agree with the eight hours in local_ms.
    setenv("TZ", "CST-8", 1);
    tzset();
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() / ("vexa-hist-test-" + std::to_string(rd()));
    dir_ = root_ / "history";
  }
  ~HistoryDir() override {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::unique_ptr<HistoryStore> open() {
    auto store = open_history_store(dir_);
    EXPECT_TRUE(store) << store.error().full();
    return std::move(*store);
  }

  std::filesystem::path file(std::string_view day) const { return dir_ / ("hist-" + std::string(day) + ".sqlite"); }

  // A plain file of `bytes` bytes in the history folder.
  void plant(const std::string& name, std::size_t bytes = 0) const {
    // An existing file of that name is truncated. With zero bytes SQLite sees an empty database,
    // with the filler bytes no database at all.
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / name, std::ios::binary) << std::string(bytes, 'x');
  }

  // Runs `sql` on the day file (created with the table when missing).
  void exec(std::string_view day, const std::string& sql) const {
    std::filesystem::create_directories(dir_);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file(day).c_str(), &db), SQLITE_OK);
    const std::string all =
        "CREATE TABLE IF NOT EXISTS samples (tag TEXT NOT NULL, ts_ms INTEGER NOT NULL, value REAL, "
        "quality TEXT NOT NULL);" +
        sql;
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, all.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }

  // Appends rows to the day file.
  void put(std::string_view day, const std::vector<StoredRow>& rows) const {
    std::string sql = "BEGIN;";
    for (const StoredRow& r : rows) {
      // Texts are spliced in as they are, so tags and quality words must hold no single quote, and
      // values must be finite.
      sql += "INSERT INTO samples VALUES ('" + r.tag + "'," + std::to_string(r.ts_ms) + "," +
             (r.value ? fmt_double(*r.value) : std::string("NULL")) + ",'" + r.quality + "');";
    }
    sql += "COMMIT;";
    exec(day, sql);
  }

  // Every row of the day file in insertion order.
  std::vector<StoredRow> rows(std::string_view day) const {
    std::vector<StoredRow> out;
    sqlite3* db = nullptr;
    // Read-only mode does not create a missing file; the caller then gets an empty list.
    if (sqlite3_open_v2(file(day).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return out;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT tag, ts_ms, value, quality FROM samples ORDER BY rowid", -1, &st, nullptr) ==
        SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        StoredRow r;
        r.tag = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        r.ts_ms = sqlite3_column_int64(st, 1);
        // sqlite3_column_double yields 0.0 for NULL, so the type is checked first.
        if (sqlite3_column_type(st, 2) != SQLITE_NULL) r.value = sqlite3_column_double(st, 2);
        r.quality = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
        out.push_back(std::move(r));
      }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  static std::string fmt_double(double v) {
    char buf[64];
    // 17 significant digits bring any finite double back exactly.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
  }

  std::filesystem::path root_;
  std::filesystem::path dir_;
};

}  // namespace vexa::history::testing
