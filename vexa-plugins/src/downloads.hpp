#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_value.hpp"

// The packages downloaded from index sources, kept in
// `<plugins>/.staging/registry` beside a record of where each came from,
// `<package>.source.json`. Blocking file work: call it on the blocking pool.
namespace vexa::plugins::registry {

// Downloads older than this are pruned.
inline constexpr std::chrono::seconds kDownloadMaxAge{86'400};
inline constexpr std::string_view kSourceMetaSuffix = ".source.json";

// Where one downloaded package came from, its members in the order written.
struct DownloadMeta {
  std::string source_id;
  std::string source_name;
  std::string index_url;  // the source's address
  std::string zip_url;    // the package address, resolved to an absolute one
  std::string plugin_id;
  std::string version;  // as the index gave it
  std::string sha256;   // of the downloaded bytes, 64 lower-case hexadecimal digits
  std::uint64_t size = 0;
  bool insecure = false;  // the source's or the package's address is plain http

  friend bool operator==(const DownloadMeta&, const DownloadMeta&) = default;
};

// All nine members required, undeclared ones skipped; also read from an
// array of the nine in order.
const core::json::RecordOf<DownloadMeta>& json_record(std::type_identity<DownloadMeta>);

// `<plugins>/.staging/registry`. Creates nothing.
std::filesystem::path download_dir(const std::filesystem::path& plugins);
// The record of `package`: its path with ".source.json" appended.
std::filesystem::path source_meta_path(const std::filesystem::path& package);
// The package's file name, `<id>-<version>-<stamp>.zip`: every character of
// the version other than an ASCII letter, digit or "." becomes "_".
std::string package_file_name(std::string_view plugin_id, std::string_view version, std::string_view stamp);

// The record file's bytes: two-space indentation, no final line feed.
std::string download_meta_to_pretty_json(const DownloadMeta& meta);
// The record as a JSON value, for answers.
core::json::Value download_meta_to_value(const DownloadMeta& meta);

// The record of `package` when the package (canonicalised) lies inside the
// download folder, its record reads, and the package's SHA-256 equals the
// record's exactly (lower-case digits, as the download endpoint writes
// them). None otherwise, silently.
std::optional<DownloadMeta> read_download_meta(const std::filesystem::path& plugins,
                                               const std::filesystem::path& package);

// Deletes the files of `folder` modified more than kDownloadMaxAge before
// `now` (strictly); sub-folders and entries dated after `now` stay. Failures
// are ignored.
void prune_stale_downloads(const std::filesystem::path& folder,
                           std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// The lookup failures of a download, of kind kPeer like every failure of a
// download: the source has no cached index yet ("订阅源「{}」还没拉到清单，先点刷新"),
// the source lists no usable entry of that id ("订阅源「{}」里没有插件 {}").
core::Error err_source_not_synced(std::string_view source_name);
core::Error err_not_in_source(std::string_view source_name, std::string_view plugin_id);

}  // namespace vexa::plugins::registry
