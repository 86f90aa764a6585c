#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-collect/src/collect_state.hpp"
#include "vexa-collect/src/live_sample.hpp"
#include "vexa-collect/src/snapshot.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/screen_points.hpp"

// The steps that the three frame builders share, in build order.
namespace vexa::collect::realtime::frame {

// What a builder found for one point.
struct Reading {
  std::optional<model::PointValue> value;
  std::string source;
  model::Quality quality = model::Quality::kNotInited;
  std::string updated_at;
};

// A frame being built: its local stamp and clock, number and flattened points.
struct Build {
  ScreenSnapshot frame;
  std::string clock;
  std::vector<model::ScreenPoint> points;
  std::uint64_t bound = 0;  // bound points entered, duplicates counted
  std::uint64_t bad = 0;    // those without a good value
};

// Reads the time, numbers the frame and flattens the screen's points.
Build start(CollectState& state, const model::Screen& screen, core::SystemTime now);

// The point's tag trimmed; empty when it has none.
std::string_view bound_tag(const model::ScreenPoint& point);

// A reading taken over from a sample: its value only when it is good.
Reading from_sample(std::string source, const LiveSample& sample);

// Enters the point: its definition fields, `tag`, the reading, the limit
// warning of a good value (the level on the point, the warning in `alarms`)
// and the deviation from the set point. A point with a bound tag counts
// towards `bound` and, without a good value, `bad`. Returns the entry, valid
// until the next point is entered.
const FramePoint& add_point(Build& build, const model::ScreenPoint& point, std::string tag, Reading reading);

// How the builder words a unit's status.
enum class UnitRule {
  kDocument,     // the document's status
  kOfflineRule,  // "offline" when its bound points have entries and none is good
  kAllOffline,   // "offline" for every unit
};
void add_units(ScreenSnapshot& frame, const model::Screen& screen, UnitRule rule);

// The good finite value of a point entered into the frame, or none.
std::optional<double> trend_value(const FramePoint& point);

// Appends (clock, value) to the point's ring when the entered point has a
// good finite value.
void append_trend(TrendRings& rings, const Build& build, const FramePoint& point);

// Every ring as a list, oldest first.
void copy_trends(ScreenSnapshot& frame, const TrendRings& rings);

// Stores a copy as the screen's latest frame and returns the frame.
ScreenSnapshot finish(CollectState& state, const model::Screen& screen, Build&& build);

}  // namespace vexa::collect::realtime::frame
