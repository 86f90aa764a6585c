#pragma once

#include <span>
#include <vector>

#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/screen_set.hpp"
#include "vexa-model/src/tag_def.hpp"

// Operations on many tags at once.
namespace vexa::tags::batch {

// One proposed tag for every name that points of `screens` are bound to and
// that `tags` (the current table) does not carry: the bound name trimmed,
// valid by the tag-name rule, proposed once from the first point naming it
// (screens in order, each screen's points in screen_points() order). The
// proposal takes the point's label, unit, limits, set point, sample value and
// access, the owner's name as group, the screen's title as device, and a data
// type from the point's kind. Never fails; the result may be empty.
std::vector<model::TagDef> tags_from_screen_points(model::ScreenSet screens, std::span<const model::TagDef> tags);

}  // namespace vexa::tags::batch
