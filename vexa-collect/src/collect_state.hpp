#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "vexa-collect/src/live_sample.hpp"
#include "vexa-collect/src/sim.hpp"
#include "vexa-collect/src/snapshot.hpp"
#include "vexa-model/src/collect_error.hpp"
#include "vexa-model/src/tag_value.hpp"

// The runtime's collect state: the live cache of tag values with the channel
// that delivered each, and per screen the simulation state, trend rings,
// latest frame and frame number. The runtime holds the one instance behind
// one mutex and calls everything here with it held; nothing here locks,
// waits or does I/O, and nothing fails.
namespace vexa::collect {

// The trend rings of one screen in gateway and channel mode, by point id.
using TrendRings = std::map<std::string, sim::TrendRing>;

// The outcome of one gateway read: the answer by tag name, or its error.
using GatewayRead = std::expected<LiveSampleMap, model::CollectError>;

struct CollectState {
  // Per screen id.
  std::unordered_map<std::string, sim::SimState, model::TextHash, std::equal_to<>> sims;
  std::unordered_map<std::string, TrendRings, model::TextHash, std::equal_to<>> trends;
  std::unordered_map<std::string, ScreenSnapshot, model::TextHash, std::equal_to<>> frames;
  std::unordered_map<std::string, std::uint64_t, model::TextHash, std::equal_to<>> ticks;
  // The generation of the project snapshot that the cycle which built the
  // latest frame ran over.
  std::unordered_map<std::string, std::uint64_t, model::TextHash, std::equal_to<>> built_over;
  // Per tag name.
  LiveSampleMap live;
  std::map<std::string, std::string> sources;  // id of the channel whose samples last set the tag

  // Empties trends, live and sources; simulations, frames and frame numbers stay.
  void reset();
  // Removes the names from live and sources; absent names are ignored.
  void forget_tags(std::span<const std::string> names);
  // Removes everything of the screen; its next frame is number 1 again.
  void forget_screen(std::string_view screen_id);
  // True when the screen's latest frame was built over a project snapshot
  // newer than `generation`.
  bool built_over_newer(std::string_view screen_id, std::uint64_t generation) const;
  // A copy of the screen's latest frame.
  std::optional<ScreenSnapshot> latest_frame(std::string_view screen_id) const;
  // The status word of one unit in the screen's latest frame, without
  // copying the frame; none without a frame or a state for the unit.
  std::optional<std::string> latest_unit_status(std::string_view screen_id, std::string_view unit_id) const;
  // Stores a copy of `frame` unless the stored one has a greater tick (a
  // frame built meanwhile is never overwritten by an older copy). The copy is
  // assigned over the stored frame (assign_frame). A frame of the stored
  // one's tick is that build again with other statuses or alarm marks: its
  // trends, which only the build writes, are not copied again.
  void put_frame_if_newer(const std::string& screen_id, const ScreenSnapshot& frame);
  // Stores a copy of `frame` as the screen's latest frame, whatever its tick.
  void put_frame(const std::string& screen_id, const ScreenSnapshot& frame);
  // As put_frame_if_newer, for a frame that differs from the stored build of
  // its tick in its alarm marks and unit states at most (point alarm levels,
  // alarm entries, the units): only those are copied then.
  void put_alarm_marks(const std::string& screen_id, const ScreenSnapshot& frame);
};

// Makes `to` equal to `from`. Entries of the same keys are assigned one by
// one, and only where they differ, so that the maps' nodes and the texts'
// room are kept: storing a frame over the screen's previous one (same
// points, new values) or over its own earlier copy allocates next to nothing.
void assign_frame(ScreenSnapshot& to, const ScreenSnapshot& from);

namespace realtime {

// Writes one sample per requested name: the answer's sample, `not_exist`
// for a name the answer lacks, and after a failed read no value with
// `not_inited` (configuration error) or `device_disconnect` (any other).
// Stamped samples carry the local "%H:%M:%S" of `now`. Sources are untouched.
void store_gateway_result(CollectState& state, std::span<const std::string> requested, const GatewayRead& read,
                          core::SystemTime now = std::chrono::system_clock::now());

// Copies `sample` into live under `name` and records `source` as its source.
void store_sample(CollectState& state, const std::string& name, const LiveSample& sample, const std::string& source);

// Copies every sample into live and records `channel_id` as its source.
void store_samples(CollectState& state, const LiveSampleMap& samples, const std::string& channel_id);

// Copies every sample into live and records its source: its entry in
// `sources`, else `fallback`. One walk over both tables: a run of names that
// live already holds side by side is stored without a search each.
void store_samples(CollectState& state, const LiveSampleMap& samples, const std::map<std::string, std::string>& sources,
                   const std::string& fallback);

// The next frame number of the screen (the first is 1), shared by all builders.
std::uint64_t next_screen_tick(CollectState& state, const std::string& screen_id);

}  // namespace realtime
}  // namespace vexa::collect
