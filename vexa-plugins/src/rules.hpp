#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-plugins/src/manifest.hpp"

// The rules a manifest must pass before its plug-in is installed: ids that
// serve as folder names and are not the system's, texts that fit the plug-in
// cards, paths that stay inside the plug-in folder, programs and pages that
// survive the copy made at installation, no tool that looks like writing to
// a device (the system is read-only towards field devices), and at least
// one extension point. Validation runs them for the validate tool, every
// install plan, again when a confirmed plan runs, and before a trial run.
namespace vexa::plugins::manifest {

// Every problem found, each list in the order of the rules. Errors forbid
// installation; warnings are shown and allow it.
struct CheckReport {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;

  friend bool operator==(const CheckReport&, const CheckReport&) = default;
};

// Applies every rule to `m` and collects every violation; it never stops at
// the first. `folder` is the plug-in folder, against which the manifest's
// relative paths are joined as written; `app_version` is the running
// system's version (core::kVersion), which `min_app_version` may not
// exceed; `os` chooses the run entry whose program must exist. A converted
// manifest (kv_compat present) may have a name of up to 80 characters, has
// machine-bound run arguments as warnings, gets the rules of its ui tool,
// service and foreign tool list, and needs no declared tools for its run.
// Reads the files that the manifest names (icon, page, programs, each
// skill's SKILL.md) and changes nothing; a file that cannot be examined
// counts as missing. Blocks on the file system.
CheckReport check(const Manifest& m, const std::filesystem::path& folder, std::string_view app_version,
                  Os os = kBuildOs);

}  // namespace vexa::plugins::manifest
