#pragma once

#include <span>
#include <vector>

#include "vexa-core/src/screen.hpp"
#include "vexa-core/src/tag_def.hpp"

// Operations on many tags at once.
namespace vexa::tags::batch {

// One proposed tag for every name that points of `screens` are bound to and
// that `tags` (the current table) does not carry: the bound name trimmed,
// valid by the tag-name rule, proposed once from the first point naming it
// (screens in order, each screen's points in screen_points() order). The
// proposal takes the point's label, unit, limits, set point, sample value and
// access, the owner's name as group, the screen's title as device, and a data
// type from the point's kind. Never fails; the result may be empty.
std::vector<core::TagDef> tags_from_screen_points(std::span<const core::Screen> screens,
                                                  std::span<const core::TagDef> tags);

}  // namespace vexa::tags::batch
