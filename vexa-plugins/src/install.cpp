#include "vexa-plugins/src/install.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-plugins/src/folder_walk.hpp"
#include "vexa-plugins/src/installed.hpp"
#include "vexa-plugins/src/settings.hpp"

namespace vexa::plugins::store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "orvanta::plugins";

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

bool occupied(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

core::Result<void> system_result(const std::error_code& ec) {
  if (ec) return core::fail(core::Error::from_system(ec));
  return {};
}

fs::path canonical_or_given(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

// Whether `root` is the installed folder `target` or lies inside it.
bool inside_installed(const fs::path& target, const fs::path& root) {
  if (!occupied(target)) return false;
  const fs::path t = canonical_or_given(target);
  const fs::path r = canonical_or_given(root);
  return std::mismatch(t.begin(), t.end(), r.begin(), r.end()).first == t.end();
}

std::string version_in(const fs::path& dir) {
  auto m = read_manifest_file(dir);
  return m ? std::move(m->version) : std::string();
}

// The folder moves of one operation, so that a failure halfway can put
// every folder back where it was.
class MoveLog {
 public:
  explicit MoveLog(FolderOps& ops) : ops_(ops) {}

  core::Result<void> move(const fs::path& from, const fs::path& to) {
    auto moved = ops_.move_dir(from, to);
    if (moved) done_.emplace_back(from, to);
    return moved;
  }

  // Moves back in reverse order. Stops, logging why, at a move that fails or
  // whose old place is taken again (it never merges two folders); false then.
  bool undo() {
    while (!done_.empty()) {
      const auto& [from, to] = done_.back();
      if (occupied(from)) {
        core::log::error(kLogTarget, "无法放回 {}：那里已经有东西，{} 原样留下", core::display_path(from),
                         core::display_path(to));
        return false;
      }
      if (auto back = ops_.move_dir(to, from); !back) {
        core::log::error(kLogTarget, "无法把 {} 放回 {}：{}", core::display_path(to), core::display_path(from),
                         back.error().full());
        return false;
      }
      done_.pop_back();
    }
    return true;
  }

 private:
  FolderOps& ops_;
  std::vector<std::pair<fs::path, fs::path>> done_;
};

core::Result<void> copy_listed(const fs::path& root, const fs::path& staging, const FileTree& tree) {
  for (const fs::path& rel : tree.files) {
    const fs::path to = staging / rel;
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (!ec) fs::copy_file(root / rel, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      core::Error e(fmt::format("拷贝失败：{}", core::display_path(rel)), core::ErrorKind::kInternal);
      return core::fail(std::move(e.caused_by(core::Error::from_system(ec))));
    }
  }
  return {};
}

// A kept version counts only with its marker beside it: the marker is
// written once the folder has arrived whole under .prev and removed before
// that folder changes, so a process killed halfway never leaves a kept
// version that a rollback would take for whole.
core::Result<void> unmark_kept(const PluginPaths& paths, std::string_view id) {
  const fs::path marker = kept_marker(paths, id);
  std::error_code ec;
  if (fs::remove(marker, ec)) core::AtomicFileOps::system().sync_dir(marker.parent_path());
  return system_result(ec);
}

void mark_kept(const PluginPaths& paths, std::string_view id, core::AtomicFileOps& files) {
  const fs::path kept = previous_dir(paths, id);
  if (auto written = core::write_atomic(kept_marker(paths, id), version_in(kept), true, files); !written) {
    core::log::warn(kLogTarget, "插件「{}」的上一版已留下，但完整标记没写成，不能回退到它：{}", id,
                    written.error().full());
  }
}

bool is_marked(const PluginPaths& paths, std::string_view id) { return occupied(kept_marker(paths, id)); }

// The kept version that an upgrade drops: renamed aside into .staging first
// and deleted only once the upgrade is through, so that .prev never holds a
// half-deleted folder; put back when the upgrade fails.
struct DroppedKept {
  fs::path dir;  // empty: there was no kept version
  bool marked = false;
};

core::Result<DroppedKept> drop_kept(const PluginPaths& paths, std::string_view id, FolderOps& folders) {
  const fs::path kept = previous_dir(paths, id);
  DroppedKept dropped{{}, is_marked(paths, id)};
  if (auto unmarked = unmark_kept(paths, id); !unmarked) return core::fail(std::move(unmarked.error()));
  if (!occupied(kept)) return dropped;
  const fs::path aside = stamped_staging_dir(paths.plugins, fmt::format("drop-{}", id));
  if (auto moved = folders.move_dir(kept, aside); !moved) return core::fail(std::move(moved.error()));
  dropped.dir = aside;
  return dropped;
}

void restore_dropped(const PluginPaths& paths, std::string_view id, const DroppedKept& dropped, FolderOps& folders,
                     core::AtomicFileOps& files) {
  if (dropped.dir.empty()) return;
  const fs::path kept = previous_dir(paths, id);
  if (!occupied(kept) && folders.move_dir(dropped.dir, kept) && dropped.marked) mark_kept(paths, id, files);
  if (occupied(dropped.dir)) (void)folders.remove_tree(dropped.dir);
}

// Steps 7 to 9 of an install: the installed version aside with its state/
// kept, the working folder in its place.
core::Result<void> swap_in(const PluginPaths& paths, const fs::path& target, const fs::path& staging, MoveLog& moves,
                           InstallOutcome& out, DroppedKept& dropped, FolderOps& folders, core::AtomicFileOps& files) {
  const std::string& id = out.id;
  if (occupied(target)) {
    if (auto old = read_manifest_file(target)) out.previous_version = std::move(old->version);
    const fs::path state = target / std::string(kStateDir);
    if (is_folder(state)) {
      if (auto moved = moves.move(state, staging / std::string(kStateDir)); !moved) return moved;
    }
    auto aside = drop_kept(paths, id, folders);
    if (!aside) return core::fail(std::move(aside.error()));
    dropped = std::move(*aside);
    if (auto moved = moves.move(target, previous_dir(paths, id)); !moved) return moved;
    mark_kept(paths, id, files);
  }
  std::error_code ec;
  fs::create_directories(staging / std::string(kStateDir), ec);
  if (auto made = system_result(ec); !made) return made;
  if (auto placed = moves.move(staging, target); !placed) {
    return core::fail(fmt::format("放入插件目录失败：{}", placed.error().full()), core::ErrorKind::kInternal);
  }
  return {};
}

void record_install(Settings& settings, const manifest::Manifest& m, std::string_view source) {
  PluginSetting& s = settings.plugins[m.id];  // a new entry starts as the default, enabled
  s.data_access = m.data_access;
  s.installed_at = core::format_local(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
  s.source = std::string(source);
  std::erase_if(s.tools,
                [&](const auto& o) { return std::find(m.tools.begin(), m.tools.end(), o.first) == m.tools.end(); });
}

}  // namespace

core::Result<InstallOutcome> install_staged(const PluginPaths& paths, const fs::path& root, const manifest::Manifest& m,
                                            std::string_view source, FolderOps& folders, core::AtomicFileOps& files) {
  const fs::path target = plugin_dir(paths, m.id);
  if (inside_installed(target, root)) {
    return core::fail("不能拿已安装的目录当来源重装，请指向你的开发目录或压缩包", core::ErrorKind::kInvalid);
  }
  const fs::path staging = stamped_staging_dir(paths.plugins, fmt::format("install-{}", m.id));
  auto tree = walk_tree(root);
  if (!tree) return core::fail(std::move(tree.error()));
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (auto made = system_result(ec); !made) return core::fail(std::move(made.error()));
  if (auto copied = copy_listed(root, staging, *tree); !copied) {
    remove_quietly(staging);
    return core::fail(std::move(copied.error()));
  }
  InstallOutcome out{m.id, m.version, core::display_path(target), std::nullopt};
  MoveLog moves(folders);
  DroppedKept dropped;
  if (auto swapped = swap_in(paths, target, staging, moves, out, dropped, folders, files); !swapped) {
    (void)unmark_kept(paths, m.id);
    // Once everything is back the working folder holds no state/ of the plug-in.
    if (moves.undo()) remove_quietly(staging);
    restore_dropped(paths, m.id, dropped, folders, files);
    return core::fail(std::move(swapped.error()));
  }
  // A failure leaves a folder that the start-up sweep of .staging removes.
  if (!dropped.dir.empty()) (void)folders.remove_tree(dropped.dir);
  auto saved = update_settings(
      paths, [&](Settings& s) { record_install(s, m, source); }, files);
  if (!saved) return core::fail(std::move(saved.error()));
  return out;
}

core::Result<RollbackOutcome> rollback(const PluginPaths& paths, std::string_view id, FolderOps& folders) {
  const fs::path current = plugin_dir(paths, id);
  const fs::path kept = previous_dir(paths, id);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(kept / std::string(kManifestFile), ec))) {
    return core::fail(fmt::format("插件「{}」没有上一版可回退", id), core::ErrorKind::kInvalid);
  }
  if (!is_folder(current)) return core::fail(fmt::format("插件「{}」没有安装", id), core::ErrorKind::kNotFound);
  if (!is_marked(paths, id)) {
    return core::fail(fmt::format("插件「{}」的上一版不完整（上次升级或回退中途被打断），不能回退", id),
                      core::ErrorKind::kConflict);
  }
  RollbackOutcome out{version_in(current), previous_manifest(paths, id).value_or("")};
  if (auto unmarked = unmark_kept(paths, id); !unmarked) return core::fail(std::move(unmarked.error()));
  const fs::path aside = stamped_staging_dir(paths.plugins, fmt::format("rollback-{}", id));
  const fs::path state = current / std::string(kStateDir);
  const fs::path aside_state = aside / std::string(kStateDir);
  MoveLog moves(folders);
  bool made_state = false;
  auto swapped = [&]() -> core::Result<void> {
    if (auto moved = moves.move(current, aside); !moved) return moved;
    if (auto moved = moves.move(kept, current); !moved) return moved;
    if (is_folder(aside_state)) {
      std::error_code ignored;
      fs::remove_all(state, ignored);
      if (auto moved = moves.move(aside_state, state); !moved) return moved;
    } else {
      std::error_code made;
      made_state = fs::create_directories(state, made);
      if (auto ok = system_result(made); !ok) return ok;
    }
    return moves.move(aside, kept);
  }();
  if (!swapped) {
    std::error_code ignored;
    if (made_state) fs::remove(state, ignored);  // empty: the kept version is kept without state/
    if (moves.undo()) mark_kept(paths, id, core::AtomicFileOps::system());
    return core::fail(std::move(swapped.error()));
  }
  mark_kept(paths, id, core::AtomicFileOps::system());
  return out;
}

core::Result<fs::path> uninstall(const PluginPaths& paths, std::string_view id, FolderOps& folders,
                                 core::AtomicFileOps& files) {
  const fs::path current = plugin_dir(paths, id);
  if (!is_folder(current)) return core::fail(fmt::format("插件「{}」没有安装", id), core::ErrorKind::kNotFound);
  const std::string stamp = core::format_local(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
  const fs::path trash = trash_dir(paths) / fmt::format("{}-{}", id, stamp);
  if (auto moved = folders.move_dir(current, trash / "current"); !moved) return core::fail(std::move(moved.error()));
  if (const fs::path kept = previous_dir(paths, id); occupied(kept)) {
    if (auto unmarked = unmark_kept(paths, id); !unmarked) return core::fail(std::move(unmarked.error()));
    if (auto moved = folders.move_dir(kept, trash / "prev"); !moved) return core::fail(std::move(moved.error()));
  }
  auto saved = update_settings(
      paths, [&](Settings& s) { s.plugins.erase(std::string(id)); }, files);
  if (!saved) return core::fail(std::move(saved.error()));
  return trash;
}

}  // namespace vexa::plugins::store
