#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "vexa-server/src/cli/options.hpp"
#include "vexa-server/src/launch/folder_launcher.hpp"

namespace vexa::server::cli {

// What a run reaches outside the server: the environment and the opener of
// browser pages (never null).
struct RunContext {
  EnvLookup env;
  std::shared_ptr<launch::FolderLauncher> launcher;
};

// The command-line client face: `args` follow the program name (or `cli`).
// Prints one JSON line on `out` (help: text), usage errors on `err`; returns
// the exit code 0, 1 or 2. One thread; no asynchronous runtime.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const RunContext& context);

// The same with the process's environment and the desktop's opener.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vexa::server::cli
