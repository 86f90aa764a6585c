#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_source.hpp"
#include "vexa-core/src/write_atomic.hpp"

// The plug-in index sources: the built-in official source and the
// subscriptions a person added, kept in `<plugins>/.registries.json`, and
// where each source's last good index is cached. Nothing is kept in memory
// between calls. The file functions block; call them on the blocking pool,
// never on an I/O thread.
namespace vexa::plugins::registry {

inline constexpr std::string_view kSourcesFile = ".registries.json";
inline constexpr std::string_view kCacheDir = ".registry-cache";
inline constexpr std::string_view kOfficialId = "official";
inline constexpr std::string_view kOfficialName = "Orvanta 官方插件";
inline constexpr std::string_view kOfficialUrlEnv = "VEXA_OFFICIAL_PLUGINS_URL";
// Sources in all, the official one included.
inline constexpr std::size_t kMaxSources = 20;

// One index source, its members in the order they are written.
struct Source {
  std::string id;  // "official", or "src-" and 10 lower-case hexadecimal digits
  std::string name;
  std::string url;  // of the source's index.json
  bool enabled = true;
  std::string added_at;  // local "%Y-%m-%d %H:%M:%S"; empty for the official source
  // The refresh members: the last attempt (ms since 1970 UTC) and its
  // failure, and of the last good index the entries that pass the entry
  // check, those that fail it and its name when not blank.
  std::optional<std::int64_t> last_sync_ms;
  std::optional<std::string> last_error;
  std::uint64_t plugin_count = 0;
  std::uint64_t skipped = 0;
  std::optional<std::string> index_name;
  bool insecure = false;  // plain http, admitted for a local or private host
  bool official = false;  // the built-in source, whose index must be signed

  friend bool operator==(const Source&, const Source&) = default;
};

// The whole file; a missing `sources` is an empty list.
struct SourcesFile {
  std::vector<Source> sources;

  friend bool operator==(const SourcesFile&, const SourcesFile&) = default;
};

// `id`, `name`, `url` and `enabled` are required, the rest defaulted
// (optional texts and the time may be null); undeclared keys are skipped, a
// key given twice refused; also read from arrays in declared order. Written
// with every member, null for an absent one.
const core::json::RecordOf<Source>& json_record(std::type_identity<Source>);
const core::json::RecordOf<SourcesFile>& json_record(std::type_identity<SourcesFile>);

// One source at the reader's value.
core::json::ReadResult<Source> read_source(core::json::Source& src);

// The official index address: VEXA_OFFICIAL_PLUGINS_URL, trimmed, when it is
// set, valid UTF-8 and not blank, else default_official_url(). Read anew at
// every call.
std::string official_url();
// The address this build was configured with (ORVANTA_OFFICIAL_PLUGINS_URL).
std::string_view default_official_url();

// The sources, the official one first, following the current official
// address (see the .cpp). A missing, unreadable or malformed file reads as
// the official source alone. Never fails and never writes.
std::vector<Source> load_sources(const std::filesystem::path& plugins);

// Writes `sources` as the whole file (two-space indentation, no final line
// feed) through ".registries.json.tmp" renamed over it; a file there that
// does not read is first kept as ".registries.json.bad-<%Y%m%d%H%M%S>", with
// a warning in the log. Creates the plug-ins folder. Errors: the system's,
// or "写订阅源列表失败：<file path>" with the system's error as cause when
// the rename fails. Takes no lock: changes go through update_sources().
core::Result<void> save_sources(const std::filesystem::path& plugins, const std::vector<Source>& sources,
                                core::AtomicFileOps& ops = core::AtomicFileOps::system());

// The one registry lock of the process, held by every load-change-save of
// the registry's own files (the sources and the local folder list). Not
// recursive: nothing that holds it calls back into a function that takes it.
std::unique_lock<std::mutex> lock_registry();

// Loads the sources, lets `change` change them and saves them, under the one
// registry lock of the process that every load-change-save of the file
// takes, so that no change overwrites another. An error of `change` is
// returned and nothing is saved. `change` must not call back into this
// function. Errors: `change`'s, save_sources()'s.
core::Result<void> update_sources(const std::filesystem::path& plugins,
                                  const std::function<core::Result<void>(std::vector<Source>&)>& change,
                                  core::AtomicFileOps& ops = core::AtomicFileOps::system());

// Subscribes to the index at `url` under `name` and returns the new source.
// Errors, before anything is written: check_url()'s (kInvalid);
// "这是内置的官方源，已经在列表第一个了" (kInvalid); "订阅源最多 20 个" and
// "这个订阅源已经加过了" (kConflict); save_sources()'s.
core::Result<Source> add_source(const std::filesystem::path& plugins, std::string_view name, std::string_view url,
                                core::AtomicFileOps& ops = core::AtomicFileOps::system());

// Removes the source `id` and its cached index. Errors:
// "官方源不能删；不想用可以把开关关掉" (kInvalid), "没有这个订阅源：{id}"
// (kNotFound), save_sources()'s.
core::Result<void> remove_source(const std::filesystem::path& plugins, std::string_view id,
                                 core::AtomicFileOps& ops = core::AtomicFileOps::system());

// Switches the source `id` on or off (the official one too); its cache stays.
// Errors: "没有这个订阅源：{id}" (kNotFound), save_sources()'s.
core::Result<void> set_source_enabled(const std::filesystem::path& plugins, std::string_view id, bool enabled,
                                      core::AtomicFileOps& ops = core::AtomicFileOps::system());

// `<plugins>/.registry-cache` and the cached index of source `id` in it,
// `<id>.json`. Pure path computations; ids are those of listed sources.
std::filesystem::path cache_dir(const std::filesystem::path& plugins);
std::filesystem::path cache_path(const std::filesystem::path& plugins, std::string_view id);

}  // namespace vexa::plugins::registry
