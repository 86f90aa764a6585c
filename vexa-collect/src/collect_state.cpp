/*
 * Keeps the latest samples, their sources and each screen's newest frame in plain maps, and merges
 * new results into them. Samples enter through the realtime functions; frames enter through the
 * put functions, which compare ticks handed out by next_screen_tick to tell a later build from a
 * repeat of the same one. Nothing here takes a lock, so the caller must hold the collect-state
 * lock around each call.
 */
#include "vexa-collect/src/collect_state.hpp"

#include <algorithm>
#include <iterator>

#include "vexa-core/src/time_format.hpp"

namespace vexa::collect {

// Frames, ticks and simulation state stay, so tick numbers go on rising and still compare
// correctly with the stored frames.
void CollectState::reset() {
  trends.clear();
  live.clear();
  sources.clear();
}

void CollectState::forget_tags(std::span<const std::string> names) {
  for (const std::string& name : names) {
    live.erase(name);
    sources.erase(name);
  }
}

// The tick counter and the stored frame must go together: the next tick is 1 again, and
// put_frame_if_newer would drop that frame if one with a higher tick were still stored.
void CollectState::forget_screen(std::string_view screen_id) {
  if (auto it = sims.find(screen_id); it != sims.end()) sims.erase(it);
  if (auto it = trends.find(screen_id); it != trends.end()) trends.erase(it);
  if (auto it = frames.find(screen_id); it != frames.end()) frames.erase(it);
  if (auto it = ticks.find(screen_id); it != ticks.end()) ticks.erase(it);
  if (auto it = built_over.find(screen_id); it != built_over.end()) built_over.erase(it);
}

// Strictly newer: with 7 recorded, generation 6 gives true and 7 gives false, so two builds over
// one snapshot do not shut each other out. An unknown screen gives false.
bool CollectState::built_over_newer(std::string_view screen_id, std::uint64_t generation) const {
  const auto it = built_over.find(screen_id);
  return it != built_over.end() && it->second > generation;
}

std::optional<ScreenSnapshot> CollectState::latest_frame(std::string_view screen_id) const {
  const auto it = frames.find(screen_id);
  if (it == frames.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> CollectState::latest_unit_status(std::string_view screen_id,
                                                            std::string_view unit_id) const {
  const auto frame = frames.find(screen_id);
  if (frame == frames.end()) return std::nullopt;
  const auto unit = frame->second.units.find(std::string(unit_id));
  if (unit == frame->second.units.end()) return std::nullopt;
  return unit->second.status;
}

namespace {

// Walks both maps in step and writes just the values that differ, so an unchanged set of keys
// needs no rebuilding. With keys a, b against a, c the walk stops at b and the whole map is
// copied, which also covers values already written.
template <typename Map>
void assign_entries(Map& to, const Map& from) {
  if (to.size() == from.size()) {
    auto a = to.begin();
    auto b = from.begin();
    for (; b != from.end() && a->first == b->first; ++a, ++b) {
      if (!(a->second == b->second)) a->second = b->second;
    }
    if (b == from.end()) return;
  }
  to = from;
}

// Leaves the trends alone; assign_frame adds them.
void assign_marks(ScreenSnapshot& to, const ScreenSnapshot& from) {
  to.timestamp = from.timestamp;
  to.tick = from.tick;
  to.comm = from.comm;
  assign_entries(to.points, from.points);
  assign_entries(to.units, from.units);
  if (to.alarms != from.alarms) to.alarms = from.alarms;
}

}  // namespace

void assign_frame(ScreenSnapshot& to, const ScreenSnapshot& from) {
  assign_marks(to, from);
  assign_entries(to.trends, from.trends);
}

// With tick 5 stored, a frame of tick 6 replaces everything, one of tick 5 updates all but the
// trends, and one of tick 4 is dropped.
void CollectState::put_frame_if_newer(const std::string& screen_id, const ScreenSnapshot& frame) {
  const auto it = frames.find(screen_id);
  if (it == frames.end()) {
    frames.emplace(screen_id, frame);
  } else if (it->second.tick == frame.tick) {
    assign_marks(it->second, frame);
  } else if (it->second.tick < frame.tick) {
    assign_frame(it->second, frame);
  }
}

namespace {

// Copies the alarm marks and the unit states (statuses) of `from` into `to`,
// a frame of the same build; false (nothing copied) when their points or
// units are not the same keys.
bool copy_alarm_marks(ScreenSnapshot& to, const ScreenSnapshot& from) {
  const auto same_keys = [](const auto& a, const auto& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) { return x.first == y.first; });
  };
  // Checked before the first write, so that a refusal leaves the target untouched and the loop
  // below can advance both iterators without an end test.
  if (!same_keys(to.points, from.points) || !same_keys(to.units, from.units)) return false;
  auto point = from.points.begin();
  for (auto& [id, stored] : to.points) {
    if (stored.alarm != point->second.alarm) stored.alarm = point->second.alarm;
    ++point;
  }
  assign_entries(to.units, from.units);
  if (to.alarms != from.alarms) to.alarms = from.alarms;
  return true;
}

}  // namespace

// On the same tick the stored point values stay and just the marks change; a different tick or
// different keys fall back to the tick rules.
void CollectState::put_alarm_marks(const std::string& screen_id, const ScreenSnapshot& frame) {
  const auto it = frames.find(screen_id);
  if (it != frames.end() && it->second.tick == frame.tick && copy_alarm_marks(it->second, frame)) return;
  put_frame_if_newer(screen_id, frame);
}

// Replaces whatever is stored without comparing ticks, so the order of calls decides which frame
// stays.
void CollectState::put_frame(const std::string& screen_id, const ScreenSnapshot& frame) {
  const auto [it, added] = frames.try_emplace(screen_id, frame);
  if (!added) assign_frame(it->second, frame);
}

namespace realtime {

// Every requested name gets a sample, so a failed read replaces the old value with an empty one.
// If A and B are requested and the read holds A alone, A keeps its own sample and B becomes
// kNotExist. Sources are not touched.
void store_gateway_result(CollectState& state, std::span<const std::string> requested, const GatewayRead& read,
                          core::SystemTime now) {
  if (requested.empty()) return;
  const std::string stamp = core::format_local(now, "%H:%M:%S");
  model::Quality failed = model::Quality::kDeviceDisconnect;
  if (!read && read.error().kind() == model::CollectErrorKind::kConfig) failed = model::Quality::kNotInited;
  for (const std::string& name : requested) {
    LiveSample sample{name, std::nullopt, failed, stamp, {}};
    if (read) {
      const auto it = read->find(name);
      if (it != read->end()) {
        sample = it->second;
      } else {
        sample.quality = model::Quality::kNotExist;
      }
    }
    state.live.insert_or_assign(name, std::move(sample));
  }
}

void store_sample(CollectState& state, const std::string& name, const LiveSample& sample, const std::string& source) {
  state.live.insert_or_assign(name, sample);
  state.sources.insert_or_assign(name, source);
}

void store_samples(CollectState& state, const LiveSampleMap& samples, const std::string& channel_id) {
  for (const auto& [name, sample] : samples) store_sample(state, name, sample, channel_id);
}

namespace {

// Sets `key` to `value`; `after` is the entry of the key stored before
// (keys come ascending), or end(). Gives the entry of `key`.
template <typename Map, typename V>
typename Map::iterator put_after(Map& map, typename Map::iterator after, const std::string& key, const V& value) {
  // Tries the entry right after the last one stored, which saves a lookup when the same keys
  // return each time; otherwise the ordinary insert finds the place.
  if (after != map.end()) {
    const auto next = std::next(after);
    if (next != map.end() && next->first == key) {
      next->second = value;
      return next;
    }
  }
  return map.insert_or_assign(key, value).first;
}

}  // namespace

void store_samples(CollectState& state, const LiveSampleMap& samples, const std::map<std::string, std::string>& sources,
                   const std::string& fallback) {
  auto live_at = state.live.end();
  auto source_at = state.sources.end();
  // Merges two ascending sequences: for samples a, c and sources b, c, a gets the fallback, b is
  // skipped and c gets its own source.
  auto given = sources.begin();
  for (const auto& [name, sample] : samples) {
    while (given != sources.end() && given->first < name) ++given;
    const std::string& source = given != sources.end() && given->first == name ? given->second : fallback;
    live_at = put_after(state.live, live_at, name, sample);
    source_at = put_after(state.sources, source_at, name, source);
  }
}

// A screen without a counter starts from zero, so its first tick is 1.
std::uint64_t next_screen_tick(CollectState& state, const std::string& screen_id) { return ++state.ticks[screen_id]; }

}  // namespace realtime
}  // namespace vexa::collect
