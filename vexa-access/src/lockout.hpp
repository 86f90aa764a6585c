#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vexa-access/src/settings.hpp"

// The sign-in lock-out: failed sign-ins counted per name and per source
// address; a key with too many failures within the window is locked, each
// further lock twice as long as the one before, up to the longest. Kept in
// memory only (a restart forgets it). Thread-safe.
namespace vexa::access {

class Lockout {
 public:
  // Whether an attempt for `name` from `address` may be checked now. When
  // it may, the attempt is counted as pending until finish() is called for
  // it, so that attempts made at the same time cannot pass the limit
  // together. None: go on; a number: refused, the whole minutes (at least 1)
  // until the key opens again.
  std::optional<std::int64_t> begin(std::string_view name, std::string_view address, std::int64_t now_ms,
                                    const AccessSettings& limits);
  // Ends an attempt that begin() let through: a success forgets the
  // failures and the doubling of both keys; a failure counts against both.
  // Answers the minutes of a lock that this failure started, if any.
  std::optional<std::int64_t> finish(std::string_view name, std::string_view address, bool succeeded,
                                     std::int64_t now_ms, const AccessSettings& limits);

 private:
  struct Entry {
    std::int64_t window_start_ms = 0;
    std::uint64_t failures = 0;
    std::uint64_t pending = 0;
    std::int64_t locked_until_ms = 0;
    std::uint64_t locks = 0;  // locks so far, for the doubling
  };
  // The whole minutes until `until_ms`, at least 1.
  static std::int64_t minutes_left(std::int64_t until_ms, std::int64_t now_ms);
  std::optional<std::int64_t> refused(Entry& e, std::int64_t now_ms, const AccessSettings& limits) const;
  std::optional<std::int64_t> fail(Entry& e, std::int64_t now_ms, const AccessSettings& limits);
  // Drops entries with nothing left to remember once the map grows large,
  // so that many addresses cost bounded memory.
  void prune(std::int64_t now_ms, const AccessSettings& limits);

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;  // guarded by mutex_; "n:" name or "a:" address
};

}  // namespace vexa::access
