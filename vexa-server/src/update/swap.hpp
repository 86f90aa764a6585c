#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/time_format.hpp"

// The last stage of an update: the running program kept aside, the tested
// one put in its place, and the service restarted by the new program.
namespace vexa::server::update {

// Starts a program that lives on by itself (launch/detached_start.hpp in the
// server; tests record the call).
using DetachedStart =
    std::function<core::Result<void>(const std::filesystem::path& program, const std::vector<std::string>& args)>;

// The name the running program is moved to: its extension replaced by
// "exe.old" ("orvanta" and "orvanta.exe" both give "orvanta.exe.old"), or,
// with `stamp` (local time as "%Y%m%d%H%M%S"), by "exe.old-<stamp>". Pure.
std::filesystem::path old_program_name(const std::filesystem::path& exe, std::string_view stamp = {});

// Writes the pending record (`from` the running version, `to` = `version`,
// `at` = `now` in local time, "pending") as updates_dir/last.json, then
// keeps `exe` under the old name (an earlier ".exe.old" is deleted first;
// when that fails, the time-stamped name is used) as a hard link or a copy,
// copies `new_exe` (its mode kept) to a temporary in the program's folder,
// syncs it and renames it over `exe`, so that `exe` holds the whole previous
// or the whole new program whenever the process dies; copies the regular files beside `new_exe` except one named
// "orvanta.exe" into the program's folder (failures skipped), and starts
// `exe` with "service restart --service-name <service_name>" through
// `start`, without waiting. A failure to write the record is ignored.
// Errors: "旧程序改名失败，没升级" (the system's error as its cause); "放入新程序
// 失败，已还原：{the copy's error}" (the program untouched, the old name and the
// temporary removed);
// "发起服务重启失败；新程序已放好，手动重启服务即可生效" (the cause). Blocking:
// short file work.
core::Result<void> swap_and_restart(const std::filesystem::path& exe, const std::string& service_name,
                                    const std::filesystem::path& new_exe, std::string_view version,
                                    const std::filesystem::path& updates_dir, const DetachedStart& start,
                                    core::SystemTime now = std::chrono::system_clock::now());

// Removes the temporaries that a swap killed during its copy left in the
// program's folder (those of processes no longer alive). Call it at
// start-up. Blocking; the number removed.
std::size_t remove_interrupted_swaps(const std::filesystem::path& exe);

}  // namespace vexa::server::update
