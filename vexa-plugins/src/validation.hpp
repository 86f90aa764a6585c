#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-plugins/src/command_lookup.hpp"
#include "vexa-plugins/src/manifest.hpp"
#include "vexa-plugins/src/staging.hpp"

// The check of a plug-in folder before it is installed or tried: the
// validate tool, every install plan, a confirmed plan again, and the trial
// run all read its report. Blocking file work; any thread that may block.
namespace vexa::plugins::store {

// The outcome of checking a plug-in folder; members in the order of its
// JSON form (host::validation_report_to_value).
struct ValidationReport {
  bool ok = false;   // `errors` is empty after every check ran
  std::string path;  // the checked folder, as messages show paths
  // The parsed plugin.json, also when rules failed; none when it could not
  // be read or parsed.
  std::optional<manifest::Manifest> manifest;
  std::vector<std::string> errors;    // every problem that forbids installing, in the order found
  std::vector<std::string> warnings;  // the manifest rules' warnings
  std::uint64_t files = 0;            // the walk's count; 0 when the walk failed
  std::uint64_t bytes = 0;            // the walk's total; 0 when the walk failed
  // The run entry in effect on this system, command and arguments joined by
  // single blanks (no quoting); present exactly when the manifest has `run`.
  std::optional<std::string> run_command;

  friend bool operator==(const ValidationReport&, const ValidationReport&) = default;
};

// Where a checked folder came from: a folder of this machine, or a package
// unpacked into a working folder (the hints differ: chmod in the folder
// cannot mend a package).
enum class Staged { kFolder, kPackage };

// Checks `folder`, never stopping at the first problem: the folder walk (its
// message and causes), plugin.json read and parsed (a failure ends the
// check there, without `manifest`), the manifest rules for `app_version`,
// and, for a run command that is a bare name and no file of the plug-in, its
// lookup on the search path of `env` ("本机找不到命令「<command>」（插件靠外部运行时，
// 现场要先装好；本体不替你装）"), and for a Node program whose package.json
// asks for a newer Node than that one, node_runtime_problem()'s message; a
// program or service file of the plug-in without an execute bit is named
// with the chmod that mends it, for a package with the advice to pack it
// again. Never fails.
ValidationReport validate_folder(const std::filesystem::path& folder, std::string_view app_version,
                                 const CommandEnv& env = CommandEnv::current(), Staged staged = Staged::kFolder);

// validate_folder() of a staged source's root, judged as a package when it
// was unpacked.
ValidationReport validate_staged(const StagedSource& source, std::string_view app_version,
                                 const CommandEnv& env = CommandEnv::current());

}  // namespace vexa::plugins::store
