#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/error.hpp"

// Running a child program to its end: started from an argument vector
// without a shell, standard input closed, both output streams captured.
namespace vexa::core {

// How much of each output stream is kept; the rest is read and dropped.
inline constexpr std::size_t kProgramOutputKept = 64 * 1024;

struct ProgramOptions {
  // How long the program may run, from its start; none waits without limit.
  // At the deadline the program's whole process group is killed.
  std::optional<std::chrono::milliseconds> deadline;
  std::size_t output_kept = kProgramOutputKept;
};

// What a child program left behind.
struct ProgramOutput {
  std::optional<int> exit_code;  // none when a signal ended it (or it was killed)
  int signal = 0;                // the signal that ended it, else 0
  bool timed_out = false;        // the deadline passed; the group was killed
  std::string out;               // the first output_kept bytes of standard output
  std::string err;               // the first output_kept bytes of standard error

  // The shell's form of the outcome: the exit code, or 128 + the signal.
  int status() const { return exit_code ? *exit_code : 128 + signal; }
};

// Runs `program` with `args` (the program path is not repeated in them)
// directly, in a process group of its own, and waits until it has ended and
// both streams are read to their ends, or until the deadline. Error: the
// program could not be started (the system error). Blocks the calling thread.
// The program `name` on a search path of ":"-separated folders, in their
// order: the first folder holding a regular file of that name (links
// followed) that this process may execute. Empty entries are passed over,
// so the current folder is never searched by accident; folders that do not
// exist or cannot be examined count as not holding it. `name` is taken as
// given (callers pass bare names). Blocks on the file system.
std::optional<std::filesystem::path> find_on_search_path(std::string_view name, std::string_view search_path);

// The same over this process's PATH, read now; none when PATH is unset.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

core::Result<ProgramOutput> run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        const ProgramOptions& options = {});

}  // namespace vexa::core
