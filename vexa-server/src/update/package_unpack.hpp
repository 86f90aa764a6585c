#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "vexa-core/src/error.hpp"

// A release package (a ZIP archive held in memory) unpacked into the staging
// folder, its program found and started once with "--version".
namespace vexa::server::update {

// The program's file name inside a package.
inline constexpr std::string_view kProgramName = "orvanta";
// Folder levels below the staging folder that are searched for it.
inline constexpr std::size_t kProgramSearchDepth = 3;
// How long the test run may take before its process group is killed.
inline constexpr std::chrono::seconds kTestRunLimit{60};

// The relative path an entry name stands for, read as a Windows path in
// which "/" and "\" both separate: none for a name holding NUL, with a
// drive, share or device prefix, with a leading separator, or whose ".."
// components climb above the top. A safe name keeps its inner "." and ".."
// components. Pure.
std::optional<std::filesystem::path> safe_entry_path(std::string_view name);

// Unpacks every entry of `package` into `staging` in directory order:
// names ending in "/" or "\" become folders, the rest plain files (no links,
// no stored permissions or times). Errors: "安装包不是合法的 zip" (the reader's
// error as its cause); the reader's own error for an entry it cannot read
// (encrypted, another method, damaged data, a check-sum mismatch, data past
// its declared size); "安装包里有不安全的路径：{name}"; the system's error for a
// folder or file that cannot be made. What was written stays. Blocking.
core::Result<void> unpack_package(std::string_view package, const std::filesystem::path& staging);

// The first entry named kProgramName (byte for byte, of any type) in
// `folder`, else in its sub-folders (not links to folders) `depth` levels
// down, each folder's own entries before its sub-folders. Blocking.
std::optional<std::filesystem::path> find_new_exe(const std::filesystem::path& folder, std::size_t depth);

// Unpacks `package` into `staging`, finds the program (depth 3), makes it
// executable and runs it with "--version" (standard input closed, at most
// `limit`, then its process group is killed). Returns the program's path
// when it exits with 0 and `version` is one of the words of its standard
// output. Errors: those of unpack_package(); "安装包里没找到 orvanta";
// "新程序跑不起来：{path}" (the system's error as its cause); "新程序试跑超时
// （{limit} 秒没结束），没升级"; "新程序版本对不上：期望 {version}，实际输出「{trimmed
// standard output}」". Blocking: the blocking pool.
core::Result<std::filesystem::path> test_run_new_exe(const std::filesystem::path& staging, std::string_view package,
                                                     std::string_view version,
                                                     std::chrono::seconds limit = kTestRunLimit);

}  // namespace vexa::server::update
