#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <boost/unordered/unordered_flat_map.hpp>

#include "vexa-history/src/day_db.hpp"
#include "vexa-history/src/history_store.hpp"

// The history store over a folder of day files (history_store.hpp); its
// recording pass lives in history_record.cpp, its query in
// history_query.cpp.
namespace vexa::history {

// What the store last wrote for one (group, tag).
struct LastSample {
  std::int64_t ts_ms = 0;
  bool has_value = false;
  double value = 0.0;
  model::Quality quality = model::Quality::kNotInited;
};

// Identity of a file on disk, to notice a day file deleted or replaced
// under an open connection.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

class DayStore final : public HistoryStore {
 public:
  DayStore(std::filesystem::path dir, std::function<void()> on_day_file_opened)
      : dir_(std::move(dir)), on_day_file_opened_(std::move(on_day_file_opened)) {}

  const std::filesystem::path& dir() const override { return dir_; }
  core::Result<std::uint64_t> record(std::span<const model::HistoryGroup> groups, const model::TagValueMap& values,
                                     std::int64_t now_ms) override;
  core::Result<HistorySeries> query(std::string_view tag, std::string_view label, std::string_view unit,
                                    std::int64_t start_ms, std::int64_t end_ms, std::uint32_t max_points) override;
  core::Result<std::uint64_t> purge(std::uint32_t retention_days, std::int64_t now_ms) override;
  core::Result<HistoryStats> stats(std::uint32_t retention_days) override;

 private:
  using TagMap = boost::unordered_flat_map<std::string, LastSample, model::TextHash, std::equal_to<>>;

  struct OpenDay {
    DayDb db;
    FileId id;
  };

  // The write connection of `day`, reopened when its file is gone; at most
  // two stay open (the oldest is closed first). A file that is no usable
  // database is set aside and a new one made.
  core::Result<DayDb*> write_connection(const std::string& day);
  core::Result<DayDb> open_for_writing(const std::filesystem::path& path);
  // The hourly purge of the recording pass.
  void purge_if_due(std::span<const model::HistoryGroup> groups, std::int64_t now_ms);

  // constant after construction
  const std::filesystem::path dir_;
  const std::function<void()> on_day_file_opened_;

  // guarded by the owner's lock
  boost::unordered_flat_map<std::string, TagMap, model::TextHash, std::equal_to<>> last_;  // group id -> tag
  std::map<std::string, OpenDay, std::less<>> conns_;                                      // day text -> connection
  std::int64_t last_purge_ms_ = 0;
};

// The identity of the file at `path`; none when it cannot be read.
std::optional<FileId> file_id(const std::filesystem::path& path);

}  // namespace vexa::history
