#pragma once

#include <optional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-model/src/channel.hpp"
#include "vexa-core/src/error.hpp"

// The identities of a whole project read from the bytes of its files, as
// the package export, import checks and the push precheck count and
// compare them. Unlike the live store it generates nothing, requires a
// screen's folder name to equal its id, and validates every screen.
namespace vexa::project {

struct ProjectInventory {
  std::map<std::string, std::string> screens;         // screen id -> title
  std::set<std::string> tags;                         // tag names
  std::map<std::string, std::string> alarm_rules;     // rule id -> name (last of a repeated id)
  std::map<std::string, std::string> history_groups;  // group id -> name (last of a repeated id)
  std::set<std::string> equipments;                   // OEE equipment ids
  std::vector<std::string> shifts;                    // shift names, file order, repeats kept
  std::vector<std::string> shift_ids;                 // their ids, in the same order
  std::optional<model::CollectConfig> collect;        // normalised, kept whole

  friend bool operator==(const ProjectInventory&, const ProjectInventory&) = default;
};

// `files` maps paths relative to the project folder ("tags.json",
// "screens/<id>/screen.json", ...) to their bytes; entries are read in map
// order. Every path but the five file names is read as a screen file. A file
// that cannot be read gives one message: strict mode fails with it at once
// (`messages` untouched), tolerant mode appends it to `messages` and goes on.
// Reads no disk; any thread.
core::Result<ProjectInventory> load_project_dir(const std::map<std::string, std::string>& files, bool strict,
                                                std::vector<std::string>& messages);

}  // namespace vexa::project
