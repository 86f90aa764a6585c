#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-alarm/src/engine.hpp"
#include "vexa-collect/src/collect_policy.hpp"
#include "vexa-collect/src/snapshot.hpp"
#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-model/src/history_group.hpp"
#include "vexa-model/src/oee_config.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-core/src/store_section.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-model/src/tag_value.hpp"
#include "vexa-project/src/project_snapshot.hpp"

// The alarm part of the runtime: the engine behind its own lock, the alarm
// pass that runs the engine over the live values and marks its alarms in the
// live frames, and the alarm operations that requests call.
namespace vexa::collect {

class Runtime;

// The runtime's alarm engine behind its own lock (core::StoreSection): held
// for every whole engine call, database writes included, and never across a
// suspension point; never taken together with another lock of the runtime.
// Thread-safe.
class AlarmSection : public core::StoreSection<alarm::engine::AlarmEngine> {
 public:
  // `pool`: where the store's calls run; a handle without a pool runs them
  // on the calling thread (tests).
  AlarmSection(alarm::engine::AlarmEngine engine, core::BlockingPool pool);

  // Runs fn(engine) as StoreSection::run() does, and notes how many alarms
  // the call left active for active_count().
  template <typename F>
  asio::awaitable<std::invoke_result_t<F&, alarm::engine::AlarmEngine&>> run(F fn) {
    auto counted = [this, &fn](alarm::engine::AlarmEngine& engine) {
      if constexpr (std::is_void_v<std::invoke_result_t<F&, alarm::engine::AlarmEngine&>>) {
        fn(engine);
        active_count_.store(engine.active_count());
      } else {
        auto result = fn(engine);
        active_count_.store(engine.active_count());
        return result;
      }
    };
    co_return co_await StoreSection::run(counted);
  }

  // Reads that stay in memory; brief, under the lock, on the caller's thread.
  std::vector<alarm::engine::ActiveAlarm> active_alarms() const;
  std::vector<alarm::engine::AlarmShelve> active_shelves(std::int64_t now_ms) const;
  std::uint64_t history_count() const;
  // The number of active alarms as the last finished call left them; never
  // waits for a call in progress.
  std::size_t active_count() const { return active_count_.load(); }

  // Hears the engine's list after every alarm pass, with the pass's time;
  // called on the pass's thread, so it must return at once (hand the list
  // on, never block). One listener; an empty one removes it.
  using PassListener =
      std::function<void(std::shared_ptr<const std::vector<alarm::engine::ActiveAlarm>>, std::int64_t now_ms)>;
  void set_pass_listener(PassListener listener);
  // Hands the list of a finished pass to the listener, if there is one.
  void pass_done(const std::shared_ptr<const std::vector<alarm::engine::ActiveAlarm>>& active,
                 std::int64_t now_ms) const;

 private:
  std::atomic<std::size_t> active_count_;
  mutable std::mutex listener_mutex_;
  std::shared_ptr<const PassListener> listener_;  // guarded by listener_mutex_
};

// An engine over a fresh in-memory store (runtimes that keep no alarms on
// disk, tests). Throws std::runtime_error when SQLite cannot open one.
alarm::engine::AlarmEngine in_memory_alarm_engine();

// A list of alarm rules shared by its readers, never changed.
using SharedAlarmRules = std::shared_ptr<const std::vector<model::AlarmRule>>;
// The same for the history groups.
using SharedHistoryGroups = std::shared_ptr<const std::vector<model::HistoryGroup>>;

// What one alarm pass hands on to the history and OEE steps.
struct AlarmPassResult {
  // "<screen id>/<unit id>" -> the unit's current status word.
  alarm::engine::DeviceStatusMap device_statuses;
  // The current values: of every tag, or, for a pass given what the later
  // steps read (CycleFrames::later), of at least the names those read, the
  // rules' tags and snapshot tags and the units' status tags.
  model::TagValueMap values;
  // The engine's list (engine order), shared with it; never null.
  std::shared_ptr<const std::vector<alarm::engine::ActiveAlarm>> active_alarms;
  // Set when `values` is the tag table's map that passes hand on
  // (Runtime::pass_values): the project state it was filled over and the
  // names its sources wrote, for keep_pass_values().
  std::shared_ptr<const void> values_cycle = nullptr;
  std::vector<std::string> values_written = {};
};

// The screens of a collection cycle with their fresh frames, taken pairwise
// up to the shorter list; the frames are changed in place. Both must outlive
// the pass.
struct CycleFrames {
  const std::vector<std::shared_ptr<const model::Screen>>* screens = nullptr;
  std::vector<ScreenSnapshot>* frames = nullptr;
  // The cycle's project; none: the pass takes the project itself.
  std::shared_ptr<const project::ProjectSnapshot> project = nullptr;
  // What the steps after the pass read values of. Given with `project` and
  // a pass over the project's own tag table, the pass computes its values
  // from what the project derives once, and only those of the names that it
  // and these steps read when they are few.
  struct LaterReads {
    const std::vector<model::HistoryGroup>* history = nullptr;
    const model::OeeProjectConfig* oee = nullptr;
  };
  std::optional<LaterReads> later = std::nullopt;
};

// The alarm rules and the tag table that a pass outside the collection cycle
// evaluates with: the tags as the project has them now (none when they
// cannot be read) and the reloaded rules (the last good ones on a failure).
struct AlarmPassInputs {
  std::vector<model::TagDef> tags;
  SharedAlarmRules rules;
};

namespace runtime {

// The tags and rules of `project` for an alarm pass.
AlarmPassInputs alarm_pass_inputs(Runtime& rt, const project::ProjectSnapshot& project);

// One alarm pass: the current values, the units' status words written into
// the given frames (hiding the alarm marks of units that do not run), the
// device statuses, the engine's evaluation (skipped without rules; a
// failure is logged and the pass goes on) and the active alarms marked in
// the frames. With `cycle` the given frames are marked and stored as the
// latest frames, and the caller publishes them; without, the latest frame of
// every screen that has one is marked, stored and published here. Never
// fails. Takes the collect-state lock three separate times and the engine
// lock once, never together.
// `tags` must outlive the pass.
asio::awaitable<AlarmPassResult> evaluate_alarms(std::shared_ptr<Runtime> rt, std::span<const model::TagDef> tags,
                                                 SharedAlarmRules rules, CycleFrames cycle = {});
// The same over rules of the caller's own.
asio::awaitable<AlarmPassResult> evaluate_alarms(std::shared_ptr<Runtime> rt, std::span<const model::TagDef> tags,
                                                 std::optional<std::vector<model::AlarmRule>> rules,
                                                 CycleFrames cycle = {});

// Hands the values of `pass` to the next pass when they are the map that
// passes hand on (then `pass.values` is left empty); else nothing.
void keep_pass_values(Runtime& rt, AlarmPassResult& pass);

// Marks `active` (engine order) in the frame of `screen`: point alarm levels
// (the most severe alarm of a tag wins), one alarm entry per active alarm
// that has a bound point or names a unit of the screen, and the units'
// `has_alarm`. The marks of untagged points (the frame builder's own limit
// warnings) stay. Pure.
void apply_alarms_to_frame(const model::Screen& screen, ScreenSnapshot& frame,
                           const std::vector<alarm::engine::ActiveAlarm>& active);

// Brings the active alarms and the live frames up to date at once: a full
// collection pass when some screen has no frame yet, else one alarm pass over
// the frames that exist, after which alarms_primed is set. Never fails.
asio::awaitable<void> reevaluate_alarms(std::shared_ptr<Runtime> rt);

// Shelves `rule` for `minutes` at the current time and, on success,
// re-evaluates; the engine's record or its error (then nothing is
// re-evaluated).
asio::awaitable<core::Result<alarm::engine::AlarmShelve>> shelve_rule(std::shared_ptr<Runtime> rt,
                                                                      model::AlarmRule rule, std::uint32_t minutes,
                                                                      std::string shelved_by, std::string reason);
// Ends the rule's shelve and, on success, re-evaluates; whether the engine
// held one, or the store's error (then nothing is re-evaluated). The id is
// not checked against the rules.
asio::awaitable<core::Result<bool>> unshelve_rule(std::shared_ptr<Runtime> rt, std::string rule_id);

// Copies under the engine lock: the active alarms (critical first, newest
// first), the shelves in force now (earliest end first), the history count.
std::vector<alarm::engine::ActiveAlarm> active_alarms(const Runtime& rt);
// The number of active alarms as the last finished engine call left them,
// without the engine lock (a pass in progress is not waited for).
std::size_t active_alarm_count(const Runtime& rt);
std::vector<alarm::engine::AlarmShelve> active_shelves(const Runtime& rt);
std::uint64_t alarm_history_total(const Runtime& rt);

}  // namespace runtime
}  // namespace vexa::collect
