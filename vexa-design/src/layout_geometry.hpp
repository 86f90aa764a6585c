#pragma once

#include "vexa-design/src/layout_model.hpp"

namespace vexa::design::layout {

// Checks the stored card rectangles of a finished layout against its stage:
// errors for cards outside it (1 px of overhang allowed on the right and the
// bottom) and for pairs of cards that overlap by more than 1.5 px on both
// axes, warnings for cards smaller than 120 x 58. Reads only the stage, the
// node ids and rects and the number of edges. Pure; any thread.
GeometryReport geometry_check(const ScreenLayout& layout);

}  // namespace vexa::design::layout
