#pragma once

// Small builders of screen documents for the layout tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexa-core/src/screen.hpp"

namespace vexa::design::testing {

inline core::Unit unit(std::string id, std::optional<std::int32_t> order = std::nullopt, std::string kind = "generic") {
  core::Unit u;
  u.name = "设备" + id;
  u.id = std::move(id);
  u.order = order;
  u.kind = std::move(kind);
  return u;
}

inline core::Link link(std::string from, std::string to, std::string kind = "flow") {
  core::Link l;
  l.from = std::move(from);
  l.to = std::move(to);
  l.kind = std::move(kind);
  return l;
}

inline core::Group group(std::string id, std::vector<std::string> members, std::string kind = "parallel") {
  core::Group g;
  g.id = std::move(id);
  g.kind = std::move(kind);
  g.members = std::move(members);
  return g;
}

inline core::Screen screen(std::vector<core::Unit> units, std::vector<core::Link> links = {},
                           std::vector<core::Group> groups = {}, std::string archetype = "process") {
  core::Screen s;
  s.id = "s1";
  s.title = "画面";
  s.archetype = std::move(archetype);
  s.units = std::move(units);
  s.links = std::move(links);
  s.groups = std::move(groups);
  return s;
}

// Units "a", "b", ... named by `ids`, without orders.
inline std::vector<core::Unit> units(std::initializer_list<const char*> ids) {
  std::vector<core::Unit> out;
  for (const char* id : ids) out.push_back(unit(id));
  return out;
}

}  // namespace vexa::design::testing
