#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-collect/src/channel_stats.hpp"
#include "vexa-collect/src/collect_state.hpp"
#include "vexa-collect/src/lock_order.hpp"
#include "vexa-collect/src/snapshot.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-model/src/channel.hpp"
#include "vexa-model/src/history_group.hpp"
#include "vexa-model/src/oee_config.hpp"
#include "vexa-model/src/screen_points.hpp"
#include "vexa-model/src/tag_value.hpp"

namespace vexa::project {
struct ProjectSnapshot;
}  // namespace vexa::project

// The parts the runtime is made of. Each holds its state behind one lock of
// its own rank (lock_order.hpp) and hands it out only as copies or inside
// update()/read(), which hold the lock for one synchronous call. No part
// holds its lock across a suspension point or while calling another part;
// where an operation needs two parts, runtime.cpp takes them in rank order.
// Every part is thread-safe.
namespace vexa::collect {

// Receives the frames published for one screen. send() must not block.
class FrameSender {
 public:
  virtual ~FrameSender() = default;
  virtual void send(ScreenSnapshot frame) = 0;
  // Sends a copy of `frame`; a sender that has no one to hand it to skips
  // the copy.
  virtual void send_copy(const ScreenSnapshot& frame) { send(frame); }
  // The screen is gone: every receiver of this sender ends. Called once,
  // after the sender left the runtime's table.
  virtual void close() {}
};

// The collect configuration in force, behind a read-write lock.
class ConfigInForce {
 public:
  explicit ConfigInForce(model::CollectConfig initial) : config_(std::move(initial)) {}

  model::CollectConfig get() const {
    return config_.read([](const model::CollectConfig& c) { return c; });
  }
  // fn(const CollectConfig&) under the read lock; its result.
  template <typename F>
  decltype(auto) read(F&& fn) const {
    return config_.read(std::forward<F>(fn));
  }
  void set(model::CollectConfig config) {
    config_.update([&](model::CollectConfig& c) { c = std::move(config); });
  }
  // fn(CollectConfig&) under the write lock (tests and benchmarks that put
  // a configuration in force without saving it).
  template <typename F>
  decltype(auto) update(F&& fn) {
    return config_.update(std::forward<F>(fn));
  }

 private:
  core::Guarded<model::CollectConfig, LockRank::kConfig, std::shared_mutex> config_;
};

// The run statistics of every channel a cycle or read has met, by id.
class ChannelStatsTable {
 public:
  // fn(ChannelRunStatsMap&) under the lock; its result.
  template <typename F>
  decltype(auto) update(F&& fn) {
    return stats_.update(std::forward<F>(fn));
  }
  template <typename F>
  decltype(auto) read(F&& fn) const {
    return stats_.read(std::forward<F>(fn));
  }
  // A copy of the channel's record, none when it has none.
  std::optional<ChannelRunStats> find(std::string_view channel_id) const;

 private:
  core::Guarded<ChannelRunStatsMap, LockRank::kChannelStats> stats_;
};

// The live cache: the collect state (live values, their sources, frames,
// simulations, trend rings) and the generation of the collect
// configuration, which is raised under the same lock so that a cycle that
// compares it there before it writes never applies results gathered across
// a change.
class LiveCache {
 public:
  template <typename F>
  decltype(auto) update(F&& fn) {
    return state_.update([&](CollectState& s) -> decltype(auto) {
      changes_.fetch_add(1, std::memory_order_relaxed);
      return std::forward<F>(fn)(s);
    });
  }
  template <typename F>
  decltype(auto) read(F&& fn) const {
    return state_.read(std::forward<F>(fn));
  }
  // The number of updates so far, raised under the lock before each one:
  // a value read before a read() of the state is never newer than what the
  // read() sees.
  std::uint64_t changes() const { return changes_.load(std::memory_order_relaxed); }

  std::optional<ScreenSnapshot> latest_frame(std::string_view screen_id) const;
  // The tick and compact JSON text of the screen's latest frame, written
  // without copying the frame; none without a frame.
  std::optional<std::pair<std::uint64_t, std::string>> latest_frame_text(std::string_view screen_id) const;
  bool has_frame(std::string_view screen_id) const;
  // True when one of the listed screens has no frame yet.
  bool any_without_frame(std::span<const model::ScreenSummary> listed) const;
  void forget_screen(std::string_view screen_id);

  // The configuration generation: raised by one at every configuration put
  // in force; only grows. Readable at any time.
  std::uint64_t generation() const { return generation_.load(); }
  // Raises the generation and runs fn(CollectState&), in one hold of the lock.
  template <typename F>
  void advance_generation(F&& fn) {
    update([&](CollectState& s) {
      generation_.fetch_add(1);
      std::forward<F>(fn)(s);
    });
  }

 private:
  std::atomic<std::uint64_t> generation_{0};  // raised only under state_'s lock
  std::atomic<std::uint64_t> changes_{0};     // raised only under state_'s lock
  core::Guarded<CollectState, LockRank::kLiveCache> state_;
};

// The value map of the tag table that one collection pass hands to the
// next (refill_table_values() in system_tags.hpp): the project state it was
// filled over (a CycleProject; none: not filled yet), the map, and the names
// that the fill's sources wrote.
struct KeptTableValues {
  std::shared_ptr<const void> cycle;
  model::TagValueMap values;
  std::vector<std::string> written;
};

// The values of the whole tag table as the tag list shows them, kept with
// what they were computed from: the live cache's change count, the project
// state they were derived over, the system tag values and the time of day.
// Concurrent listings between two collection passes share one computation.
// The map kept before the last one waits to be filled again once nobody
// holds it, so that a new computation reuses its entries' buffers. Its lock
// is a leaf: nothing else is taken while it is held.
class TableValuesCache {
 public:
  struct Key {
    std::uint64_t changes = 0;
    std::shared_ptr<const void> project;
    model::TagValueMap system;
    std::string time;

    friend bool operator==(const Key&, const Key&) = default;
  };
  // The values kept for `key`, or none.
  std::shared_ptr<const model::TagValueMap> find(const Key& key) const;
  // A map that nobody holds any more, taken out of the cache (the one kept
  // before the last, else the last), to refill with refill_table_values();
  // else a new empty one.
  std::shared_ptr<KeptTableValues> reusable();
  // Keeps `values` for `key`; the map kept until now becomes the one
  // reusable() hands out next.
  void keep(Key key, std::shared_ptr<KeptTableValues> values);
  // Whether a map other than the last one waits to be filled again; and
  // `values` (filled or not) made that one when none does.
  bool has_spare() const;
  void offer_spare(std::shared_ptr<KeptTableValues> values);

 private:
  mutable std::mutex mutex_;
  // guarded by `mutex_`
  Key key_;
  std::shared_ptr<KeptTableValues> values_;
  std::shared_ptr<KeptTableValues> spare_;
};

// Where the kept map waits between two passes. A pass that finds it taken
// (one running beside another) gets an empty one. Its lock is a leaf.
class KeptValuesSlot {
 public:
  KeptTableValues take();
  void give_back(KeptTableValues kept);

 private:
  std::mutex mutex_;
  KeptTableValues kept_;
};

// The last snapshot a pass took through the blocking pool, where its files
// were loaded and its cycle view derived; held weakly.
class TakenSnapshot {
 public:
  void keep(const std::shared_ptr<const project::ProjectSnapshot>& snapshot);
  // True when `snapshot` is that one.
  bool is(const std::shared_ptr<const project::ProjectSnapshot>& snapshot) const;

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<const project::ProjectSnapshot> taken_;
};

// The legacy gateway connection of a configuration without channels of its
// own; at most one.
class GatewayLink {
 public:
  // fn(std::optional<GatewayState>&) under the lock; its result.
  template <typename F>
  decltype(auto) update(F&& fn) {
    return state_.update(std::forward<F>(fn));
  }
  // Drops the connection: the next read builds a new client.
  void reset() {
    state_.update([](std::optional<GatewayState>& s) { s.reset(); });
  }

 private:
  core::Guarded<std::optional<GatewayState>, LockRank::kGateway> state_;
};

// Who looks at live data: the frame sender of each screen that had a
// watcher (kept until the screen is forgotten), the count of open live views
// per screen (an entry exists only while its count is at least 1), and until
// when the tag listing counts as watched.
class FrameHub {
 public:
  void set_sender(const std::string& screen_id, std::shared_ptr<FrameSender> sender);
  // The screen's sender, null when it has none.
  std::shared_ptr<FrameSender> sender(std::string_view screen_id) const;
  // Removes the screen's sender and returns it (null when it had none).
  std::shared_ptr<FrameSender> take_sender(std::string_view screen_id);
  // fn(std::shared_ptr<FrameSender>& slot) on the screen's slot (created
  // empty) under the lock; its result.
  template <typename F>
  decltype(auto) with_sender_slot(const std::string& screen_id, F&& fn) {
    return state_.update([&](State& s) -> decltype(auto) { return std::forward<F>(fn)(s.senders[screen_id]); });
  }

  // Counts one watcher more; true for the screen's first.
  bool add_watcher(const std::string& screen_id);
  // Counts one watcher less; true when it was the last. Unknown ids: false.
  bool remove_watcher(std::string_view screen_id);
  // The screen's watcher count (0 when it has none).
  std::uint64_t watchers(std::string_view screen_id) const;
  // The watched screens in byte order.
  std::set<std::string> watched_ids() const;

  // Sets the tag-listing window to end at `until`; true when it was still
  // open at `now`.
  bool extend_tag_interest(SteadyTime now, SteadyTime until);
  bool tag_list_watched(SteadyTime now) const;

 private:
  struct State {
    std::unordered_map<std::string, std::shared_ptr<FrameSender>, model::TextHash, std::equal_to<>> senders;
    std::unordered_map<std::string, std::uint64_t, model::TextHash, std::equal_to<>> watchers;
    std::optional<SteadyTime> tag_interest_until;
  };
  core::Guarded<State, LockRank::kFrameHub> state_;
};

// The last good copies of the alarm rules, history groups and OEE
// configuration with the failure text of each one's last load. keep_*()
// takes a load's outcome: a value becomes the last good copy and clears the
// failure text; a failure stores its text, logs it once per distinct text
// (warn, `warning` with the text) and answers the last good copy (none
// before the first good load).
class LastGoodCopies {
 public:
  std::optional<std::vector<model::AlarmRule>> keep_alarm_rules(
      const core::Result<std::vector<model::AlarmRule>>& loaded);
  // keep_alarm_rules() without a copy: a good load is kept as it is shared;
  // the same load again answers the kept pointer. Null when there is no
  // good copy.
  std::shared_ptr<const std::vector<model::AlarmRule>> share_alarm_rules(
      const std::shared_ptr<const core::Result<std::vector<model::AlarmRule>>>& loaded);
  std::optional<std::vector<model::HistoryGroup>> keep_history_groups(
      const core::Result<std::vector<model::HistoryGroup>>& loaded);
  // keep_history_groups() without a copy, as share_alarm_rules().
  std::shared_ptr<const std::vector<model::HistoryGroup>> share_history_groups(
      const std::shared_ptr<const core::Result<std::vector<model::HistoryGroup>>>& loaded);
  std::optional<model::OeeProjectConfig> keep_oee(const core::Result<model::OeeProjectConfig>& loaded);
  std::shared_ptr<const model::OeeProjectConfig> share_oee(
      const std::shared_ptr<const core::Result<model::OeeProjectConfig>>& loaded);

  // The last good OEE configuration, shared (null before the first good load).
  std::shared_ptr<const model::OeeProjectConfig> oee() const;
  std::optional<std::string> alarm_rules_error() const;
  std::optional<std::string> history_error() const;
  std::optional<std::string> oee_error() const;

 private:
  template <typename T>
  struct Slot {
    std::shared_ptr<const T> copy;
    // The failure of the last load; the same failure again is not warned.
    std::optional<core::Error> error;
    // The shared load that `copy` points into; null for a copied one.
    std::shared_ptr<const void> source;
  };
  struct State {
    Slot<std::vector<model::AlarmRule>> alarm_rules;
    Slot<std::vector<model::HistoryGroup>> history_groups;
    Slot<model::OeeProjectConfig> oee;
  };
  template <typename T>
  std::optional<T> keep(Slot<T> State::*slot, const core::Result<T>& loaded, fmt::format_string<std::string&> warning);
  template <typename T>
  std::shared_ptr<const T> share(Slot<T> State::*slot, const std::shared_ptr<const core::Result<T>>& loaded,
                                 fmt::format_string<std::string&> warning);
  template <typename T>
  void keep_failure(Slot<T>& kept, const core::Error& error, fmt::format_string<std::string&> warning);

  core::Guarded<State, LockRank::kLastGood> state_;
};

}  // namespace vexa::collect
