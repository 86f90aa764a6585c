#include "vexa-server/src/update/swap.hpp"

#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/version.hpp"
#include "vexa-server/src/update/last_update.hpp"

namespace vexa::server::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUpdateLog = "orvanta::update";
// The program's name in a Windows package; never copied as a companion.
constexpr std::string_view kWindowsProgramName = "orvanta.exe";

// Written in place, not through a temporary file: the record is a hint for
// the next start, whose absence or damage only hides the outcome.
void write_pending(const fs::path& updates_dir, std::string_view version, core::SystemTime now) {
  const LastUpdate record{core::kVersion, std::string(version), core::format_local(now, "%Y-%m-%d %H:%M:%S"),
                          "pending"};
  std::ofstream file(updates_dir / kLastUpdateFile, std::ios::binary | std::ios::trunc);
  file << core::json::to_pretty(record);
}

void copy_companions(const fs::path& new_exe, const fs::path& exe) {
  const fs::path from = new_exe.parent_path();
  const fs::path to = exe.parent_path();
  if (from.empty() || to.empty()) return;
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) return;
  for (const fs::directory_entry& entry : it) {
    const fs::path name = entry.path().filename();
    if (name == kWindowsProgramName || entry.path() == new_exe) continue;
    if (!entry.is_regular_file(ec)) continue;
    fs::copy_file(entry.path(), to / name, fs::copy_options::overwrite_existing, ec);
  }
}

}  // namespace

fs::path old_program_name(const fs::path& exe, std::string_view stamp) {
  fs::path old = exe;
  old.replace_extension(stamp.empty() ? std::string("exe.old") : fmt::format("exe.old-{}", stamp));
  return old;
}

core::Result<void> swap_and_restart(const fs::path& exe, const std::string& service_name, const fs::path& new_exe,
                                    std::string_view version, const fs::path& updates_dir, const DetachedStart& start,
                                    core::SystemTime now) {
  write_pending(updates_dir, version, now);
  fs::path old = old_program_name(exe);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(old, ec))) {
    fs::remove(old, ec);
    if (ec) old = old_program_name(exe, core::format_local(now, "%Y%m%d%H%M%S"));
  }
  fs::rename(exe, old, ec);
  if (ec) return core::fail(core::Error("旧程序改名失败，没升级").caused_by(core::Error::from_system(ec)));
  fs::copy_file(new_exe, exe, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    const std::string why = core::Error::from_system(ec).message();
    std::error_code ignored;
    fs::rename(old, exe, ignored);
    return core::fail(core::Error(fmt::format("放入新程序失败，已还原：{}", why)));
  }
  copy_companions(new_exe, exe);
  if (auto started = start(exe, {"service", "restart", "--service-name", service_name}); !started) {
    return core::fail(core::Error("发起服务重启失败；新程序已放好，手动重启服务即可生效").caused_by(started.error()));
  }
  core::log::info(kUpdateLog, "已发起升级到 {}，服务即将重启", version);
  return {};
}

}  // namespace vexa::server::update
