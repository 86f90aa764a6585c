/*
 * Generates moving values for a screen's points without a device. trend_backfill creates the state
 * with a short invented past; each step then seeds points new to the document, advances the tick
 * and rewrites the points' entries in `last`. Counters go up by ones, other finite numbers wander
 * around a target, and anything else repeats the document. All noise comes from one generator kept
 * in the state and seeded from the screen id, so the same sequence of calls gives the same values.
 */
#include "vexa-collect/src/sim.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <variant>

#include "vexa-model/src/device_status.hpp"
#include "vexa-model/src/screen_points.hpp"

namespace vexa::collect::sim {
namespace {

using model::PointValue;
using model::ScreenPoint;

// Share of the remaining distance covered per step: from 40 with a target of 60, a step leads to
// 45 before noise.
constexpr double kApproach = 0.25;
constexpr double kBackfillSamples = 16;
constexpr int kBackfillSpacingS = 5;

// The result depends on the bytes alone, unlike std::hash, which may differ between library
// implementations, so a screen id gives the same seed everywhere.
std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const unsigned char b : s) {
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::uint32_t string_hash(std::string_view s) {
  std::uint32_t h = 0;
  for (const unsigned char b : s) h = h * 31 + b;
  return h;
}

// A uniform number in [-1, 1) from the SplitMix64 generator.
double noise(std::uint64_t& state) {
  state += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  // The top 53 bits fit a double exactly, which keeps `u` below 1.
  const double u = static_cast<double>(z >> 11) * 0x1.0p-53;
  return 2 * u - 1;
}

std::optional<double> finite_number(const std::optional<PointValue>& v) {
  if (!v) return std::nullopt;
  const double* d = std::get_if<double>(&v->v);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return *d;
}

// Scales the noise to the point: limits 0 and 100 give 2.5; without usable limits a set point of
// 60 gives 0.9. Counters get 0, so their backfilled trend is flat.
double amplitude(const model::PointDef& p, double v) {
  if (p.kind == "count") return 0;
  if (p.lo && p.hi && *p.hi > *p.lo) return std::max(0.025 * (*p.hi - *p.lo), 0.01);
  if (p.sp && *p.sp != 0) return 0.015 * std::abs(*p.sp);
  if (v != 0) return 0.015 * std::abs(v);
  return 0.05;
}

// Rounds `x` to the precision that the document value `v` suggests.
double round_like(double x, double v) {
  // A document value of 50 gives whole numbers, 50.5 or 7.3 one decimal and 1.25 two. A whole 5
  // also gets one decimal, being below 10.
  if (std::abs(v) >= 10 && std::abs(v - std::trunc(v)) < 1e-9) return std::round(x);
  if (std::abs(v) < 2) return std::round(x * 100) / 100;
  return std::round(x * 10) / 10;
}

// Keeps a halted device's zero from jittering; a halted owner's non-zero value still moves.
bool rests_at_zero(const ScreenPoint& sp, double v) { return std::abs(v) < 1e-9 && is_halted_status(sp.owner_status); }

std::string clock_text(core::SystemTime t) { return core::format_local(t, "%H:%M:%S"); }

TrendRing backfill_ring(const ScreenPoint& sp, double v, core::SystemTime now, std::uint64_t& rng) {
  TrendRing ring;
  const double m = amplitude(sp.point, v);
  // Shifts the wave per point so that curves do not all run in step: the id "ab" hashes to 3105,
  // which gives phase 4.
  const double phase = static_cast<double>(string_hash(sp.point.id) % 7);
  // Runs from the oldest sample, 80 seconds back, to the newest, 5 seconds back, so the ring is in
  // time order.
  for (int k = static_cast<int>(kBackfillSamples); k >= 1; --k) {
    const std::string label = clock_text(now - std::chrono::seconds(kBackfillSpacingS * k));
    double x = 0;
    if (!rests_at_zero(sp, v)) {
      x = v + m * 0.55 * std::sin(0.55 * k + phase) + noise(rng) * m * 0.35;
      x = round_like(x, v);
    }
    push_trend(ring, TrendSample{label, x});
  }
  return ring;
}

// `current` is the point's entry in `last`.
double next_count(const SimState& state, const ScreenPoint& sp, const std::optional<PointValue>& current, double v) {
  const double r = std::round(finite_number(current).value_or(v));
  // A running owner's count grows on every fourth tick: 12 becomes 13 at tick 8 and stays there
  // through tick 11.
  return model::device_status_of(sp.owner_status) == model::DeviceStatus::kRun && state.tick % 4 == 0 ? r + 1 : r;
}

double next_walk(std::uint64_t& rng, const ScreenPoint& sp, const std::optional<PointValue>& current, double v) {
  const model::PointDef& p = sp.point;
  if (rests_at_zero(sp, v)) return 0;
  const double previous = finite_number(current).value_or(v);
  const double target = p.sp.value_or(v);
  const double m = amplitude(p, v);
  double x = previous + kApproach * (target - previous) + noise(rng) * m;
  // The walk is clamped only if the document's own value respects the limits; a value placed
  // beyond one is left there. With limits 0 and 100, the range before rounding is 0.5 to 99.5.
  const bool within = !(p.lo && v < *p.lo) && !(p.hi && v > *p.hi);
  if (within) {
    if (p.lo) x = std::max(x, *p.lo + 0.2 * m);
    if (p.hi) x = std::min(x, *p.hi - 0.2 * m);
  }
  // A value that starts at zero or above does not dip below zero, unless its lower limit is
  // negative.
  if (v >= 0 && (!p.lo || *p.lo >= 0)) x = std::max(x, 0.0);
  return round_like(x, v);
}

}  // namespace

void push_trend(TrendRing& ring, TrendSample sample) {
  while (ring.size() >= kTrendLength) ring.pop_front();
  ring.push_back(std::move(sample));
}

// A status text that cannot be read counts as not halted.
bool is_halted_status(std::string_view status) {
  const std::optional<model::DeviceStatus> read = model::device_status_of(status);
  return read && model::is_halted(*read);
}

SimState trend_backfill(const model::Screen& screen, core::SystemTime now) {
  return trend_backfill(screen.id, model::screen_points(screen), now);
}

void seed_new_points(SimState& state, const model::Screen& screen, core::SystemTime now) {
  seed_new_points(state, model::screen_points(screen), now);
}

void step(SimState& state, const model::Screen& screen, core::SystemTime now) {
  step(state, model::screen_points(screen), now);
}

SimState trend_backfill(std::string_view screen_id, const std::vector<ScreenPoint>& points, core::SystemTime now) {
  SimState state;
  state.rng = fnv1a(screen_id) | 1;
  for (const ScreenPoint& sp : points) {
    // Recorded even when the value is missing or not a number; the point's ring then stays empty.
    state.last.insert_or_assign(sp.point.id, sp.point.value);
    TrendRing ring;
    if (const auto v = finite_number(sp.point.value)) ring = backfill_ring(sp, *v, now, state.rng);
    state.trend.insert_or_assign(sp.point.id, std::move(ring));
  }
  return state;
}

void seed_new_points(SimState& state, const std::vector<ScreenPoint>& points, core::SystemTime now) {
  std::string label;
  for (const ScreenPoint& sp : points) {
    // A known point is skipped, so its simulated value and trend are not reset by the document.
    if (!state.last.try_emplace(sp.point.id, sp.point.value).second) continue;
    if (label.empty()) label = clock_text(now);
    TrendRing ring;
    if (const auto v = finite_number(sp.point.value)) push_trend(ring, TrendSample{label, *v});
    state.trend.insert_or_assign(sp.point.id, std::move(ring));
  }
}

void step(SimState& state, const std::vector<ScreenPoint>& points, core::SystemTime now) {
  // A walking point seeded here is also stepped below, so it starts with two samples under the
  // same label.
  seed_new_points(state, points, now);
  state.tick += 1;
  const std::string label = clock_text(now);
  for (const ScreenPoint& sp : points) {
    // Every point has its entry now; one lookup serves the read and the write.
    std::optional<PointValue>& current = state.last.find(sp.point.id)->second;
    const auto v = finite_number(sp.point.value);
    if (!v) {
      current = sp.point.value;
    } else if (sp.point.kind == "count") {
      // Counters get no trend sample here; their ring keeps what backfill or seeding put there.
      current = PointValue(next_count(state, sp, current, *v));
    } else {
      const double x = next_walk(state.rng, sp, current, *v);
      current = PointValue(x);
      push_trend(state.trend[sp.point.id], TrendSample{label, x});
    }
  }
}

}  // namespace vexa::collect::sim
