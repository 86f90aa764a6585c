#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "vexa-core/src/json_record.hpp"

namespace vexa::server::cli {

// The command-line client face: calls the server's tools and prints one JSON
// line; returns the process exit code.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The outcome of install-cli, written as one compact JSON line.
struct InstallCliAnswer {
  bool ok = false;
  std::optional<std::string> path;
  std::optional<std::string> target;
  std::optional<bool> changed;
  std::optional<std::string> note;
  std::optional<std::string> error;

  // Keys in sorted order: changed, error, note, ok, path, target.
  std::string to_json() const;
};

// Installs the `vexa` command: a symbolic link named vexa in `dir` (default
// ~/.local/bin, created when missing) that points at the running program.
// With `if_missing`, an existing entry is left alone.
const core::json::RecordOf<InstallCliAnswer>& json_record(std::type_identity<InstallCliAnswer>);

InstallCliAnswer install_cli(const std::optional<std::filesystem::path>& dir, bool if_missing);

}  // namespace vexa::server::cli
