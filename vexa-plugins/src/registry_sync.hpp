#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-http/src/http_client.hpp"
#include "vexa-plugins/src/publisher_keys.hpp"
#include "vexa-plugins/src/registry.hpp"
#include "vexa-plugins/src/registry_sources.hpp"

// The refresh of the index sources: each enabled source's index.json is
// fetched, the official one proven by its detached signature, the last good
// copy kept in `<plugins>/.registry-cache/<id>.json`, and the outcome
// recorded in the source's refresh members.
namespace vexa::plugins::registry {

inline constexpr std::size_t kMaxIndexBytes = std::size_t{2} << 20;
inline constexpr std::size_t kMaxSignatureBytes = 4096;
inline constexpr std::chrono::milliseconds kIndexTimeout{8000};
// A source is refreshed again unforced only after this long.
inline constexpr std::int64_t kStaleAfterMs = 30 * 60 * 1000;
// A source whose last attempt failed is tried again unforced only after this
// long, also while it has no cache file (a source that never answered would
// otherwise be fetched at every listing).
inline constexpr std::int64_t kRetryFailedAfterMs = 5 * 60 * 1000;

// Where a refresh does its work. Cheap to copy.
struct RegistryIo {
  // File work: the source list and the cache.
  core::BlockingPool blocking;
  // The transfers, which may wait long on another machine (the outward lane).
  core::BlockingPool outward;
  // The keys that may sign the official index (host::verify_signature()).
  std::vector<std::string> index_keys = host::plugin_index_keys();
  // Where the proxy variables are read; empty: the process's environment.
  http::EnvLookup environment;
};

// Milliseconds since 1970-01-01 UTC, now.
std::int64_t now_ms();

// When a refresh fetches a source.
struct DueRule {
  bool force = false;
  // A forced refresh judges a source whose last attempt ended less than this
  // long ago as an unforced one would; 0: every forced refresh fetches.
  std::int64_t forced_gap_ms = 0;
};

// Whether the refresh fetches `source` at `now`: never when it is switched
// off; when `rule` forces it, when it was never refreshed, refreshed more
// than kStaleAfterMs ago, or has no cache file (`has_cache` false) unless
// its last attempt failed within kRetryFailedAfterMs. A last attempt that
// lies in the future (the clock went back) gives no grace.
bool is_due(const Source& source, const DueRule& rule, std::int64_t now, bool has_cache);

// The sources of `listed` that are due now under `rule`, in list order.
// Blocking: looks for their cache files.
std::vector<Source> due_sources(const std::filesystem::path& plugins, const std::vector<Source>& listed,
                                const DueRule& rule);

// Copies the refresh members of each of `refreshed` into the list as it
// stands now and saves it, under the registry lock (a failed save is
// ignored); a source removed meanwhile is not written back and the cache
// file its refresh wrote is deleted. Returns the list. Blocking.
std::vector<Source> save_refreshed(const std::filesystem::path& plugins, const std::vector<Source>& refreshed);

// The cached index of source `id`; none when the file is missing, unreadable
// or does not parse. The signature is not checked again (only a verified
// official index reaches the cache). Blocking file work.
std::optional<IndexFile> cached_index(const std::filesystem::path& plugins, std::string_view id);

// Refreshes `source`: checks its address, fetches its index (at most 2 MiB,
// 8 s), for the official source also the signature at the address + ".sig"
// (at most 4 KiB) which must verify with `io.index_keys` before the index is
// parsed, then writes the bytes as they came to cache_path() and sets
// `plugin_count`, `skipped`, `index_name`, `insecure` and clears
// `last_error`. Never fails as a whole: a failure is recorded in
// `last_error` (the text, then its causes after ": ") and the counts, the
// name and the cache stay as they were. `last_sync_ms` is set either way.
// Runs on the caller's executor and never blocks it: transfers go to
// `io.outward`, checking and writing to `io.blocking`.
asio::awaitable<Source> fetch_index(Source source, std::filesystem::path plugins, RegistryIo io);

// Refreshes, all at once, every source that is_due() with `force` and no
// forced gap, waiting for all of them. When any was, saves their refresh
// members with save_refreshed(). Returns the list, official first.
// Runs on the caller's executor and never blocks it.
asio::awaitable<std::vector<Source>> sync_sources(std::filesystem::path plugins, bool force, RegistryIo io);

}  // namespace vexa::plugins::registry
