#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-model/src/channel.hpp"
#include "vexa-server/src/backup/package.hpp"

// The prechecked packages waiting for their apply: each kept under a token,
// in memory only, for less than 600 s, and spent by the first apply that
// names it.
namespace vexa::server::backup {

// What a precheck leaves for the apply: the data directory it ran for, the
// caller's wording of where the package came from, the collect configuration
// the import brings (none when its set has no collect.json), when it was
// stored, and the project files to write.
struct ImportPrecheck {
  std::filesystem::path data_dir;
  std::string source;
  std::optional<model::CollectConfig> collect;
  std::chrono::steady_clock::time_point created;
  ProjectFileSet files;
};

inline constexpr std::chrono::seconds kPrecheckLife{600};
// Each record holds up to 256 MiB of project files; beyond these bounds the
// oldest records go first, so that repeated prechecks cannot exhaust memory.
inline constexpr std::size_t kMaxPrechecks = 8;
inline constexpr std::uint64_t kMaxPrecheckBytes = 1ull << 30;

// A new token: 24 lower-case hexadecimal characters from 12 bytes of the
// system's random source. Any thread.
std::string new_precheck_token();

// The records by token. Thread-safe; the mutex is held only for each short
// look-up or change, never during file work.
class PrecheckStore {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit PrecheckStore(Clock clock = std::chrono::steady_clock::now, std::size_t max_records = kMaxPrechecks,
                         std::uint64_t max_bytes = kMaxPrecheckBytes);

  // Drops the records 600 s old or older, then stores `record` under `token`
  // (replacing one there) with `created` set to now, then drops the oldest
  // other records while more than `max_records` records or `max_bytes` of
  // file names and bytes are kept.
  void put(std::string token, ImportPrecheck record);

  // Drops the records 600 s old or older, then removes the record of
  // `token` (byte comparison) and returns it; none when there is none.
  std::optional<ImportPrecheck> take(std::string_view token);

  std::size_t size() const;

 private:
  struct Entry {
    ImportPrecheck record;
    std::uint64_t order = 0;  // insertion order, the age rank of equal instants
    std::uint64_t bytes = 0;
  };
  void drop_expired(std::chrono::steady_clock::time_point now);  // mutex_ held

  const Clock clock_;
  const std::size_t max_records_;
  const std::uint64_t max_bytes_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;  // guarded by mutex_
  std::uint64_t next_order_ = 0;                       // guarded by mutex_
  std::uint64_t bytes_ = 0;                            // guarded by mutex_
};

// The one store of the process.
PrecheckStore& precheck_store();

}  // namespace vexa::server::backup
