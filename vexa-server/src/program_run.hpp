#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "vexa-core/src/error.hpp"

namespace vexa::server {

// What a finished child program left behind.
struct ProgramOutput {
  int exit_code = 0;  // 128 + the signal number when a signal ended it
  std::string out;    // its standard output
  std::string err;    // its standard error
};

// Runs `program` with `args` (the program path is not repeated in them)
// directly, without a shell, with standard input closed, and waits for it.
// Both output streams are read to the end. Error: the program could not be
// started (the system error).
core::Result<ProgramOutput> run_program(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace vexa::server
