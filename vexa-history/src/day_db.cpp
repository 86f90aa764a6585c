/*
 * Opens SQLite day files and stores samples in them: open_day_db() gives the connection,
 * prepare_insert() readies the statement, and insert() then runs it for one sample at a time.
 */
#include "vexa-history/src/day_db.hpp"

#include <utility>

#include "vexa-core/src/text.hpp"

namespace vexa::history {

namespace {

// IF NOT EXISTS lets the batch run at every opening for writing, on new and existing files alike.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS samples ("
    "tag TEXT NOT NULL, ts_ms INTEGER NOT NULL, value REAL, quality TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_samples_tag_ts ON samples(tag, ts_ms);";

// The numbers follow the argument order in DayDb::insert(); change both together.
constexpr const char* kInsert = "INSERT INTO samples (tag, ts_ms, value, quality) VALUES (?1, ?2, ?3, ?4)";

}  // namespace

core::Result<void> DayDb::prepare_insert() {
  if (insert_) return {};
  // Kept local until it is known to be good, so a failed attempt leaves insert_ empty and the next
  // call tries again.
  auto insert = std::make_unique<core::Statement>(*db_, kInsert, true);
  if (insert->error()) return core::fail(*insert->error());
  insert_ = std::move(insert);
  return {};
}

core::Result<void> DayDb::insert(std::string_view tag, std::int64_t ts_ms, std::optional<double> value,
                                 std::string_view quality) {
  return insert_->run_with(tag, ts_ms, value, quality);
}

core::Result<DayDb> open_day_db(const std::filesystem::path& path, bool read_only) {
  auto db = core::Db::open(path.native(), read_only ? core::OpenMode::kReadOnly : core::OpenMode::kReadWriteCreate);
  if (!db)
    return core::fail(
        core::Error("打开历史库失败：" + core::display_path(path), core::ErrorKind::kInternal).caused_by(db.error()));
  if (!read_only) {
    if (auto schema = db->apply_schema(kSchema); !schema) {
      return core::fail(core::Error("初始化历史日库表结构失败：" + core::display_path(path), core::ErrorKind::kInternal)
                            .caused_by(schema.error()));
    }
  }
  return DayDb(std::move(*db));
}

}  // namespace vexa::history
