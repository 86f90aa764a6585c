#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "vexa-collect/src/collect_state.hpp"
#include "vexa-collect/src/live_sample.hpp"
#include "vexa-collect/src/snapshot.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/screen_points.hpp"

// The builders of live screen frames, one per data-source mode of the
// collection cycle. Each combines what the cycle has read with the screen
// document, numbers the frame, stores a copy as the screen's latest frame in
// `state` and returns it. Called with the collect-state lock held; they do no
// I/O and never fail. `now` is read once per build for the frame's time stamp
// and the clock text of stamped values.
namespace vexa::collect::realtime {

// Tag names as ordered sets (ascending bytes).
using TagSet = std::set<std::string, std::less<>>;

// The limit warning of a point holding `value`: "high" above `hi`, else
// "low" below `lo` (strict comparisons), none for a halted owner or a value
// that is no finite number.
std::optional<FrameAlarm> limit_alarm(const model::ScreenPoint& point, const std::optional<model::PointValue>& value);

// The trimmed, non-empty bound tags of the screen's points, without the
// names in `excluded`.
TagSet screen_bound_tags(const model::Screen& screen, const TagSet& excluded);

// Gateway mode: values from this cycle's gateway read (`read`), calculated
// tags from `derived`. `gateway_url` is the configuration's address as stored;
// the comm texts show it, and any address in the read error, with a
// "user:password@" part hidden.
ScreenSnapshot zentra_screen_status(CollectState& state, const model::Screen& screen, std::string_view gateway_url,
                                    const GatewayRead& read, const LiveSampleMap& derived,
                                    core::SystemTime now = std::chrono::system_clock::now());

// Channel mode: `live` is the cycle's copy of the live cache, `simulated` the
// tags of enabled simulation channels, `summary` the cycle's channel summary
// (its mode, label, online and detail are used).
ScreenSnapshot channel_screen_status(CollectState& state, const model::Screen& screen, const LiveSampleMap& live,
                                     const LiveSampleMap& derived, const TagSet& simulated, const FrameComm& summary,
                                     core::SystemTime now = std::chrono::system_clock::now());

// Simulation mode: every point simulated, points bound to calculated tags aside.
ScreenSnapshot sim_screen_status(CollectState& state, const model::Screen& screen, const LiveSampleMap& derived,
                                 core::SystemTime now = std::chrono::system_clock::now());

}  // namespace vexa::collect::realtime
