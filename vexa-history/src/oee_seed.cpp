/*
 * Proposes OEE equipment for screen units that are not configured yet: it collects the configured
 * keys, walks the units of each screen and picks an output counter from the unit's points.
 */
#include "vexa-history/src/oee_seed.hpp"

#include <optional>
#include <set>
#include <string>

#include "vexa-core/src/text.hpp"

namespace vexa::history {

namespace {

bool counts_output(const model::PointDef& p) {
  return p.kind == "count" || p.label.find("产量") != std::string::npos || p.label.find("计数") != std::string::npos;
}

std::optional<std::string> output_tag(const model::Unit& unit) {
  for (const model::PointDef& p : unit.points) {
    if (!counts_output(p)) continue;
    if (!p.tag) return std::nullopt;
    const std::string_view t = core::trim_unicode(*p.tag);
    if (t.empty()) return std::nullopt;
    // Copied because the view points into text owned by the unit.
    return std::string(t);
  }
  return std::nullopt;
}

}  // namespace

std::vector<model::EquipmentOeeConfig> seed_equipments_from_screens(
    model::ScreenSet screens, std::span<const model::EquipmentOeeConfig> configured) {
  std::set<std::string> keys;
  for (const model::EquipmentOeeConfig& e : configured) keys.insert(e.screen_id + "/" + e.unit_id);
  std::vector<model::EquipmentOeeConfig> out;
  for (const model::Screen& s : screens) {
    for (const model::Unit& u : s.units) {
      // Has to be joined in the same way as the configured keys above, or configured units would
      // be proposed again.
      std::string key = s.id + "/" + u.id;
      if (keys.contains(key)) continue;
      model::EquipmentOeeConfig e;
      // The lookup is done, so the key can be moved out here.
      e.id = std::move(key);
      e.screen_id = s.id;
      e.unit_id = u.id;
      e.device_name = u.name;
      e.output_tag = output_tag(u);
      out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace vexa::history
