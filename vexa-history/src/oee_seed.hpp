#pragma once

#include <span>
#include <vector>

#include "vexa-model/src/oee_config.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/screen_set.hpp"

namespace vexa::history {

// One new equipment for every unit of `screens` whose key (screen id "/"
// unit id, exact texts) no equipment of `configured` holds, in screen and
// then unit order: the unit's name as device name, the default planning
// figures, and as output counter the trimmed tag of the first point whose
// kind is "count" or whose label contains "产量" or "计数" (that point
// alone decides; no tag, no counter). Pure; never fails.
std::vector<model::EquipmentOeeConfig> seed_equipments_from_screens(
    model::ScreenSet screens, std::span<const model::EquipmentOeeConfig> configured);

}  // namespace vexa::history
