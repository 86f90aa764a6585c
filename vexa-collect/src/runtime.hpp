#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-collect/src/alarm_step.hpp"
#include "vexa-collect/src/driver_channel.hpp"
#include "vexa-collect/src/generation_board.hpp"
#include "vexa-collect/src/policy_cache.hpp"
#include "vexa-collect/src/read_plan.hpp"
#include "vexa-collect/src/runtime_parts.hpp"
#include "vexa-collect/src/wake_signal.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-history/src/history_section.hpp"
#include "vexa-history/src/oee_section.hpp"

namespace vexa::project {
class ProjectSource;
struct ProjectSnapshot;
}  // namespace vexa::project

// The one live runtime of the server, made of parts (runtime_parts.hpp),
// each with its state behind one lock of its own: the collect configuration
// in force, the channel statistics, the live cache with the latest frames,
// the legacy gateway connection, the frame hub with the watchers, the last
// good copies of the reloaded project files, the alarm engine, and the
// generation board that follows the project's snapshots. A lock is held only
// for a copy, an update or a synchronous store call, never across a
// suspension point. Where one operation needs two parts, runtime.cpp takes
// them in rank order (lock_order.hpp); debug builds abort on any other order.
namespace vexa::collect {

class PluginHost;

inline constexpr std::string_view kRuntimeLog = "orvanta::runtime";

// Where the runtime reads the time; tests inject fixed instants.
struct RuntimeClock {
  std::function<core::SystemTime()> system = [] { return std::chrono::system_clock::now(); };
  std::function<SteadyTime()> steady = [] { return std::chrono::steady_clock::now(); };
};

class Runtime {
 public:
  // Builds the runtime over the data directory (collect.json is read from
  // <data>/project, falling back to simulation with a warning) and the
  // project. Gateway requests run on `blocking`; driver channels are read
  // through `plugins` (none: they fail with a configuration error). The
  // alarm engine is taken over; its store's calls run on `blocking`. So is
  // the history store (none: nothing is archived, and history queries fail),
  // and the OEE store (none: no device-state tick, and reports fail).
  // Every snapshot the project installs from now on wakes the collection
  // loop. Does not fail.
  Runtime(std::filesystem::path data_dir, std::shared_ptr<const project::ProjectSource> project,
          RuntimeClock clock = {}, core::BlockingPool blocking = {}, std::shared_ptr<PluginHost> plugins = nullptr,
          alarm::engine::AlarmEngine alarm_engine = in_memory_alarm_engine(),
          std::unique_ptr<history::HistoryStore> history_store = nullptr,
          std::unique_ptr<history::OeeStore> oee_store = nullptr);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // constant after construction
  const std::shared_ptr<const project::ProjectSource> project;
  const std::filesystem::path collect_path;
  const RuntimeClock clock;
  const core::BlockingPool blocking;
  const std::shared_ptr<PluginHost> plugin_host;

  // The parts; each is thread-safe and keeps its lock to itself.
  WakeSignal wake;
  ConfigInForce config;
  ChannelStatsTable stats;
  LiveCache live;
  mutable TableValuesCache table_values;
  KeptValuesSlot pass_values;
  TakenSnapshot taken_project;
  // The collect policies of the last channel-mode pass (policy_cache.hpp).
  PassPolicies pass_policies;
  // The read layout of the last pass over the proactive tags (read_plan.hpp).
  runtime::PlanLayouts plan_layouts;
  // The read arguments of each driver channel's last read (driver_channel.hpp).
  KeptReadArguments read_arguments;
  GatewayLink gateway;
  FrameHub frames;
  LastGoodCopies last_good;
  AlarmSection alarms;
  // The history store behind its own lock (history_step.hpp).
  history::HistorySection history;
  // The OEE store behind its own lock (oee_step.hpp).
  history::OeeSection oee;
  GenerationBoard generations;
  // Set once an alarm pass has run: at the end of every collection cycle's
  // post-cycle work and by the in-place alarm re-evaluation. Never reset.
  std::atomic<bool> alarms_primed{false};

 private:
  std::shared_ptr<void> install_listener_;  // last: removed before the parts go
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
// which is closed. An unknown id changes nothing. Takes the live cache, then
// the frame hub.
void forget_screen(Runtime& rt, std::string_view screen_id);

// Takes in a project snapshot, once per generation (an older or the same
// generation again changes nothing): a collect configuration that differs
// from the one of the snapshot taken in before, and from the one in force,
// is put in force (put_collect_config); screens that the earlier snapshot
// listed and this one does not are forgotten (forget_screen). A snapshot
// whose collect.json cannot be loaded leaves the configuration in force and
// records the load error for the generation's waits. The first snapshot
// taken in only sets the baseline. Every collection pass calls it with its
// snapshot before the cycle. Holds the generation board's lock while it
// puts a configuration in force, so that a pass over the same generation
// finishes only after that. True when the generation was new.
bool take_in_snapshot(Runtime& rt, const project::ProjectSnapshot& snapshot);

// Puts `next` (normalised, already saved) in force in place of the
// configuration in force, and drops the run-time state of changed channels
// (all of it for a change of the older single-source form). `project` gives
// the tags of changed channels. Takes the configuration, the channel
// statistics, the live cache and the gateway connection, in this order,
// one after the other. Returns the number of changed channel ids.
std::size_t put_collect_config(Runtime& rt, const model::CollectConfig& next, const project::ProjectSnapshot& project);

// While one lives on a thread, the snapshots that thread installs do not
// wake the loop: a pass that finds a change while it takes the project takes
// the change in itself. Not movable.
class PassTake {
 public:
  PassTake();
  ~PassTake();
  PassTake(const PassTake&) = delete;
  PassTake& operator=(const PassTake&) = delete;

 private:
  bool outer_;
};

// Waits until a collection pass over snapshot generation `generation` (or a
// later one) has finished, and answers what the runtime made of it: status
// kSeen with the collect configuration's load error, if any, of the newest
// snapshot taken in; kStopped once the loop has been stopped; kTimedOut
// after `timeout`. Never hangs: a stopped loop or the time-out answers. A
// caller that changed the project awaits this with the generation of the
// snapshot its write installed, after it released the project write lock.
// Runs on the caller's executor; holds no lock while waiting.
asio::awaitable<GenerationOutcome> await_generation(std::shared_ptr<Runtime> rt, std::uint64_t generation,
                                                    std::chrono::milliseconds timeout = std::chrono::seconds(30));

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
  co_return co_await rt.blocking.run(std::move(fn));
}

// The text of an error with its causes, outermost first, joined by ": ".
std::string error_text(const core::Error& error);

}  // namespace runtime
}  // namespace vexa::collect
