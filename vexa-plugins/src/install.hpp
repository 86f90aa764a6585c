#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-plugins/src/folder_moves.hpp"
#include "vexa-plugins/src/manifest.hpp"
#include "vexa-plugins/src/store_paths.hpp"

// The operations that change what is installed under the plug-ins folder:
// installing a staged plug-in (a first install, or an upgrade that keeps
// the replaced version for one rollback), rolling back to the kept version,
// and uninstalling into the trash. Each moves whole folders and keeps the
// plug-in's own state/ across versions. They take no lock of their own:
// the caller runs at most one of them per plug-in at a time, with the
// plug-in's program stopped. Blocking file work; any thread that may block.
namespace vexa::plugins::store {

// The result of an install.
struct InstallOutcome {
  std::string id;
  std::string version;
  std::string dir;  // <plugins>/<id>, as messages show paths
  // The replaced installation's version; none for a first install and when
  // its plugin.json did not read.
  std::optional<std::string> previous_version;

  friend bool operator==(const InstallOutcome&, const InstallOutcome&) = default;
};

// The result of a rollback; a version whose plugin.json did not read is "".
struct RollbackOutcome {
  std::string from_version;  // current before
  std::string to_version;    // current after: the kept one

  friend bool operator==(const RollbackOutcome&, const RollbackOutcome&) = default;
};

// Installs the plug-in staged at `root` (its validated manifest `m`) as
// `<plugins>/<m.id>`: the walked files are copied into a new working folder
// under `.staging` (so a package's own state/, target/, .git and caches
// never arrive), the installed version's state/ is moved into it, the
// installed version becomes `.prev/<id>` (dropping an older kept one), the
// working folder, with an empty state/ when there was none, takes its
// place, and the settings entry gets the manifest's `data_access`, the
// install time and `source`, loses the lending overrides of tools the
// manifest does not declare, and keeps `enabled`.
// Errors: "不能拿已安装的目录当来源重装，请指向你的开发目录或压缩包" (root lies in
// the installed folder; nothing is copied), the walk's, "拷贝失败：<relative
// path>" (the system's error as cause), "放入插件目录失败：<error and causes>",
// the system's, and the settings save's (the new version is then in place).
// A failure after the installed version began to move puts it back, its
// state/ inside, before the error is returned; only when that is not
// possible does a working folder (then holding state/) stay under `.staging`.
core::Result<InstallOutcome> install_staged(const PluginPaths& paths, const std::filesystem::path& root,
                                            const manifest::Manifest& m, std::string_view source,
                                            FolderOps& folders = FolderOps::system(),
                                            core::AtomicFileOps& files = core::AtomicFileOps::system());

// Swaps the kept version `.prev/<id>` and the installed one, moving state/
// along into the installed one (so a second rollback swaps back). The
// settings entry is not touched. Errors: "插件「<id>」没有上一版可回退",
// "插件「<id>」没有安装", the system's; a failure after the installed version
// was moved aside puts everything back first where it can.
core::Result<RollbackOutcome> rollback(const PluginPaths& paths, std::string_view id,
                                       FolderOps& folders = FolderOps::system());

// Moves `<plugins>/<id>` to `<plugins>/.trash/<id>-<%Y%m%d-%H%M%S>/current`
// and the kept version to `…/prev`, and removes the settings entry; deletes
// nothing. Returns the trash folder. Errors: "插件「<id>」没有安装", the
// system's, the settings save's.
core::Result<std::filesystem::path> uninstall(const PluginPaths& paths, std::string_view id,
                                              FolderOps& folders = FolderOps::system(),
                                              core::AtomicFileOps& files = core::AtomicFileOps::system());

}  // namespace vexa::plugins::store
