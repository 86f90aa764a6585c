#include "vexa-server/src/backup/name_changes.hpp"

namespace vexa::server::backup {

namespace {

// The first kMaxListedNames names of `from` that `other` lacks; both sorted
// by byte (std::string's order), so one merge walk that stops at the cut.
std::vector<std::string> missing_from(const std::set<std::string>& from, const std::set<std::string>& other) {
  std::vector<std::string> out;
  auto o = other.begin();
  for (const std::string& name : from) {
    if (out.size() == kMaxListedNames) break;
    while (o != other.end() && *o < name) ++o;
    if (o == other.end() || *o != name) out.push_back(name);
  }
  return out;
}

}  // namespace

NameChanges name_changes(const std::set<std::string>& before, const std::set<std::string>& after) {
  return NameChanges{missing_from(after, before), missing_from(before, after)};
}

NameChanges name_changes(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  return name_changes(std::set<std::string>(before.begin(), before.end()),
                      std::set<std::string>(after.begin(), after.end()));
}

}  // namespace vexa::server::backup
