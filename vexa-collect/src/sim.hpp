#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-collect/src/snapshot.hpp"
#include "vexa-model/src/point_value.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/screen_points.hpp"
#include "vexa-core/src/time_format.hpp"

// The built-in simulation: plausible values and short trends for the points
// of one screen, deterministic for a screen id and a sequence of calls (only
// the time labels come from the clock). The holder of a SimState runs one
// operation at a time on it; screens are independent.
namespace vexa::collect::sim {

using TrendSample = FrameTrendSample;

// The recent values of a point, oldest first, never more than kTrendLength.
using TrendRing = std::deque<TrendSample>;
inline constexpr std::size_t kTrendLength = 32;

// Appends `sample`, dropping the oldest first when the ring is full.
void push_trend(TrendRing& ring, TrendSample sample);

// The simulation state of one screen. Entries are keyed by point id and are
// never removed.
struct SimState {
  std::uint64_t tick = 0;  // step() calls so far
  std::uint64_t rng = 0;   // SplitMix64 state
  std::map<std::string, std::optional<model::PointValue>> last;
  std::map<std::string, TrendRing> trend;
};

// True for the device statuses but run (model::device_status_of: "stop",
// "STOP", "fault", ...); false for run and every text that is no device
// status, the electrical states "closed", "open" and "racked_out" included.
bool is_halted_status(std::string_view status);

// A new state for `screen`: the generator seeded from the screen id, every
// point's document value, and 16 trend samples 5 s apart ending at `now`
// for every point with a numeric value.
SimState trend_backfill(const model::Screen& screen, core::SystemTime now = std::chrono::system_clock::now());

// Gives the points the state does not know yet their document value and a
// trend of that one value.
void seed_new_points(SimState& state, const model::Screen& screen,
                     core::SystemTime now = std::chrono::system_clock::now());

// One tick: new values in `last`, one new trend sample per walking point.
void step(SimState& state, const model::Screen& screen, core::SystemTime now = std::chrono::system_clock::now());

// The same on the screen's flattened points (model::screen_points), for
// callers that flattened them already.
SimState trend_backfill(std::string_view screen_id, const std::vector<model::ScreenPoint>& points,
                        core::SystemTime now);
void seed_new_points(SimState& state, const std::vector<model::ScreenPoint>& points, core::SystemTime now);
void step(SimState& state, const std::vector<model::ScreenPoint>& points, core::SystemTime now);

}  // namespace vexa::collect::sim
