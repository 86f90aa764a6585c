/*
 * Keeps the list of folders scanned for local plug-ins, stored as JSON under the plug-ins folder.
 * When that file gives no text, a first list is derived from the sources of the installed
 * plug-ins. Additions, removals and automatic entries each take the registry lock, load the list,
 * change it and save it whole, so that concurrent changes are not lost. Paths are made canonical
 * before they enter the list, which lets plain text comparison find duplicates.
 */
#include "vexa-plugins/src/local_folders.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/thread_role.hpp"
#include "vexa-plugins/src/bundled.hpp"
#include "vexa-plugins/src/file_save.hpp"
#include "vexa-plugins/src/registry_sources.hpp"
#include "vexa-plugins/src/settings.hpp"

namespace vexa::plugins::registry {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

using Folders = std::vector<std::string>;

fs::path folders_file(const fs::path& plugins) { return plugins / std::string(kLocalFoldersFile); }

// Resolves links and needs an existing path, so a missing folder gives none.
std::optional<fs::path> canonical_of(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return out;
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The file's text when it reads as UTF-8 text; none when it does not (then a
// first list may be derived).
std::optional<std::string> read_text_file(const fs::path& file) {
  auto bytes = core::read_file(file);
  if (!bytes || !core::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// The parent folder of an installed plug-in's source, when it may be listed.
std::optional<std::string> source_parent(std::string_view source, const std::optional<fs::path>& plugins) {
  const std::string_view trimmed = core::trim_unicode(source);
  if (trimmed.empty() || !is_folder(fs::path(trimmed))) return std::nullopt;
  const auto full = canonical_of(fs::path(trimmed));
  // A root is its own parent, so it has no containing folder to list.
  if (!full || full->parent_path() == *full) return std::nullopt;
  const fs::path parent = full->parent_path();
  if (plugins && path_within(parent, *plugins)) return std::nullopt;
  // A plug-in installed from the bundled folder: that folder is offered on
  // its own, never listed.
  if (within_bundled_folder(parent)) return std::nullopt;
  return parent.string();
}

// Sources /a/x and /a/y both yield /a, which is listed once.
Folders derive_from_settings(const fs::path& plugins) {
  const store::Settings settings = store::load_settings(store::PluginPaths{plugins, {}});
  const auto own = canonical_of(plugins);
  Folders out;
  for (const auto& [id, setting] : settings.plugins) {
    if (out.size() >= kMaxLocalFolders) break;
    auto parent = source_parent(setting.source, own);
    if (parent && std::ranges::find(out, *parent) == out.end()) out.push_back(std::move(*parent));
  }
  return out;
}

// The stored list, empty when the file does not parse; none when there is
// no file to read as text.
std::optional<Folders> stored_folders(const fs::path& plugins) {
  const auto text = read_text_file(folders_file(plugins));
  if (!text) return std::nullopt;
  auto read = json::read_text<Folders>(*text);
  // A damaged file counts as an empty list, not as a missing one, so no derived list is written
  // over it on load.
  return read ? std::move(*read) : Folders{};
}

// load_local_folders() for a caller that holds the registry lock.
Folders load_locked(const fs::path& plugins) {
  if (auto stored = stored_folders(plugins)) return std::move(*stored);
  Folders derived = derive_from_settings(plugins);
  // A failed save is ignored because the next load can derive the list again. An empty result is
  // not stored, so plug-ins installed later can still supply a first list.
  if (!derived.empty()) (void)save_local_folders(plugins, derived);
  return derived;
}

// "~" and "~/rest" with the home folder; other texts as they are.
core::Result<std::string> expand_home(std::string_view text) {
  // A form such as "~bob/x" is not expanded; checked_folder then refuses it for lacking a leading
  // slash.
  if (text != "~" && !text.starts_with("~/")) return std::string(text);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') home = std::getenv("USERPROFILE");
  if (home == nullptr || *home == '\0') {
    return core::fail("找不到用户目录，请填完整路径", core::ErrorKind::kInvalid);
  }
  if (text == "~") return std::string(home);
  // Both characters of "~/" are dropped: joining "/rest" would count as an absolute path and
  // replace the home folder.
  return (fs::path(home) / fs::path(text.substr(2))).string();
}

// The canonical folder a person named, or the first reason it may not be
// scanned.
core::Result<fs::path> checked_folder(const fs::path& plugins, std::string_view typed) {
  const std::string_view trimmed = core::trim_unicode(typed);
  if (trimmed.empty()) return core::fail("请填文件夹路径", core::ErrorKind::kInvalid);
  auto expanded = expand_home(trimmed);
  if (!expanded) return core::fail(std::move(expanded.error()));
  // Tested after expansion, so "~/dev" passes, while "dev" is refused instead of depending on the
  // working directory.
  if (!expanded->starts_with('/')) {
    return core::fail("请填完整路径（以 / 或盘符开头，也可以用 ~/）", core::ErrorKind::kInvalid);
  }
  const auto full = canonical_of(fs::path(*expanded));
  if (!full) return core::fail(fmt::format("文件夹不存在：{}", *expanded), core::ErrorKind::kNotFound);
  if (!is_folder(*full)) return core::fail(fmt::format("这不是文件夹：{}", full->string()), core::ErrorKind::kInvalid);
  // Both sides are canonical here, so links do not affect the comparison. With plug-ins in
  // /h/plugins, both /h/plugins/x and /h are refused, while /h/dev is accepted.
  if (const auto own = canonical_of(plugins); own && (path_within(*full, *own) || path_within(*own, *full))) {
    return core::fail("不能扫 VEXA 自己的插件目录或它的上级目录", core::ErrorKind::kInvalid);
  }
  if (within_bundled_folder(*full)) return core::fail(std::string(kBundledAddMessage), core::ErrorKind::kConflict);
  return *full;
}

}  // namespace

// Compares whole components without touching the disk: /a/bc is not within /a/b, though its text
// starts the same. Equal paths count as within.
bool path_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    // A trailing separator gives an empty last component; it adds nothing.
    if (o->empty() && std::next(o) == outer.end()) break;
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

Folders load_local_folders(const fs::path& plugins) {
  core::assert_may_block();
  // A stored list is returned without the lock. Otherwise load_locked looks again under it, since
  // another thread may have written the file in between.
  if (auto stored = stored_folders(plugins)) return std::move(*stored);
  const auto lock = lock_registry();
  return load_locked(plugins);
}

// Takes no lock itself; the callers here hold the registry lock from load to save.
core::Result<void> save_local_folders(const fs::path& plugins, const Folders& folders, core::AtomicFileOps& ops) {
  core::assert_may_block();
  const store::PluginFile file{plugins, kLocalFoldersFile, "本地插件文件夹列表", "写本地插件文件夹列表失败"};
  std::error_code ec;
  const bool present = fs::exists(folders_file(plugins), ec);
  const auto text = read_text_file(folders_file(plugins));
  // A missing file is not unreadable; one that exists but is not UTF-8 text or does not parse as a
  // list is.
  const bool unreadable = present && (!text || !json::read_text<Folders>(*text));
  return store::save_plugin_file(file, json::to_pretty(folders), unreadable, ops);
}

core::Result<void> add_local_folder(const fs::path& plugins, std::string_view typed, core::AtomicFileOps& ops) {
  core::assert_may_block();
  // The path is checked before the lock is taken, so a refused path neither waits for it nor loads
  // the list.
  auto folder = checked_folder(plugins, typed);
  if (!folder) return core::fail(std::move(folder.error()));
  const std::string text = folder->string();
  const auto lock = lock_registry();
  Folders folders = load_locked(plugins);
  // Tested before the size limit, so a repeat in a full list is reported as a repeat.
  if (std::ranges::find(folders, text) != folders.end()) {
    return core::fail("已经在扫这个文件夹了", core::ErrorKind::kConflict);
  }
  if (folders.size() >= kMaxLocalFolders) {
    return core::fail("最多扫 10 个文件夹，先「不再扫描」一个", core::ErrorKind::kConflict);
  }
  folders.push_back(text);
  return save_local_folders(plugins, folders, ops);
}

core::Result<void> forget_local_folder(const fs::path& plugins, std::string_view folder, core::AtomicFileOps& ops) {
  core::assert_may_block();
  if (within_bundled_folder(fs::path(folder))) {
    return core::fail(std::string(kBundledForgetMessage), core::ErrorKind::kInvalid);
  }
  const auto lock = lock_registry();
  Folders folders = load_locked(plugins);
  // Matches the stored text exactly, with no trimming, "~" expansion or disk lookup, so a folder
  // that has since been deleted can still be removed.
  if (std::erase(folders, folder) == 0) {
    return core::fail(fmt::format("没有在扫这个文件夹：{}", folder), core::ErrorKind::kNotFound);
  }
  return save_local_folders(plugins, folders, ops);
}

// Lists the folder that contains `package`. Whatever rules it out ends the call silently, and a
// failed save is ignored too.
void remember_local_folder(const fs::path& plugins, const fs::path& package, core::AtomicFileOps& ops) {
  core::assert_may_block();
  const auto full = canonical_of(package);
  if (!full || full->parent_path() == *full) return;
  const fs::path parent = full->parent_path();
  if (const auto own = canonical_of(plugins); own && path_within(parent, *own)) return;
  if (within_bundled_folder(parent)) return;
  const auto lock = lock_registry();
  Folders folders = load_locked(plugins);
  if (std::ranges::find(folders, parent.string()) != folders.end()) return;
  // Unlike add_local_folder, a full list gives up its front entry to make room. The duplicate test
  // comes first, so a folder already listed pushes nothing out.
  if (folders.size() >= kMaxLocalFolders) folders.erase(folders.begin());
  folders.push_back(parent.string());
  (void)save_local_folders(plugins, folders, ops);
}

}  // namespace vexa::plugins::registry
