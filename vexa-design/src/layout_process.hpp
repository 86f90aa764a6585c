#pragma once

#include "vexa-model/src/screen.hpp"
#include "vexa-design/src/layout_model.hpp"

namespace vexa::design::layout {

// The process flow diagram: flow columns left to right, the nodes of a
// column stacked top to bottom, each parallel group a framed cell of its
// column with its member cards inside, links routed between the cards (a
// link to a group member ends at the group's frame). Return, recycle and
// bypass links lower the columns to keep the return lanes free. Returns
// archetype "process", an empty note and the default geometry report.
// Never fails; pure; any thread.
ScreenLayout layout_process(const model::Screen& screen);

}  // namespace vexa::design::layout
