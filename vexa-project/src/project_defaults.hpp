#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-project/src/project_file_set.hpp"
#include "vexa-project/src/project_store.hpp"

// Which generated defaults a put-back file set turned off. A missing
// tags.json, alarms.json, history.json or oee.json is normally derived from
// the rest of the project and stored (project_config.hpp); a project put
// back whole from a package lacks such a file on purpose, and must stay as
// the package says. The names of those files are kept, one a line, in the
// marker file project/.defaults-off; while a file it names is missing, the
// file loads as empty (no list entries; no shifts and no equipment) and
// nothing is generated. A file that exists is read as always, whatever the
// marker says. The marker is no project file: packages never carry it.
namespace vexa::project {

inline constexpr std::string_view kDefaultsOffFile = ".defaults-off";

// Whether a file-set save turns the defaults of the files it lacks off
// (a package put back), or leaves the marker as it is (a write-back).
enum class MissingDefaults : std::uint8_t { kOff, kKept };

// True when the marker names `name`. Reads the marker when it exists.
// Blocking.
bool defaults_off(const ProjectStore& store, std::string_view name);

// The marker's text for `files`: the generatable files it lacks, one a
// line; empty when it lacks none.
std::string defaults_off_text(const ProjectFileSet& files);

// The marker as it was before a change, to put back on a roll-back.
struct DefaultsMarker {
  std::optional<std::string> before;  // none: there was no marker
  bool changed = false;
};

// Makes the marker say `text` (removed when `text` is empty) through `ops`.
// Errors: "写入 {} 失败" / "删除 {} 失败" (the marker's path) over the step's
// error; the marker is then as it was.
core::Result<DefaultsMarker> set_defaults_marker(const ProjectStore& store, const std::string& text,
                                                 core::AtomicFileOps& ops);

// Puts back what set_defaults_marker() changed; a failure is logged as
// "回滚 {} 失败：{}".
void restore_defaults_marker(const ProjectStore& store, const DefaultsMarker& marker, core::AtomicFileOps& ops);

}  // namespace vexa::project
