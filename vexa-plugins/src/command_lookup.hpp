#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Finding the runtime program (python, node, ...) that a manifest's run
// command names on the server's search path, for validation. Blocks on the
// file system; any thread that may block.
namespace vexa::plugins::store {

// What the lookup reads of the environment, and which system's rules apply.
struct CommandEnv {
  std::optional<std::string> path;     // PATH; none: nothing is found
  std::optional<std::string> pathext;  // PATHEXT, read by the Windows rules only
  bool windows = false;

  // This process's environment now, with the rules of the build's system.
  static CommandEnv current();
};

// The full path of the program `name` (a bare name, used as given), or none;
// never fails. On Linux and macOS: the ":"-separated folders of PATH in
// order, the first regular file of that name with an execute bit. On
// Windows: the ";"-separated folders of PATH (quotes removed), each tried
// first with the bare name, then with every extension of PATHEXT (when set
// and valid UTF-8, else ".EXE;.CMD;.BAT;.COM"; split at ";", lower-cased) in
// order; the first regular file found. Empty entries of PATH are passed
// over, and folders that cannot be examined count as not holding it.
std::optional<std::filesystem::path> find_command(std::string_view name, const CommandEnv& env);
std::optional<std::filesystem::path> find_command(std::string_view name);

}  // namespace vexa::plugins::store
