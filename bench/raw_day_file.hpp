#pragma once

// The day file of the history archive written with raw SQLite: the anchor
// the history benchmarks compare the store with, and a fast way to fill an
// archive for the benchmarks that read one.
#include <cstdint>
#include <filesystem>
#include <string>

#include <sqlite3.h>

namespace vexa::bench {

inline constexpr const char* kRawDaySchema =
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
    "CREATE TABLE IF NOT EXISTS samples (tag TEXT NOT NULL, ts_ms INTEGER NOT NULL, value REAL, quality TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_samples_tag_ts ON samples(tag, ts_ms);";
inline constexpr const char* kRawDayInsert = "INSERT INTO samples (tag, ts_ms, value, quality) VALUES (?1, ?2, ?3, ?4)";

// Opens (creating) a day file with the archive's schema.
inline sqlite3* open_raw_day_file(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, kRawDaySchema, nullptr, nullptr, nullptr);
  return db;
}

// One good sample of `tag` per second of the day from `day_start` (ms),
// through `insert` (a prepared kRawDayInsert).
inline void insert_raw_day(sqlite3_stmt* insert, const std::string& tag, std::int64_t day_start) {
  for (int s = 0; s < 86'400; ++s) {
    sqlite3_bind_text(insert, 1, tag.data(), static_cast<int>(tag.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert, 2, day_start + s * 1000LL);
    sqlite3_bind_double(insert, 3, 20.0 + (s % 600) * 0.01);
    sqlite3_bind_text(insert, 4, "good", 4, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
}

}  // namespace vexa::bench
