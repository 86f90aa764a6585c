#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "vexa-plugins/src/command_lookup.hpp"
#include "vexa-plugins/src/manifest.hpp"

// Whether the Node that a plug-in runs on is new enough: a plug-in whose run
// command is the bare "node" and whose package.json beside plugin.json
// declares `engines.node` as ">=<version>" needs that Node on the server's
// search path. Validation refuses such a plug-in and the catalogue blocks
// its installation, before any plan is made. Runs `node --version` (at most
// 5 seconds; the answer is kept per program file and its modification
// time). Blocking; any thread that may block.
namespace vexa::plugins::store {

struct RuntimeProblem {
  bool missing = false;  // no node on the search path at all
  std::string message;
};

// The problem, or none: also none when the plug-in declares no such need
// (another command, a path inside the plug-in, no package.json, no
// engines.node, or a range of another form).
std::optional<RuntimeProblem> node_runtime_problem(const std::filesystem::path& folder, const manifest::Manifest& m,
                                                   const CommandEnv& env = CommandEnv::current());

}  // namespace vexa::plugins::store
