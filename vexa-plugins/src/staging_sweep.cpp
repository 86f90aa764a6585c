#include "vexa-plugins/src/staging_sweep.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <tuple>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/stale_temporaries.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-plugins/src/folder_moves.hpp"

namespace vexa::plugins::store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "orvanta::plugins";
constexpr std::array<std::string_view, 4> kSweptPrefixes{"install-", "unzip-", "rollback-", "drop-"};

// The process id of a name `<prefix>-<stamp>-<pid>-<n>`; none for another name.
std::optional<long> writer_of(std::string_view name) {
  bool swept = false;
  for (std::string_view prefix : kSweptPrefixes) swept = swept || name.starts_with(prefix);
  if (!swept) return std::nullopt;
  const std::size_t last = name.rfind('-');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  const std::size_t before = name.rfind('-', last - 1);
  if (before == std::string_view::npos) return std::nullopt;
  const std::string_view pid = name.substr(before + 1, last - before - 1);
  long value = 0;
  const auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
  if (ec != std::errc() || end != pid.data() + pid.size() || value <= 0) return std::nullopt;
  return value;
}

bool alive(long pid) {
  if (pid == static_cast<long>(::getpid())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// An install working folder receives the plug-in's state/ only after every
// package file was copied into it: with state/ inside it is the whole new
// version, and when the installed folder is missing the process died
// between moving the installed version aside and moving this one in. The
// install is finished by that last move (the settings entry stays as it
// was, so the plug-in gets no data access beyond what it had).
bool finish_install(const PluginPaths& paths, const fs::path& dir) {
  const std::string name = dir.filename().string();
  constexpr std::string_view kInstall = "install-";
  if (!name.starts_with(kInstall)) return false;
  std::string_view rest = std::string_view(name).substr(kInstall.size());
  for (int i = 0; i < 3; ++i) {  // the stamp, the process id and the counter
    const std::size_t dash = rest.rfind('-');
    if (dash == std::string_view::npos) return false;
    rest = rest.substr(0, dash);
  }
  if (rest.empty() || rest.starts_with('.')) return false;
  const fs::path target = plugin_dir(paths, rest);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) return false;
  fs::rename(dir, target, ec);
  if (ec) return false;
  core::log::warn(kLogTarget, "插件「{}」的升级在放入新版时被打断，已把新版放好（{}）", rest,
                  core::display_path(target));
  return true;
}

// A kept state is named in the log at the first start that finds it; the
// plug-in page offers it from then on.
constexpr std::string_view kToldMarker = ".kept-state-told";

void warn_once(const fs::path& dir) {
  std::error_code ec;
  if (fs::exists(dir / std::string(kToldMarker), ec)) return;
  core::log::warn(kLogTarget, "中断的插件操作把插件数据 state 留在了 {}，没有删；可在插件页恢复或丢弃",
                  core::display_path(dir));
  std::ofstream(dir / std::string(kToldMarker)).flush();
}

// The plug-in id of an upgrade's or rollback's working folder name
// `<install|rollback>-<id>-<stamp>-<pid>-<n>`; none for another name.
std::optional<std::string_view> kept_id_of(std::string_view name) {
  std::string_view rest;
  for (std::string_view prefix : {std::string_view("install-"), std::string_view("rollback-")}) {
    if (name.starts_with(prefix)) rest = name.substr(prefix.size());
  }
  if (rest.empty() || !writer_of(name)) return std::nullopt;
  for (int i = 0; i < 3; ++i) {  // the stamp, the process id and the counter
    const std::size_t dash = rest.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    rest = rest.substr(0, dash);
  }
  if (rest.empty()) return std::nullopt;
  return rest;
}

// The files of `dir` and their bytes, links not followed.
std::pair<std::uint64_t, std::uint64_t> count_files(const fs::path& dir) {
  std::uint64_t files = 0, bytes = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec)) continue;
    ++files;
    bytes += it->file_size(entry_ec);
  }
  return {files, bytes};
}

core::Error nothing_kept(std::string_view id) {
  return core::Error(fmt::format("插件「{}」没有中断操作留下的数据可恢复", id), core::ErrorKind::kNotFound);
}

// `<plugins>/.trash/<id>-<what>-<stamp>`.
fs::path trash_for(const PluginPaths& paths, std::string_view id, std::string_view what) {
  const std::string stamp = core::format_local(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
  return trash_dir(paths) / fmt::format("{}-{}-{}", id, what, stamp);
}

// The working folder `name` when it is the kept state of `id` now.
core::Result<fs::path> kept_folder(const PluginPaths& paths, std::string_view id, std::string_view name) {
  const std::optional<KeptState> kept = find_kept_state(paths, id);
  if (!kept || kept->name != name) return core::fail(nothing_kept(id));
  return staging_dir(paths) / std::string(name);
}

}  // namespace

std::optional<KeptState> find_kept_state(const PluginPaths& paths, std::string_view id) {
  std::error_code ec;
  std::optional<KeptState> newest;
  std::string newest_stamp;
  for (fs::directory_iterator it(staging_dir(paths), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::optional<std::string_view> owner = kept_id_of(name);
    if (!owner || *owner != id) continue;
    const std::optional<long> pid = writer_of(name);
    std::error_code entry_ec;
    if (!pid || alive(*pid) || !fs::is_directory(fs::symlink_status(it->path() / std::string(kStateDir), entry_ec))) {
      continue;
    }
    // The stamp (of fixed width) follows the id: names of one id sort by it.
    const std::string stamp = name.substr(static_cast<std::size_t>(owner->data() - name.data()) + owner->size() + 1);
    if (newest && stamp <= newest_stamp) continue;
    newest_stamp = stamp;
    KeptState k;
    k.name = name;
    k.dir = core::display_path(it->path());
    std::tie(k.files, k.bytes) = count_files(it->path() / std::string(kStateDir));
    k.current_files = count_files(plugin_dir(paths, id) / std::string(kStateDir)).first;
    newest = std::move(k);
  }
  return newest;
}

core::Result<RestoredState> restore_kept_state(const PluginPaths& paths, std::string_view id, std::string_view name) {
  core::Result<fs::path> folder = kept_folder(paths, id, name);
  if (!folder) return core::fail(std::move(folder.error()));
  const fs::path current = plugin_dir(paths, id) / std::string(kStateDir);
  RestoredState out;
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(current, ec))) {
    if (count_files(current).first > 0) {
      const fs::path aside = trash_for(paths, id, "state");
      if (auto moved = move_dir(current, aside); !moved) return core::fail(std::move(moved.error()));
      out.replaced = aside;
    } else if (fs::remove_all(current, ec); ec) {
      return core::fail(core::Error::from_system(ec));
    }
  }
  if (auto moved = move_dir(*folder / std::string(kStateDir), current); !moved) {
    return core::fail(std::move(moved.error()));
  }
  return out;
}

core::Result<fs::path> discard_kept_state(const PluginPaths& paths, std::string_view id, std::string_view name) {
  core::Result<fs::path> folder = kept_folder(paths, id, name);
  if (!folder) return core::fail(std::move(folder.error()));
  const fs::path trash = trash_for(paths, id, "kept-state");
  if (auto moved = move_dir(*folder / std::string(kStateDir), trash); !moved) {
    return core::fail(std::move(moved.error()));
  }
  return trash;
}

fs::path uploads_dir(const PluginPaths& paths) { return staging_dir(paths) / "uploads"; }

std::size_t sweep_uploads(const fs::path& dir, fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    const fs::file_time_type modified = it->last_write_time(entry_ec);
    if (entry_ec || modified >= now || now - modified <= kUploadMaxAge) continue;
    // remove() of a non-empty folder fails and of an empty one would
    // succeed, so only regular files and links are deleted.
    if (it->is_directory(entry_ec)) continue;
    if (fs::remove(it->path(), entry_ec)) ++removed;
  }
  return removed;
}

void note_upload_in_use(const PluginPaths& paths, const fs::path& package, fs::file_time_type now) {
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(uploads_dir(paths), ec);
  if (ec) return;
  const fs::path file = fs::weakly_canonical(package, ec);
  if (ec || file.parent_path() != folder || !fs::is_regular_file(fs::symlink_status(file, ec))) return;
  fs::last_write_time(file, now, ec);
}

std::size_t sweep_staging(const PluginPaths& paths) {
  if (const std::size_t uploads = sweep_uploads(uploads_dir(paths), fs::file_time_type::clock::now()); uploads > 0) {
    core::log::info(kLogTarget, "已删除 {} 个超过一天没用的上传插件包", uploads);
  }
  // A marker whose write was cut short.
  core::remove_stale_temporaries(paths.plugins / std::string(kPrevDir), false);
  std::error_code ec;
  fs::directory_iterator listing(staging_dir(paths), ec);
  if (ec) return 0;
  std::vector<fs::path> stale;  // collected first: the listing is not changed while it is read
  for (const fs::directory_entry& entry : listing) {
    const std::optional<long> pid = writer_of(entry.path().filename().string());
    if (pid && !alive(*pid) && fs::is_directory(entry.symlink_status(ec))) stale.push_back(entry.path());
  }
  std::size_t removed = 0;
  for (const fs::path& dir : stale) {
    if (fs::is_directory(fs::symlink_status(dir / std::string(kStateDir), ec))) {
      if (finish_install(paths, dir)) continue;
      warn_once(dir);
      continue;
    }
    fs::remove_all(dir, ec);
    if (!ec) ++removed;
  }
  if (removed > 0) {
    core::log::info(kLogTarget, "已清理 {} 个中断的插件操作留下的工作目录", removed);
  }
  return removed;
}

}  // namespace vexa::plugins::store
