#pragma once

#include <memory>
#include <vector>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-model/src/screen.hpp"

// One collection cycle over a list of screens: a fresh copy of the
// configuration and project files, the reads of the chosen mode, samples and
// frames stored under the collect-state lock, then the post-cycle work. An
// attempt that ran across a configuration change is discarded and redone, at
// most three attempts in all. Never fails; holds no lock across an await.
namespace vexa::collect::runtime {

// `scheduled`: true for bucket passes (only what is due), false to read
// everything wanted now. One frame per screen, in the screens' order.
asio::awaitable<std::vector<ScreenSnapshot>> collect_cycle(std::shared_ptr<Runtime> rt,
                                                           std::vector<model::Screen> screens, bool scheduled);

// The post-cycle work: publishes every frame to its screen's sender.
void after_cycle(const Runtime& rt, const std::vector<model::Screen>& screens,
                 const std::vector<ScreenSnapshot>& frames);

}  // namespace vexa::collect::runtime
