#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "vexa-collect/src/alarm_step.hpp"
#include "vexa-collect/src/channel_stats.hpp"
#include "vexa-collect/src/collect_state.hpp"
#include "vexa-collect/src/driver_host.hpp"
#include "vexa-project/src/project_source.hpp"
#include "vexa-collect/src/snapshot.hpp"
#include "vexa-collect/src/wake_signal.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-model/src/channel.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-history/src/history_section.hpp"
#include "vexa-history/src/oee_section.hpp"

// The one live runtime of the server: the collect configuration in force, the
// collect state with the live values and latest frames, the channel run
// statistics, the last good copies of the reloaded project files and the
// wake-up signal of the collection loop. Every changing member has its own
// blocking lock, held only for a copy, an update or a synchronous store call,
// never across a suspension point, and never two at once except where a
// function says so.
namespace vexa::collect {

inline constexpr std::string_view kRuntimeLog = "orvanta::runtime";

// Where the runtime reads the time; tests inject fixed instants.
struct RuntimeClock {
  std::function<core::SystemTime()> system = [] { return std::chrono::system_clock::now(); };
  std::function<SteadyTime()> steady = [] { return std::chrono::steady_clock::now(); };
};

// Receives the frames published for one screen. send() must not block.
class FrameSender {
 public:
  virtual ~FrameSender() = default;
  virtual void send(ScreenSnapshot frame) = 0;
  // The screen is gone: every receiver of this sender ends. Called once,
  // after the sender left the runtime's table.
  virtual void close() {}
};

class Runtime {
 public:
  // Builds the runtime over the data directory (collect.json is read from
  // <data>/project, falling back to simulation with a warning) and the
  // project files. Gateway requests run on `blocking`; driver channels are
  // read through `plugins` (none: they fail with a configuration error).
  // The alarm engine is taken over; its store's calls run on `blocking`.
  // So is the history store (none: nothing is archived, and history
  // queries fail), and the OEE store (none: no device-state tick, and
  // reports fail). Does not fail.
  Runtime(std::filesystem::path data_dir, std::shared_ptr<const project::ProjectSource> project, RuntimeClock clock = {},
          core::BlockingPool blocking = {}, std::shared_ptr<PluginHost> plugins = nullptr,
          alarm::engine::AlarmEngine alarm_engine = in_memory_alarm_engine(),
          std::unique_ptr<history::HistoryStore> history_store = nullptr,
          std::unique_ptr<history::OeeStore> oee_store = nullptr);

  // constant after construction
  const std::shared_ptr<const project::ProjectSource> project;
  const std::filesystem::path collect_path;
  const RuntimeClock clock;
  const core::BlockingPool blocking;
  const std::shared_ptr<PluginHost> plugin_host;
  WakeSignal wake;
  std::atomic<std::uint64_t> config_generation{0};  // raised under collect_state_mutex
  // Set once an alarm pass has run: at the end of every collection cycle's
  // post-cycle work and by the in-place alarm re-evaluation. Never reset.
  std::atomic<bool> alarms_primed{false};
  // The alarm engine behind its own lock (alarm_step.hpp).
  AlarmSection alarms;
  // The history store behind its own lock (history_step.hpp).
  history::HistorySection history;
  // The OEE store behind its own lock (oee_step.hpp).
  history::OeeSection oee;

  mutable std::shared_mutex collect_cfg_mutex;
  model::CollectConfig collect_cfg;  // guarded by collect_cfg_mutex

  mutable std::mutex collect_state_mutex;
  CollectState collect_state;  // guarded by collect_state_mutex

  // The frame sender of each screen that had a watcher (a FrameBroadcaster),
  // kept until the screen is forgotten.
  mutable std::mutex frame_senders_mutex;
  std::unordered_map<std::string, std::shared_ptr<FrameSender>, model::TextHash, std::equal_to<>>
      frame_senders;  // guarded by frame_senders_mutex

  mutable std::mutex gateway_state_mutex;
  std::optional<GatewayState> gateway_state;  // guarded by gateway_state_mutex

  mutable std::mutex channel_stats_mutex;
  ChannelRunStatsMap channel_stats;  // guarded by channel_stats_mutex

  // Open live views per screen id; an entry exists only while its count is
  // at least 1 (screen_watch.hpp).
  mutable std::mutex screen_watchers_mutex;
  std::unordered_map<std::string, std::uint64_t, model::TextHash, std::equal_to<>>
      screen_watchers;  // guarded by screen_watchers_mutex

  mutable std::mutex tag_interest_mutex;
  std::optional<SteadyTime> tag_interest_until;  // guarded by tag_interest_mutex

  // Last good copies and failure texts of the reloads (reload.hpp); the one
  // nesting allowed is a failure-text lock, then its copy's lock.
  mutable std::mutex last_alarm_rules_mutex;
  std::optional<std::vector<model::AlarmRule>> last_alarm_rules;
  mutable std::mutex alarm_rules_error_mutex;
  std::optional<std::string> alarm_rules_load_error;
  mutable std::mutex last_history_groups_mutex;
  std::optional<std::vector<model::HistoryGroup>> last_history_groups;
  mutable std::mutex history_error_mutex;
  std::optional<std::string> history_load_error;
  mutable std::mutex last_oee_config_mutex;
  std::optional<model::OeeProjectConfig> last_oee_config;
  mutable std::mutex oee_error_mutex;
  std::optional<std::string> oee_load_error;
};

namespace runtime {

// Raises the wake-up signal; without a subscribed loop nothing happens.
void wake_collect_loop(Runtime& rt);
// A copy of the configuration in force.
model::CollectConfig collect_config(const Runtime& rt);
// Screens with at least one watcher, in byte order.
std::set<std::string> watched_screen_ids(const Runtime& rt);
// Extends the tag-list interest window to 15 s from now and wakes the loop
// when the window had run out.
void mark_tag_list_interest(Runtime& rt);
// True while the tag listing counts as watched.
bool tag_list_watched(const Runtime& rt);
// Registers the sender of one screen's frames (replacing any earlier one).
void set_frame_sender(Runtime& rt, const std::string& screen_id, std::shared_ptr<FrameSender> sender);
// Sends a copy of the frame to the screen's sender, if it has one.
void publish_screen_frame(const Runtime& rt, const std::string& screen_id, const ScreenSnapshot& frame);

// Drops what the runtime holds for a deleted screen: its collect state
// (simulation, tag set, latest frame, frame number) and its frame sender,
// which is closed. An unknown id changes nothing.
void forget_screen(Runtime& rt, std::string_view screen_id);

// One read of `names` through the legacy gateway at `address` (a blank
// address is a configuration error), with the shared client and back-off of
// the gateway state: during a back-off the last error is answered with the
// retry note and nothing is sent. Logs the first failure of a series and the
// recovery, the address with its credentials hidden. Takes only the
// gateway-state lock, never across the request.
asio::awaitable<GatewayRead> read_gateway(std::shared_ptr<Runtime> rt, std::string address,
                                          std::vector<std::string> names);

// Runs `fn` on the runtime's blocking pool (inline when it has none, as in
// tests) and returns its result: file reads never run on an I/O thread.
template <typename F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(const Runtime& rt, F fn) {
  if (!rt.blocking) co_return fn();
  co_return co_await rt.blocking.run(std::move(fn));
}

// The text of an error with its causes, outermost first, joined by ": ".
std::string error_text(const core::Error& error);

}  // namespace runtime
}  // namespace vexa::collect
