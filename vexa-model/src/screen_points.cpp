#include "vexa-model/src/screen_points.hpp"

namespace vexa::model {

std::vector<ScreenPoint> screen_points(const Screen& screen) {
  std::vector<ScreenPoint> out;
  for (const Unit& u : screen.units) {
    for (const PointDef& p : u.points) out.push_back({p, u.id, u.name, u.status});
  }
  for (std::size_t n = 0; n < screen.links.size(); ++n) {
    const Link& l = screen.links[n];
    if (l.points.empty()) continue;
    const std::string owner_id = "link_" + std::to_string(n);
    const std::string owner_name = l.label.empty() ? l.from + "\u2192" + l.to : l.label;
    for (const PointDef& p : l.points) out.push_back({p, owner_id, owner_name, "run"});
  }
  return out;
}

const json::RecordOf<ScreenSummary>& json_record(std::type_identity<ScreenSummary>) {
  static const auto r = json::Record::of<ScreenSummary>("ScreenSummary", {
      json::required<&ScreenSummary::id>("id"),
      json::required<&ScreenSummary::title>("title"),
      json::required<&ScreenSummary::subtitle>("subtitle"),
      json::required<&ScreenSummary::archetype>("archetype"),
      json::required<&ScreenSummary::unit_count>("unit_count"),
      json::required<&ScreenSummary::point_count>("point_count"),
      json::required<&ScreenSummary::theme>("theme"),
  });
  return r;
}

ScreenSummary screen_summary(const Screen& screen) {
  return ScreenSummary{
      .id = screen.id,
      .title = screen.title,
      .subtitle = screen.subtitle,
      .archetype = screen.archetype,
      .unit_count = screen.units.size(),
      .point_count = screen_points(screen).size(),
      .theme = screen.canvas.theme,
  };
}

}  // namespace vexa::model
