#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "vexa-core/src/error.hpp"

// Unpacking a plug-in package (a .zip file) into a staging folder. Blocking
// file work; any thread that may block.
namespace vexa::plugins::store {

// Entries the central directory may hold: files, folders and skipped
// entries alike (the message names the file limit).
inline constexpr std::uint64_t kMaxZipEntries = 4000;
inline constexpr std::string_view kUnzipLimitMessage = "压缩包解开后超过上限（2000 个文件 / 100 MB）";
// The folders an unpacking may create, however they are named (folder
// entries or the parents of files), and how deep they may nest: a few
// hundred bytes of names could otherwise make millions of folders.
inline constexpr std::uint64_t kMaxZipFolders = 2000;
inline constexpr std::size_t kMaxZipFolderDepth = 64;
inline constexpr std::string_view kFolderLimitMessage = "压缩包解开后文件夹超过上限（2000 个 / 64 层）";

// The relative path an entry named `name` lands at, with "/" and "\" both
// separating components, "." and empty components dropped and ".." taking
// back the component before it; none when the name holds a NUL, begins
// with "/" or "\" (a UNC name among them), begins with a drive ("C:"), or
// climbs above the top. "docs/../readme.md" lands as "readme.md".
std::optional<std::filesystem::path> sanitized_entry_path(std::string_view name);

// Unpacks the package at `package` into `dest` (an existing, empty folder),
// entry by entry in directory order. Entries with a component "__MACOSX"
// are skipped but count against kMaxZipEntries. Folders are created with
// their parents, so a file before its folder entries still lands; each
// folder created counts once against kMaxZipFolders. A file
// made on Unix whose recorded mode has an execute bit gets mode 0755, every
// other file 0644; no set-id or sticky bit and no link is ever made.
// Refused, with the first of these in entry order:
//   "打不开压缩包：<path>" (the system's error as cause);
//   "压缩包损坏或不是 zip 格式" (the reader's error as cause);
//   "压缩包里条目太多（<n>），上限 2000 个文件" (more than kMaxZipEntries);
//   the reader's error for an encrypted entry or another compression than
//   stored and deflate;
//   "压缩包里有不安全的路径（绝对路径或 ..）：<name>" (also for a name whose
//   recorded bytes hold a NUL, which the reader shows without it);
//   "压缩包里有符号链接，不装：<name>" (also inside "__MACOSX");
//   kUnzipLimitMessage when more than 2000 files or 104,857,600 bytes are
//   declared (before the file that passes is read), when an entry's data
//   runs past its declared size (nothing beyond it is written) or when the
//   data written passes 104,857,600 bytes;
//   kFolderLimitMessage before a folder beyond kMaxZipFolders or deeper
//   than kMaxZipFolderDepth would be created;
//   the file system's error, or the reader's for damaged data.
// What was written before a failure stays; the caller removes `dest`.
core::Result<void> unzip(const std::filesystem::path& package, const std::filesystem::path& dest);

}  // namespace vexa::plugins::store
