#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

// The change lists of one kind of project item between the current project
// and a package: which names the package adds and which it removes, as a
// precheck report lists them. Pure; any thread.
namespace vexa::server::backup {

// At most this many names in each list; the report shows counts beside them.
inline constexpr std::size_t kMaxListedNames = 30;

struct NameChanges {
  std::vector<std::string> added;    // in `after`, not in `before`
  std::vector<std::string> removed;  // in `before`, not in `after`

  friend bool operator==(const NameChanges&, const NameChanges&) = default;
};

// Each list distinct, in ascending byte order, cut after the first 30; a
// name given twice counts once.
NameChanges name_changes(const std::set<std::string>& before, const std::set<std::string>& after);
NameChanges name_changes(const std::vector<std::string>& before, const std::vector<std::string>& after);

}  // namespace vexa::server::backup
