/*
 * Builds a screen's frame step by step in a Build that the caller passes along. start() stamps and
 * numbers it, and add_point() enters each reading with its limit warning and deviation.
 * add_units() and append_trend() work from entered points, so they come after add_point(), and
 * add_units() needs all points and alarms in place. finish() stores the result in the collect
 * state and hands it back.
 */
#include "vexa-collect/src/frame_parts.hpp"

#include <cmath>
#include <set>
#include <variant>

#include "vexa-collect/src/screen_status.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-model/src/device_status.hpp"

namespace vexa::collect::realtime::frame {
namespace {

std::optional<double> number_of(const std::optional<model::PointValue>& v) {
  if (!v) return std::nullopt;
  const double* d = std::get_if<double>(&v->v);
  // Values of another type, NaN and infinities count as no number, which keeps them out of
  // deviations and trends.
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return *d;
}

// With two bound points entered, both bad, the unit is offline; one good point makes it not
// offline. A unit whose bound points have no entries is not offline either, as nothing was
// collected for it.
bool unit_is_offline(const ScreenSnapshot& frame, const model::Unit& unit) {
  bool collected = false;
  for (const model::PointDef& p : unit.points) {
    if (!p.tag || core::trim_unicode(*p.tag).empty()) continue;
    const auto it = frame.points.find(p.id);
    if (it == frame.points.end()) continue;
    if (it->second.quality == model::Quality::kGood) return false;
    collected = true;
  }
  return collected;
}

}  // namespace

Build start(CollectState& state, const model::Screen& screen, core::SystemTime now) {
  Build b;
  b.frame.timestamp = core::format_local(now, "%Y-%m-%d %H:%M:%S");
  b.clock = core::format_local(now, "%H:%M:%S");
  b.frame.tick = next_screen_tick(state, screen.id);
  b.points = model::screen_points(screen);
  return b;
}

std::string_view bound_tag(const model::ScreenPoint& point) {
  // A tag of blanks only counts as no tag.
  return point.point.tag ? core::trim_unicode(*point.point.tag) : std::string_view{};
}

Reading from_sample(std::string source, const LiveSample& sample) {
  Reading r{std::nullopt, std::move(source), sample.quality, sample.updated_at};
  if (sample.quality == model::Quality::kGood) r.value = sample.value;
  return r;
}

const FramePoint& add_point(Build& build, const model::ScreenPoint& point, std::string tag, Reading reading) {
  ScreenSnapshot& frame = build.frame;
  const model::PointDef& p = point.point;
  if (!bound_tag(point).empty()) {
    ++build.bound;
    // Counted per call, before the entry is stored: a point id entered twice adds two here but
    // leaves one entry in the frame.
    if (reading.quality != model::Quality::kGood) ++build.bad;
  }
  FramePoint fp{p.id,
                p.label,
                std::move(reading.value),
                p.unit,
                p.sp,
                p.lo,
                p.hi,
                std::nullopt,
                std::move(tag),
                std::move(reading.source),
                reading.quality,
                p.access,
                std::move(reading.updated_at),
                std::nullopt};
  if (fp.quality == model::Quality::kGood) {
    // Limits and deviation are worked out for good values only; otherwise `alarm` and `delta` stay
    // empty. The level is copied before the warning is moved into the list.
    if (auto warning = limit_alarm(point, fp.value)) {
      fp.alarm = warning->level;
      frame.alarms.push_back(std::move(*warning));
    }
    const auto v = number_of(fp.value);
    // Rounded to three decimals: 21.23456 against a set point of 20 gives 1.23456, then 1235 /
    // 1000 = 1.235.
    if (v && p.sp) fp.delta = std::round((*v - *p.sp) * 1000) / 1000;
  }
  return frame.points.insert_or_assign(p.id, std::move(fp)).first->second;
}

void add_units(ScreenSnapshot& frame, const model::Screen& screen, UnitRule rule) {
  std::set<std::string_view> alarmed;
  // The views point into the frame's alarm list, which must not change while this set is in use.
  for (const FrameAlarm& a : frame.alarms) alarmed.insert(a.owner_id);
  for (const model::Unit& u : screen.units) {
    std::string status = u.status;
    if (rule == UnitRule::kAllOffline || (rule == UnitRule::kOfflineRule && unit_is_offline(frame, u))) {
      status = std::string(model::word(model::DeviceStatus::kOffline));
    }
    frame.units.insert_or_assign(
        u.id, FrameUnit{u.id, std::move(status), alarmed.contains(u.id), u.phase.value_or(""), u.verdict.value_or("")});
  }
}

std::optional<double> trend_value(const FramePoint& point) {
  if (point.quality != model::Quality::kGood) return std::nullopt;
  return number_of(point.value);
}

void append_trend(TrendRings& rings, const Build& build, const FramePoint& point) {
  // A point without a good finite value adds no sample, so its ring keeps the older ones and shows
  // a gap in time.
  if (auto v = trend_value(point)) sim::push_trend(rings[point.id], sim::TrendSample{build.clock, *v});
}

void copy_trends(ScreenSnapshot& frame, const TrendRings& rings) {
  for (const auto& [id, ring] : rings) {
    frame.trends.insert_or_assign(id, std::vector<FrameTrendSample>(ring.begin(), ring.end()));
  }
}

ScreenSnapshot finish(CollectState& state, const model::Screen& screen, Build&& build) {
  // The state is given the frame before it is moved out; the other order would store an emptied
  // one.
  state.put_frame(screen.id, build.frame);
  return std::move(build.frame);
}

}  // namespace vexa::collect::realtime::frame
