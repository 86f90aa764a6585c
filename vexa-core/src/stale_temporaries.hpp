#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The temporaries that writers leave beside their targets while they write
// (core::write_atomic, the project's staged saves, request bodies kept on
// disk): ".<target name>.<pid>.<n>.tmp". A process that died while writing
// leaves one behind; start-up removes those of processes that are gone.
namespace vexa::core {

struct TemporaryName {
  std::string target;  // the name of the file it was to become
  long pid = 0;        // the writing process
};

// The parts of a temporary's file name; none for any other name.
std::optional<TemporaryName> parse_temporary_name(std::string_view name);

// Removes the regular files of `dir` (and of its sub-folders when
// `recursive`) named as temporaries whose process is no longer alive. A
// temporary with this process's own id counts as left by an earlier process
// that had the same id: call it at start-up, before this process writes
// there. Errors are ignored (a missing folder has none). Blocking; the
// number of files removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& dir, bool recursive);

// The writing process of a file name in another writer's temporary form, or
// none when the name is no temporary of that form.
using TemporaryWriter = std::function<std::optional<long>(std::string_view name)>;

// The same for temporaries named as `writer_of` reads them (the package
// writer's ".part" files, for one).
std::size_t remove_stale_temporaries(const std::filesystem::path& dir, bool recursive,
                                     const TemporaryWriter& writer_of);

}  // namespace vexa::core
