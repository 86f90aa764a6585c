/*
 * Builds units, links, groups, zones and whole screens with plain defaults, so that a test spells
 * out just the fields it is about. The builders take their arguments by value and return new
 * objects, so they share no state and can be nested freely. Rectangles also get a printer for
 * failure messages.
 */
#pragma once

// Small builders of screen documents for the design tests.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "vexa-model/src/screen.hpp"
#include "vexa-design/src/layout_model.hpp"

namespace vexa::design::layout {

// Readable rectangles in failure messages.
inline void PrintTo(const Rect& r, std::ostream* os) { *os << rect_text(r); }

}  // namespace vexa::design::layout

namespace vexa::design::testing {

inline model::Unit unit(std::string id, std::optional<std::int32_t> order = std::nullopt,
                        std::string kind = "generic") {
  model::Unit u;
  // The name is built from the id, so this has to come before the id is moved away on the next
  // line.
  u.name = "设备" + id;
  u.id = std::move(id);
  u.order = order;
  u.kind = std::move(kind);
  return u;
}

inline model::Link link(std::string from, std::string to, std::string kind = "flow") {
  model::Link l;
  l.from = std::move(from);
  l.to = std::move(to);
  l.kind = std::move(kind);
  return l;
}

inline model::Group group(std::string id, std::vector<std::string> members, std::string kind = "parallel") {
  model::Group g;
  g.id = std::move(id);
  g.kind = std::move(kind);
  g.members = std::move(members);
  return g;
}

// Zones are not a parameter; tests that need them assign the zones field on the returned screen.
inline model::Screen screen(std::vector<model::Unit> units, std::vector<model::Link> links = {},
                            std::vector<model::Group> groups = {}, std::string archetype = "process") {
  model::Screen s;
  s.id = "s1";
  s.title = "画面";
  s.archetype = std::move(archetype);
  s.units = std::move(units);
  s.links = std::move(links);
  s.groups = std::move(groups);
  return s;
}

// Units "a", "b", ... named by `ids`, without orders.
inline std::vector<model::Unit> units(std::initializer_list<const char*> ids) {
  std::vector<model::Unit> out;
  for (const char* id : ids) out.push_back(unit(id));
  return out;
}

// A unit with one optional text field set, e.g. placed(unit("A"), &model::Unit::lane, "upper").
inline model::Unit placed(model::Unit u, std::optional<std::string> model::Unit::*field, std::string value) {
  // The member pointer picks the field, so one helper serves lane, role and zone. Calls can be
  // nested to set several fields.
  u.*field = std::move(value);
  return u;
}

inline model::Zone zone(std::string id, std::string name, std::optional<std::string> lane = std::nullopt) {
  model::Zone z;
  z.id = std::move(id);
  z.name = std::move(name);
  z.lane = std::move(lane);
  return z;
}

}  // namespace vexa::design::testing
