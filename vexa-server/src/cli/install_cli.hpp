#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>

#include "vexa-core/src/json_record.hpp"

namespace vexa::server::cli {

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

const core::json::RecordOf<InstallCliAnswer>& json_record(std::type_identity<InstallCliAnswer>);

// Installs the `vexa` command: a symbolic link named vexa in `dir` (default
// `home`/.local/bin, else the program's own folder; created when missing)
// that points at the running program. With `if_missing`, an existing entry
// is left alone.
InstallCliAnswer install_cli(const std::optional<std::filesystem::path>& dir, bool if_missing,
                             const std::optional<std::filesystem::path>& home);

}  // namespace vexa::server::cli
