#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-plugins/src/address_rule.hpp"

// The catalogue: the plug-ins a person can install or upgrade now, one entry
// per id, gathered from the local plug-in folders and from the cached index
// of every enabled source. Built from files on every call, never from the
// network; nothing is kept. Blocking file work: call it on the blocking pool.
namespace vexa::plugins::registry {

// Directory entries examined per local folder, and tags kept per entry.
inline constexpr std::size_t kMaxFolderEntries = 200;
inline constexpr std::size_t kMaxCatalogueTags = 5;
inline constexpr std::string_view kLocalSourceId = "local";

// The installed plug-ins as (id, version) pairs.
using InstalledVersions = std::vector<std::pair<std::string, std::string>>;

// One installable or upgradable plug-in, its members in the order written.
struct CatalogueEntry {
  std::string source_id;    // "local", "bundled", or the index source's id
  std::string source_name;  // "本地 · <folder label>", "随附插件", or the source's name
  bool insecure = false;    // the source's flag; false for a local entry
  std::string id;
  std::string name;
  std::string description;
  std::string version;
  std::vector<std::string> tags;  // the first kMaxCatalogueTags
  std::optional<std::string> author;
  std::optional<std::string> homepage;
  std::optional<std::string> icon_url;  // absolute; none for a local entry or when it does not resolve
  std::uint64_t size = 0;               // of the package; 0 for a local entry
  bool has_ui = false;
  std::string action;                            // "install" or "upgrade"
  std::optional<std::string> installed_version;  // with "upgrade" only
  // Local entries only: the server is too old, or the Node the plug-in
  // needs is missing or too old (store::node_runtime_problem).
  std::optional<std::string> blocked;
  std::optional<std::string> local_path;  // the local plug-in folder

  friend bool operator==(const CatalogueEntry&, const CatalogueEntry&) = default;
};

// Every member always written, null for an absent one; all required on
// reading.
const core::json::RecordOf<CatalogueEntry>& json_record(std::type_identity<CatalogueEntry>);

// `entry_url` (trimmed) resolved against the index address `index_url` as a
// browser resolves a link, then admitted by check_url(). Errors (kInvalid):
// "订阅源地址不对" when `index_url` does not parse, "地址写得不对：{}" (the
// entry's address as given) when the reference does not resolve,
// check_url()'s.
core::Result<CheckedUrl> resolve_entry_url(std::string_view index_url, std::string_view entry_url);

// The local folders' plug-ins: every sub-folder (links followed) among the
// first kMaxFolderEntries entries of each folder whose plugin.json parses,
// then those of the bundled folder (bundled_folder(), source id "bundled",
// name "随附插件"), merged by id (a greater version replaces, the first wins
// on equal ones).
// `blocked` when the manifest's min_app_version is above `app_version`, or
// by the Node that the plug-in needs.
std::vector<CatalogueEntry> local_entries(const std::filesystem::path& plugins, const InstalledVersions& installed,
                                          std::string_view app_version);

// The entries of the enabled sources' cached indexes that pass
// check_index_entry() and whose zip_url resolves, merged by id across the
// sources in order, sorted as catalogue() sorts.
std::vector<CatalogueEntry> source_entries(const std::filesystem::path& plugins, const InstalledVersions& installed);

// The local entries, then the index entries merged in (an index entry
// replaces a local one only with a greater version), an id installed in the
// same or a newer version left out; upgrades first, then by name in byte
// order. Never fails: what cannot be read is skipped.
std::vector<CatalogueEntry> catalogue(const std::filesystem::path& plugins, const InstalledVersions& installed,
                                      std::string_view app_version);

}  // namespace vexa::plugins::registry
