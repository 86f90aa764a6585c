#pragma once

#include <string>
#include <variant>
#include <vector>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-plugins/src/registry_sources.hpp"
#include "vexa-plugins/src/registry_sync.hpp"
#include "vexa-server/src/net/app_state.hpp"

namespace vexa::plugins::host {
class PluginHost;
}  // namespace vexa::plugins::host

// The plug-in sources as the browser sees and edits them: the index sources,
// what they and the local folders offer to install or upgrade, the scanned
// folders, and the download of one listed package.
namespace vexa::server::plugins {

// Where the registry works for the server: file work on `state.blocking`,
// transfers on the outward lane, proxies from the process's environment.
vexa::plugins::registry::RegistryIo registry_io(const net::AppState& state);

// The source list object {available, bundled_dir, local_dirs,
// local_manageable, refreshing, sources} (members in byte order at every
// depth): `sources` as given, the catalogue against the installed plug-ins
// and the host's version, the bundled folder (registry::bundled_folder(),
// null when there is none; read-only, offered under "随附插件"), the local
// folders as stored, and `refreshing` true while index
// fetches that the list did not wait for still run (the page asks again).
// Never fails. Blocks on the file system: call it on the blocking pool.
core::json::Value source_list(const vexa::plugins::host::PluginHost& host,
                              std::vector<vexa::plugins::registry::Source> sources, bool local_manageable,
                              bool refreshing = false);

// Refreshes the sources that are due (all enabled ones with `force`, each
// at most once per registry::kForcedRefreshGapMs) through the state's
// source_refresh and answers their list, after registry::kListingWait at
// the latest. A failing index is recorded in its source, never a failure of
// the call.
asio::awaitable<core::json::Value> refreshed_source_list(const net::AppState& state, bool force, bool local_manageable);

// The five changes a person makes to the sources and the local folders.
struct AddSource {
  std::string name;
  std::string url;
};
struct RemoveSource {
  std::string id;
};
struct SwitchSource {
  std::string id;
  bool enabled = false;
};
struct AddFolder {
  std::string path;
};
struct ForgetFolder {
  std::string path;
};
using SourceEdit = std::variant<AddSource, RemoveSource, SwitchSource, AddFolder, ForgetFolder>;

// Makes `change` and answers the source list with local_manageable true:
// after adding or switching a source once the due sources are refreshed
// (so a new source is fetched first), otherwise the stored list as it is.
// Errors: the registry's refusal or failure, of kind kInvalid, its causes
// joined into its message.
asio::awaitable<core::Result<core::json::Value>> edit_sources(const net::AppState& state, SourceEdit change);

// Downloads the package of `plugin_id` that source `source_id` lists
// (registry::download_package()) and answers {meta, path}: the stored path
// and the record as registry::download_meta_to_value() writes it. Errors:
// the download's, of kind kPeer.
asio::awaitable<core::Result<core::json::Value>> download_from_source(const net::AppState& state, std::string source_id,
                                                                      std::string plugin_id);

}  // namespace vexa::server::plugins
