#pragma once

#include "vexa-model/src/model_base.hpp"
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-model/src/screen.hpp"

// The flat point list and the list summary of a screen document.
namespace vexa::model {

// One measuring point of a document with its owner: for a unit's point the
// unit's id, name and status; for a link's point "link_<n>" (n the link's
// position from 0), the link's label or "from→to" when it has none, and "run".
struct ScreenPoint {
  PointDef point;
  std::string owner_id;
  std::string owner_name;
  std::string owner_status;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// Every point of the document, copied: all unit points in unit order, then
// all link points in link order. Nothing is filtered.
std::vector<ScreenPoint> screen_points(const Screen& screen);

// Calls fn(point, owner_id, owner_name, owner_status) for every point of the
// document in screen_points() order, without copying the points.
template <typename F>
void for_each_screen_point(const Screen& screen, F&& fn) {
  for (const Unit& u : screen.units) {
    for (const PointDef& p : u.points)
      fn(p, std::string_view(u.id), std::string_view(u.name), std::string_view(u.status));
  }
  for (std::size_t n = 0; n < screen.links.size(); ++n) {
    const Link& l = screen.links[n];
    if (l.points.empty()) continue;
    const std::string owner_id = "link_" + std::to_string(n);
    const std::string owner_name = l.label.empty() ? l.from + "\u2192" + l.to : l.label;
    for (const PointDef& p : l.points)
      fn(p, std::string_view(owner_id), std::string_view(owner_name), std::string_view("run"));
  }
}

// One line of a screen list; written with its members in declared order.
struct ScreenSummary {
  std::string id;
  std::string title;
  std::string subtitle;
  std::string archetype;
  std::uint64_t unit_count = 0;
  std::uint64_t point_count = 0;  // entries of screen_points()
  std::string theme;
  friend bool operator==(const ScreenSummary&, const ScreenSummary&) = default;
};

const json::RecordOf<ScreenSummary>& json_record(std::type_identity<ScreenSummary>);

ScreenSummary screen_summary(const Screen& screen);

}  // namespace vexa::model
