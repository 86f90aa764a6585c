/*
 * Turns a screen document into two derived forms: a flat list in which each point carries its
 * owner's texts, and a short summary for lists of screens. The summary takes its point count from
 * the flat list, so the two can't disagree.
 */
#include "vexa-model/src/screen_points.hpp"

namespace vexa::model {

std::vector<ScreenPoint> screen_points(const Screen& screen) {
  std::vector<ScreenPoint> out;
  for_each_screen_point(screen,
                        [&](const PointDef& p, std::string_view id, std::string_view name, std::string_view status) {
                          // The three views must be copied: for a link's point, id and name refer
                          // to strings that for_each_screen_point builds anew for the next link,
                          // so a stored view would dangle.
                          out.push_back({p, std::string(id), std::string(name), std::string(status)});
                        });
  return out;
}

const json::RecordOf<ScreenSummary>& json_record(std::type_identity<ScreenSummary>) {
  static const auto r =
      json::Record::of<ScreenSummary>("ScreenSummary", {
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

// A unit without points still counts as a unit: units with 3 and 0 points plus a link with 1 point
// give unit_count 2 and point_count 4.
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
