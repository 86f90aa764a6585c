#include "vexa-server/src/update/swap.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/stale_temporaries.hpp"
#include "vexa-core/src/write_atomic.hpp"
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

// A name in the program's own folder (so that the final rename stays on one
// volume), of the temporaries' form that the start-up sweep recognises.
fs::path temporary_beside(const fs::path& exe) {
  return exe.parent_path() /
         fmt::format(".{}.{}.{}.tmp", exe.filename().string(), ::getpid(), core::next_save_counter());
}

// Copies `from` to `temp` (its mode kept) and flushes it to the disk, so
// that the rename that follows publishes a whole file.
std::error_code copy_synced(const fs::path& from, const fs::path& temp) {
  std::error_code ec;
  fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
  if (ec) return ec;
  const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  const int synced = ::fsync(fd);
  const int why = errno;
  ::close(fd);
  if (synced != 0) return {why, std::generic_category()};
  return {};
}

// Keeps the running program under `old` as a second name of the same file
// or, where the file system has no hard links, as a synced copy: the
// program path itself is never moved, so it holds a whole program at every
// instant of the swap.
std::error_code keep_old(const fs::path& exe, const fs::path& old) {
  std::error_code ec;
  fs::create_hard_link(exe, old, ec);
  if (!ec) return {};
  ec = copy_synced(exe, old);
  if (ec) {
    std::error_code ignored;
    fs::remove(old, ignored);
  }
  return ec;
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
  if (std::error_code kept = keep_old(exe, old)) {
    return core::fail(
        core::Error("旧程序改名失败，没升级", core::ErrorKind::kInternal).caused_by(core::Error::from_system(kept)));
  }
  // The program path changes by one rename from the whole previous program
  // to the whole new one: a process killed during the copy leaves the
  // previous program in place and a temporary that the next swap or the
  // start-up sweep removes.
  const fs::path temp = temporary_beside(exe);
  ec = copy_synced(new_exe, temp);
  if (!ec) fs::rename(temp, exe, ec);
  if (ec) {
    const std::string why = core::Error::from_system(ec).message();
    std::error_code ignored;
    fs::remove(temp, ignored);
    fs::remove(old, ignored);  // the program path was never touched
    return core::fail(core::Error(fmt::format("放入新程序失败，已还原：{}", why), core::ErrorKind::kInternal));
  }
  core::AtomicFileOps::system().sync_dir(exe.parent_path());
  copy_companions(new_exe, exe);
  if (auto started = start(exe, {"service", "restart", "--service-name", service_name}); !started) {
    return core::fail(core::Error("发起服务重启失败；新程序已放好，手动重启服务即可生效", core::ErrorKind::kInternal)
                          .caused_by(started.error()));
  }
  core::log::info(kUpdateLog, "已发起升级到 {}，服务即将重启", version);
  return {};
}

std::size_t remove_interrupted_swaps(const fs::path& exe) {
  if (exe.parent_path().empty()) return 0;
  return core::remove_stale_temporaries(exe.parent_path(), false);
}

}  // namespace vexa::server::update
