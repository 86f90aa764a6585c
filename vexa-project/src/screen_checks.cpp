#include "vexa-project/src/screen_checks.hpp"

#include "vexa-design/src/layout.hpp"

namespace vexa::project {

ScreenChecks::ScreenChecks(const model::Screen& screen)
    : topology(design::topology_check(screen)), geometry(design::layout::layout_screen(screen).geometry) {}

}  // namespace vexa::project
