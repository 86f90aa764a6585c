#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_source.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-plugins/src/store_paths.hpp"

// What a person decided about each installed plug-in, apart from what its
// manifest declares: `<plugins>/.settings.json`. Installation and
// uninstallation write it, the plug-in host reads it for every view and
// start and writes it when a plug-in is switched or a tool lent. The file
// is never cached. Blocking file work; any thread that may block.
namespace vexa::plugins::store {

inline constexpr std::string_view kSettingsTempFile = ".settings.json.tmp";

// One plug-in's entry; a plug-in without one counts as this default.
struct PluginSetting {
  bool enabled = true;
  std::map<std::string, bool> tools;     // lending overrides by tool name: true lends, false withholds
  std::vector<std::string> data_access;  // the data scopes granted
  std::string installed_at;              // local "%Y-%m-%d %H:%M:%S" of the last install or upgrade
  std::string source;                    // where the installed package came from, as the installer said

  friend bool operator==(const PluginSetting&, const PluginSetting&) = default;
};

// The whole file: the entries by plug-in id, in byte order.
struct Settings {
  std::map<std::string, PluginSetting> plugins;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// Both read from objects (undeclared keys skipped, a key given twice
// refused, a map key given twice keeping its later value) or positionally
// from arrays; null is refused for every member. Written with every member.
const core::json::RecordOf<PluginSetting>& json_record(std::type_identity<PluginSetting>);
const core::json::RecordOf<Settings>& json_record(std::type_identity<Settings>);

// One entry at the source's value.
core::json::ReadResult<PluginSetting> read_plugin_setting(core::json::Source& src);

// The settings of `paths` as the file holds them, empty when it is missing.
// Error: the file exists but is unreadable or not exactly one Settings value
// ("{file}: {reason}", kInvalid); nothing is logged. Never throws.
core::Result<Settings> read_settings(const PluginPaths& paths);

// The settings of `paths`: empty when the file is missing, unreadable or not
// exactly one Settings value (one bad entry spoils the whole file, so every
// plug-in then counts as enabled with no overrides). A file that exists but
// does not read is logged as a warning, once per distinct failure in this
// process. Never fails.
Settings load_settings(const PluginPaths& paths);

// Writes `settings` as the whole file (two-space indentation, no final line
// feed) through ".settings.json.tmp" renamed over it; a file there that does
// not read is first kept as ".settings.json.bad-<%Y%m%d%H%M%S>". Creates the
// plug-ins folder. Errors: the system's, or "写插件设置失败：<file path>" with
// the system's error as cause when the rename fails (the temporary file
// stays); after any failure the previous file is unchanged. Takes no lock.
core::Result<void> save_settings(const PluginPaths& paths, const Settings& settings,
                                 core::AtomicFileOps& ops = core::AtomicFileOps::system());

// The one settings lock of the process (see update_settings()).
std::mutex& settings_lock();

// Loads the settings, lets `change` change them and saves them, under the
// one settings lock of the process, which every load-change-save of the
// file takes (installation, uninstallation, the host's switching and
// lending), so that none overwrites another. `change` must not call back
// into this function. Errors: save_settings()'s.
core::Result<void> update_settings(const PluginPaths& paths, const std::function<void(Settings&)>& change,
                                   core::AtomicFileOps& ops = core::AtomicFileOps::system());

}  // namespace vexa::plugins::store
