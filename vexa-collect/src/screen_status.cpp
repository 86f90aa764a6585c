/*
 * Turns one collection cycle's readings into a finished screen frame. Each builder starts a Build,
 * steps the simulation where its mode needs one, resolves one Reading per point and then fills in
 * units, trends and the comm block. The order in which sources are tried decides which one wins:
 * derived samples come before the gateway read, the simulation and the live cache. Trend history
 * outlives a frame in `state`, either in the screen's rings or, in simulation mode, inside the
 * simulation itself.
 */
#include "vexa-collect/src/screen_status.hpp"

#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "vexa-collect/src/frame_parts.hpp"
#include "vexa-collect/src/sim.hpp"
#include "vexa-core/src/number_format.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/url.hpp"
#include "vexa-model/src/enum_words.hpp"
#include "vexa-model/src/tag_def.hpp"

namespace vexa::collect::realtime {

using model::source_text;
using VS = model::ValueSource;
namespace {

using frame::Build;
using frame::Reading;
using model::Quality;

std::string plain(double v) { return core::format_number(v, core::NumberForm::kPlain); }

FrameAlarm warning(const model::ScreenPoint& point, double value, double limit, const char* level, std::string text) {
  const model::PointDef& p = point.point;
  return FrameAlarm{p.id, point.owner_id, point.owner_name, p.label, value, p.unit, limit, level, std::move(text)};
}

// The result points into `samples`, so it must not be used after the map is gone or the entry
// erased. Null means that the tag has no sample.
const LiveSample* find_sample(const LiveSampleMap& samples, std::string_view tag) {
  if (samples.empty()) return nullptr;
  const auto it = samples.find(tag);
  return it == samples.end() ? nullptr : &it->second;
}

// The screen's simulation, created on first use and advanced by one step.
sim::SimState& stepped_sim(CollectState& state, const model::Screen& screen, const Build& b, core::SystemTime now) {
  auto it = state.sims.find(screen.id);
  if (it == state.sims.end()) {
    // A new simulation is backfilled and then stepped in the same call, so its walking points
    // already have a sample stamped `now` behind the past ones.
    it = state.sims.emplace(screen.id, sim::trend_backfill(screen.id, b.points, now)).first;
  }
  sim::step(it->second, b.points, now);
  return it->second;
}

// Derived samples are looked up before the read is tested, so a calculated tag keeps showing its
// value while the gateway is offline.
Reading zentra_reading(std::string_view tag, std::string_view gateway_url, const GatewayRead& read,
                       const LiveSampleMap& derived, const std::string& clock) {
  if (tag.empty()) return Reading{std::nullopt, source_text(VS::kUnbound), Quality::kNotInited, ""};
  if (const LiveSample* s = find_sample(derived, tag)) return frame::from_sample(source_text(VS::kCalc), *s);
  if (!read) {
    // The same failed read means two things: with a blank address, spaces included, the point was
    // never set up; with an address the device is disconnected.
    const Quality q = core::trim_unicode(gateway_url).empty() ? Quality::kNotInited : Quality::kDeviceDisconnect;
    return Reading{std::nullopt, source_text(VS::kZentra), q, clock};
  }
  if (const LiveSample* s = find_sample(*read, tag)) return frame::from_sample(source_text(VS::kZentra), *s);
  // The read succeeded but did not return this tag, so the point is marked kNotExist rather than
  // disconnected.
  return Reading{std::nullopt, source_text(VS::kZentra), Quality::kNotExist, clock};
}

// Label and detail start empty and are filled by the branch that applies. With 12 bound points of
// which 3 are bad, the label counts the 3 and the detail quotes both numbers.
FrameComm zentra_comm(std::string_view gateway_url, const GatewayRead& read, const Build& b) {
  FrameComm c{"zentra", "", read.has_value(), "", b.bound, b.bad};
  if (!read) {
    c.label = core::trim_unicode(gateway_url).empty() ? "ZENTRA 未配置" : "ZENTRA 离线";
    c.detail = core::redact_url_credentials(read.error().fmt());
    return c;
  }
  const std::string p = "只读连接 " + core::redact_url_credentials(gateway_url);
  // Tested before the bad count, because a screen with nothing bound and nothing bad would
  // otherwise report all of its points as normal.
  if (b.bound == 0) {
    c.label = "ZENTRA 已连（未绑点）";
    c.detail = fmt::format("{}（当前画面未绑定 ZENTRA 点位）", p);
  } else if (b.bad == 0) {
    c.label = "ZENTRA 实时";
    c.detail = fmt::format("{}（已绑 {} 点，全部正常）", p, b.bound);
  } else {
    c.label = fmt::format("ZENTRA 实时（{} 点坏质量）", b.bad);
    c.detail = fmt::format("{}（已绑 {} 点，{} 点无有效数据）", p, b.bound, b.bad);
  }
  return c;
}

// The simulated value of a point: the simulation's when it has one, else the
// document's. A present value, null included, is good.
Reading simulated_reading(const sim::SimState* sim, const model::ScreenPoint& sp, const std::string& clock) {
  std::optional<model::PointValue> value = sp.point.value;
  if (sim) {
    const auto it = sim->last.find(sp.point.id);
    // An entry that holds no value does not override: the document's value, set above, then stays.
    if (it != sim->last.end() && it->second) value = it->second;
  }
  const Quality q = value ? Quality::kGood : Quality::kNotInited;
  return Reading{std::move(value), source_text(VS::kSim), q, clock};
}

// The tag's source is picked in the order derived, simulated, live. A simulated tag returns before
// the live cache is looked at, so a cached sample under the same name is ignored. `sim` may be
// null; the document's value is then used.
Reading channel_reading(const CollectState& state, const model::ScreenPoint& sp, std::string_view tag,
                        const LiveSampleMap& live, const LiveSampleMap& derived, const TagSet& simulated,
                        const sim::SimState* sim, const std::string& clock) {
  if (tag.empty()) return Reading{std::nullopt, source_text(VS::kUnbound), Quality::kNotInited, ""};
  if (const LiveSample* s = find_sample(derived, tag)) {
    // System tags arrive in the same derived map as calculated ones; the name's prefix alone
    // decides which source text is shown.
    return frame::from_sample(
        tag.starts_with(model::kSystemTagPrefix) ? source_text(VS::kSystem) : source_text(VS::kCalc), *s);
  }
  if (simulated.contains(tag)) return simulated_reading(sim, sp, clock);
  if (const LiveSample* s = find_sample(live, tag)) {
    // Only the source text depends on this lookup: a live sample whose tag has no recorded source
    // is still used and shown as external.
    const auto src = state.sources.find(std::string(tag));
    return frame::from_sample(src == state.sources.end() ? source_text(VS::kExternal) : src->second, *s);
  }
  // Bound, but no source has a sample yet, so the point has neither a value nor a time text.
  return Reading{std::nullopt, source_text(VS::kUnpolled), Quality::kNotInited, ""};
}

}  // namespace

std::optional<FrameAlarm> limit_alarm(const model::ScreenPoint& point, const std::optional<model::PointValue>& value) {
  if (sim::is_halted_status(point.owner_status) || !value) return std::nullopt;
  const double* d = std::get_if<double>(&value->v);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  const model::PointDef& p = point.point;
  const double v = *d;
  // With a `hi` of 80, a value of 80 raises nothing and 80.5 raises "high". This branch returns
  // first, so a point yields at most one alarm even if its limits overlap: `hi` 10 and `lo` 20
  // give "high" for 15.
  if (p.hi && v > *p.hi) {
    return warning(
        point, v, *p.hi, "high",
        fmt::format("{}{}偏高（当前 {}{}，上限 {}）", point.owner_name, p.label, plain(v), p.unit, plain(*p.hi)));
  }
  if (p.lo && v < *p.lo) {
    return warning(
        point, v, *p.lo, "low",
        fmt::format("{}{}偏低（当前 {}{}，下限 {}）", point.owner_name, p.label, plain(v), p.unit, plain(*p.lo)));
  }
  return std::nullopt;
}

TagSet screen_bound_tags(const model::Screen& screen, const TagSet& excluded) {
  TagSet out;
  for (const model::ScreenPoint& sp : model::screen_points(screen)) {
    const std::string_view tag = frame::bound_tag(sp);
    // Points that share a tag yield one entry. The view is copied into an owned string, so the set
    // does not depend on the points it was built from.
    if (!tag.empty() && !excluded.contains(tag)) out.emplace(tag);
  }
  return out;
}

ScreenSnapshot zentra_screen_status(CollectState& state, const model::Screen& screen, std::string_view gateway_url,
                                    const GatewayRead& read, const LiveSampleMap& derived, core::SystemTime now) {
  Build b = frame::start(state, screen, now);
  TrendRings& rings = state.trends[screen.id];
  for (const model::ScreenPoint& sp : b.points) {
    const std::string_view tag = frame::bound_tag(sp);
    // `entered` is used up within the iteration, so nothing here relies on the reference surviving
    // the next add_point.
    const FramePoint& entered =
        frame::add_point(b, sp, std::string(tag), zentra_reading(tag, gateway_url, read, derived, b.clock));
    frame::append_trend(rings, b, entered);
  }
  // The unit rule follows the success of the read alone; calculated points that still have good
  // values do not change it.
  frame::add_units(b.frame, screen, read ? frame::UnitRule::kOfflineRule : frame::UnitRule::kAllOffline);
  // Copied after the loop, so that the frame's trends include what this cycle appended.
  frame::copy_trends(b.frame, rings);
  b.frame.comm = zentra_comm(gateway_url, read, b);
  return frame::finish(state, screen, std::move(b));
}

ScreenSnapshot channel_screen_status(CollectState& state, const model::Screen& screen, const LiveSampleMap& live,
                                     const LiveSampleMap& derived, const TagSet& simulated, const FrameComm& summary,
                                     core::SystemTime now) {
  Build b = frame::start(state, screen, now);
  const sim::SimState* sim = nullptr;
  // Without simulated tags no simulation is created, and an existing one stands still. Otherwise
  // one step advances all points of the screen, even those whose readings then come from another
  // source.
  if (!simulated.empty()) sim = &stepped_sim(state, screen, b, now);
  // Simulated and live points share these rings in this mode; the simulation's own trend is not
  // copied into the frame.
  TrendRings& rings = state.trends[screen.id];
  for (const model::ScreenPoint& sp : b.points) {
    const std::string_view tag = frame::bound_tag(sp);
    const FramePoint& entered = frame::add_point(
        b, sp, std::string(tag), channel_reading(state, sp, tag, live, derived, simulated, sim, b.clock));
    frame::append_trend(rings, b, entered);
  }
  frame::add_units(b.frame, screen, frame::UnitRule::kOfflineRule);
  frame::copy_trends(b.frame, rings);
  // The mode and texts describe the whole cycle, while the two counts are this screen's own and
  // replace those in `summary`.
  b.frame.comm = FrameComm{summary.mode, summary.label, summary.online, summary.detail, b.bound, b.bad};
  return frame::finish(state, screen, std::move(b));
}

ScreenSnapshot sim_screen_status(CollectState& state, const model::Screen& screen, const LiveSampleMap& derived,
                                 core::SystemTime now) {
  Build b = frame::start(state, screen, now);
  const sim::SimState& sim = stepped_sim(state, screen, b, now);
  for (const model::ScreenPoint& sp : b.points) {
    const std::string_view tag = frame::bound_tag(sp);
    const LiveSample* calc = tag.empty() ? nullptr : find_sample(derived, tag);
    Reading r = calc ? frame::from_sample(source_text(VS::kCalc), *calc) : Reading{};
    if (!calc) {
      const auto it = sim.last.find(sp.point.id);
      // An entry in `last` is taken as it stands, even when it holds no value; such a point ends
      // up as kNotInited.
      r.value = it != sim.last.end() ? it->second : sp.point.value;
      r.source = source_text(VS::kSim);
      r.quality = r.value ? Quality::kGood : Quality::kNotInited;
      r.updated_at = b.clock;
    }
    // The frame gets the tag as the document writes it; the result of bound_tag serves only the
    // lookup above.
    frame::add_point(b, sp, sp.point.tag.value_or(""), std::move(r));
  }
  frame::add_units(b.frame, screen, frame::UnitRule::kDocument);
  // The trends come straight from the simulation's rings, so this mode neither reads nor extends
  // `state.trends`.
  for (const auto& [id, ring] : sim.trend) {
    b.frame.trends.insert_or_assign(id, std::vector<FrameTrendSample>(ring.begin(), ring.end()));
  }
  // Both counts are fixed at 0, whatever the Build has counted, as this mode reads no device.
  b.frame.comm = FrameComm{"sim", "内置仿真", true, "内置工业仿真运行中（只读，未连接现场设备）", 0, 0};
  return frame::finish(state, screen, std::move(b));
}

}  // namespace vexa::collect::realtime
