#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-model/src/oee_config.hpp"
#include "vexa-model/src/screen.hpp"

// One collection cycle over a list of screens: one project snapshot for the
// whole cycle, a fresh copy of the configuration per attempt, the reads of the chosen mode, samples and
// frames stored under the collect-state lock, then the post-cycle work. An
// attempt that ran across a configuration change is discarded and redone, at
// most three attempts in all. Never fails; holds no lock across an await.
namespace vexa::collect::runtime {

// The project as it is now, with the files a cycle reads loaded; the
// reading runs on the runtime's blocking pool (inline when it has none).
asio::awaitable<std::shared_ptr<const project::ProjectSnapshot>> take_project(std::shared_ptr<Runtime> rt);
// The project as it is now for a reader outside the collection pass (an
// installed change wakes the loop as usual), its configuration loaded on
// the blocking pool.
asio::awaitable<std::shared_ptr<const project::ProjectSnapshot>> current_project(std::shared_ptr<Runtime> rt);

// `scheduled`: true for bucket passes (only what is due), false to read
// everything wanted now. One frame per screen, in the screens' order.
// `project` is the cycle's snapshot (take_project()); the screens are shared
// with it or with the caller, never copied per frame.
// None when a cycle over a newer snapshot has built the latest frame of one
// of the screens meanwhile (two passes may run at once: the loop's and one a
// writer asked for): this cycle then builds, stores and publishes no frame
// and runs no post-cycle work, so that the older screens (a status binding
// just changed, say) never replace what the newer cycle showed. What it read
// is kept in the live cache.
asio::awaitable<std::optional<std::vector<ScreenSnapshot>>> collect_cycle(
    std::shared_ptr<Runtime> rt, std::shared_ptr<const project::ProjectSnapshot> project,
    std::vector<std::shared_ptr<const model::Screen>> screens, bool scheduled);
// The same over screens of the caller, with the project taken first.
asio::awaitable<std::optional<std::vector<ScreenSnapshot>>> collect_cycle(std::shared_ptr<Runtime> rt,
                                                                          std::vector<model::Screen> screens,
                                                                          bool scheduled);

// The post-cycle work: the alarm pass over the attempt's tags and rules,
// which marks the frames in place, then one clock reading for the history
// recording over the pass's values (skipped without history groups), then
// the OEE tick at the same instant (skipped without OEE settings), then
// every frame published to its screen's sender. The pass computes the values
// of the names these steps read only. `tags` must outlive the call.
asio::awaitable<void> after_cycle(std::shared_ptr<Runtime> rt, std::shared_ptr<const project::ProjectSnapshot> project,
                                  const std::vector<std::shared_ptr<const model::Screen>>& screens,
                                  std::vector<ScreenSnapshot>& frames, std::span<const model::TagDef> tags,
                                  SharedAlarmRules alarm_rules, SharedHistoryGroups history_groups = nullptr,
                                  std::shared_ptr<const model::OeeProjectConfig> oee = nullptr);

}  // namespace vexa::collect::runtime
