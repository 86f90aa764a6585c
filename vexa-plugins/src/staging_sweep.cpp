#include "vexa-plugins/src/staging_sweep.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/stale_temporaries.hpp"
#include "vexa-core/src/text.hpp"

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

}  // namespace

std::size_t sweep_staging(const PluginPaths& paths) {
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
      core::log::warn(kLogTarget, "中断的插件操作把插件数据 state 留在了 {}，没有删，请核对后手动放回",
                      core::display_path(dir));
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
