#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/error.hpp"

// The project's files as one set of bytes, the form in which a whole
// project is packed, compared and put back: tags.json, alarms.json,
// history.json, collect.json, oee.json and screens/<id>/screen.json, by
// their names relative to the project folder. Nothing else of the folder
// (symbol-misses.json, screen backups, temporaries) belongs to it. The
// files are opaque bytes here; their owners read them.
namespace vexa::project {

// Name -> bytes, ordered by name byte by byte ("/" separates the parts).
using ProjectFileSet = std::map<std::string, std::string>;

// The rule of a screen folder's name in the set: 1 to 128 characters, each
// an ASCII letter, digit, "-", "." or "_", and neither "." nor "..". Wider
// than the store's screen id rule: "Main_1" passes.
bool is_safe_name(std::string_view name);

// True exactly for the five file names above and for "screens/<name>/screen.json"
// with a <name> that passes is_safe_name (so never a name with "\", a fourth
// part or an empty part).
bool is_project_file(std::string_view name);

// Reads the set from the folder "project" of `data_dir`: each of the five
// files that is a regular file (links followed; anything else is skipped),
// and the screen.json (a regular file) of every folder of project/screens
// that is a folder, not a link, with a name that passes is_safe_name. A
// missing or empty project folder gives an empty set. Every read counts
// through count_file_read(). Errors: "读取 {} 失败" (a file's path) and
// "读取画面目录失败：{}" (the screens folder's path), each over the system's
// error; an entry of the screens folder that cannot be read ends the call
// with the system's error. Blocking; any thread but an I/O thread.
core::Result<ProjectFileSet> collect_project_files(const std::filesystem::path& data_dir);

// What replacing the set `current` by `wanted` does: the names whose bytes
// are new or different, then the names `wanted` lacks, each in name order.
struct FileSetChanges {
  std::vector<std::string> written;
  std::vector<std::string> deleted;

  bool empty() const { return written.empty() && deleted.empty(); }
  friend bool operator==(const FileSetChanges&, const FileSetChanges&) = default;
};

FileSetChanges file_set_changes(const ProjectFileSet& current, const ProjectFileSet& wanted);

}  // namespace vexa::project
