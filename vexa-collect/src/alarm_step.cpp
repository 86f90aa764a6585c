#include "vexa-collect/src/alarm_step.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>

#include "vexa-collect/src/collect_cycle.hpp"
#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/src/reload.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-collect/src/system_tags.hpp"
#include "vexa-model/src/device_status.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-model/src/screen_points.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-project/src/project_source.hpp"

namespace vexa::collect {

namespace engine = alarm::engine;

AlarmSection::AlarmSection(engine::AlarmEngine engine, core::BlockingPool pool)
    : StoreSection(std::make_unique<engine::AlarmEngine>(std::move(engine)), std::move(pool)),
      active_count_(read([](const engine::AlarmEngine& e) { return e.active_count(); })) {}

std::vector<engine::ActiveAlarm> AlarmSection::active_alarms() const {
  return read([](const engine::AlarmEngine& e) { return e.active_alarms(); });
}

std::vector<engine::AlarmShelve> AlarmSection::active_shelves(std::int64_t now_ms) const {
  return read([now_ms](const engine::AlarmEngine& e) { return e.active_shelves(now_ms); });
}

std::uint64_t AlarmSection::history_count() const {
  return read([](const engine::AlarmEngine& e) { return e.history_count(); });
}

void AlarmSection::set_pass_listener(PassListener listener) {
  auto held = listener ? std::make_shared<const PassListener>(std::move(listener)) : nullptr;
  const std::scoped_lock lock(listener_mutex_);
  listener_ = std::move(held);
}

void AlarmSection::pass_done(const std::shared_ptr<const std::vector<engine::ActiveAlarm>>& active,
                             std::int64_t now_ms) const {
  std::shared_ptr<const PassListener> listener;
  {
    const std::scoped_lock lock(listener_mutex_);
    listener = listener_;
  }
  if (listener) (*listener)(active, now_ms);
}

engine::AlarmEngine in_memory_alarm_engine() {
  auto store = engine::open_alarm_store_in_memory();
  if (!store) throw std::runtime_error(store.error().full());
  auto loaded = engine::AlarmEngine::load(std::move(*store));
  if (!loaded) throw std::runtime_error(loaded.error().full());
  return std::move(*loaded);
}

namespace runtime {

namespace {

using SharedScreens = std::vector<std::shared_ptr<const model::Screen>>;

// The project's screens, shared with the snapshot; none when they cannot be
// listed.
const SharedScreens& all_screens(const project::ProjectSnapshot& project) {
  static const SharedScreens kNone;
  return project.screens ? *project.screens : kNone;
}

// The trimmed tag text, empty when there is none; a view into `tag`.
std::string_view trimmed(const std::optional<std::string>& tag) {
  return tag ? core::trim_unicode(*tag) : std::string_view();
}

void hide_unit_alarms(const model::Unit& unit, ScreenSnapshot& frame) {
  std::erase_if(frame.alarms, [&unit](const FrameAlarm& a) { return a.owner_id == unit.id; });
  for (const model::PointDef& point : unit.points) {
    const auto it = frame.points.find(point.id);
    if (it != frame.points.end()) it->second.alarm.reset();
  }
}

// The status word of each unit with a readable status tag goes into the
// frame; an offline unit stays offline. True when the frame changed.
bool apply_unit_statuses(const model::Screen& screen, ScreenSnapshot& frame, const model::TagValueMap& values) {
  bool changed = false;
  for (const model::Unit& unit : screen.units) {
    const std::string_view tag = trimmed(unit.status_tag);
    if (tag.empty()) continue;
    const auto value = values.find(tag);
    if (value == values.end() || value->second.quality != model::Quality::kGood || !value->second.value) continue;
    const auto status = model::device_status_from_value(unit, *value->second.value);
    if (!status) continue;
    const auto state = frame.units.find(unit.id);
    if (state == frame.units.end() || model::device_status_of(state->second.status) == model::DeviceStatus::kOffline) {
      continue;
    }
    changed = true;
    state->second.status = std::string(model::word(*status));
    if (model::is_halted(*status)) hide_unit_alarms(unit, frame);
  }
  return changed;
}

// Stores the cycle's frames after the status step. The frame builders
// stored each frame as built: one that the step left as it was is not
// stored again while the stored frame is that build with the same units.
void store_status_frames(Runtime& rt, const CycleFrames& cycle, std::size_t pairs, const std::vector<bool>& changed) {
  rt.live.update([&](CollectState& state) {
    for (std::size_t i = 0; i < pairs; ++i) {
      const std::string& id = (*cycle.screens)[i]->id;
      const ScreenSnapshot& frame = (*cycle.frames)[i];
      if (!changed[i]) {
        const auto stored = state.frames.find(id);
        if (stored != state.frames.end() && stored->second.tick == frame.tick && stored->second.units == frame.units) {
          continue;
        }
      }
      state.put_frame_if_newer(id, frame);
    }
  });
}

// Stores the cycle's frames that the alarm marks changed, their only change
// since the status step stored them.
void store_marked_frames(Runtime& rt, const CycleFrames& cycle, std::size_t pairs, const std::vector<bool>& marked) {
  if (std::find(marked.begin(), marked.end(), true) == marked.end()) return;
  rt.live.update([&](CollectState& state) {
    for (std::size_t i = 0; i < pairs; ++i) {
      if (marked[i]) state.put_alarm_marks((*cycle.screens)[i]->id, (*cycle.frames)[i]);
    }
  });
}

model::DeviceStatusMap device_statuses(Runtime& rt, const SharedScreens& screens) {
  model::DeviceStatusMap statuses;
  const auto put = [&statuses](std::string_view screen_id, std::string_view unit_id, std::string_view text) {
    if (const auto status = model::device_status_of(text)) {
      statuses.insert_or_assign(model::device_key(screen_id, unit_id), *status);
    }
  };
  rt.live.read([&](const CollectState& state) {
    for (const auto& shared : screens) {
      const model::Screen& screen = *shared;
      const auto frame = state.frames.find(screen.id);
      if (frame != state.frames.end()) {
        for (const auto& [id, unit] : frame->second.units) put(screen.id, id, unit.status);
      } else {
        for (const model::Unit& unit : screen.units) put(screen.id, unit.id, unit.status);
      }
    }
  });
  return statuses;
}

struct BoundPoint {
  std::string id;
  std::string owner_id;
  std::string owner_name;
};

// What marking a screen's frame reads of the screen: its points by bound
// tag, its untagged points and its units' names.
struct ScreenMarkIndex {
  std::map<std::string, std::vector<BoundPoint>, std::less<>> bound;
  std::set<std::string, std::less<>> untagged;
  std::unordered_map<std::string, std::string> unit_names;

  explicit ScreenMarkIndex(const model::Screen& screen) {
    model::for_each_screen_point(screen, [&](const model::PointDef& point, std::string_view owner_id,
                                             std::string_view owner_name, std::string_view) {
      const std::string_view tag = trimmed(point.tag);
      if (tag.empty()) {
        untagged.insert(point.id);
      } else {
        bound[std::string(tag)].push_back(BoundPoint{point.id, std::string(owner_id), std::string(owner_name)});
      }
    });
    for (const model::Unit& unit : screen.units) unit_names.emplace(unit.id, unit.name);
  }
};

// The mark index of every screen of one snapshot, made once per snapshot.
struct SnapshotMarkIndexes {
  std::unordered_map<const model::Screen*, ScreenMarkIndex> of;

  explicit SnapshotMarkIndexes(const project::ProjectSnapshot& project) {
    if (!project.screens) return;
    for (const auto& screen : *project.screens) of.try_emplace(screen.get(), *screen);
  }
};

bool matches_unit(const engine::ActiveAlarm& alarm, const model::Screen& screen,
                  const std::unordered_map<std::string, std::string>& unit_names) {
  return alarm.device_screen_id == screen.id && alarm.device_unit_id && unit_names.contains(*alarm.device_unit_id);
}

FrameAlarm frame_alarm_of(const engine::ActiveAlarm& alarm) {
  FrameAlarm entry;
  entry.label = alarm.rule_name;
  entry.value = alarm.current_value;
  entry.unit = alarm.unit;
  entry.limit = alarm.limit_value;
  entry.level = std::string(model::kAlarmSeverityWords[static_cast<std::size_t>(alarm.severity)]);
  entry.text = alarm.message;
  return entry;
}

// Calls add(name) for every name whose value the pass over `cycle` with
// `rules` and the later steps read (some more than once).
template <typename Add>
void for_each_read(const std::vector<model::AlarmRule>* rules, const CycleFrames& cycle, Add&& add) {
  const auto add_trimmed = [&add](std::string_view tag) {
    if (const std::string_view name = core::trim_unicode(tag); !name.empty()) add(name);
  };
  if (rules) {
    for (const model::AlarmRule& rule : *rules) {
      add(rule.tag);
      for (const std::string& t : rule.snapshot_tags) add_trimmed(t);
    }
  }
  if (cycle.screens != nullptr) {
    for (const auto& screen : *cycle.screens) {
      for (const model::Unit& unit : screen->units) {
        if (unit.status_tag) add_trimmed(*unit.status_tag);
      }
    }
  }
  if (cycle.later->history != nullptr) {
    for (const model::HistoryGroup& group : *cycle.later->history) {
      for (const std::string& tag : group.tags) add_trimmed(tag);
    }
  }
  if (cycle.later->oee != nullptr) {
    for (const model::EquipmentOeeConfig& e : cycle.later->oee->equipments) {
      for (const auto* tag : {&e.run_tag, &e.stop_tag, &e.alarm_tag, &e.output_tag, &e.reject_tag}) {
        if (*tag) add_trimmed(**tag);
      }
    }
  }
}

// The values of a pass into `result`. Over the project's own table with
// `cycle.later` given: from the project's derived tables, of the names read
// when they are fewer than a quarter of the table, else of every tag, in the
// map that the passes hand on. Otherwise every tag's, computed afresh.
void pass_values(Runtime& rt, const project::ProjectSnapshot& project, std::span<const model::TagDef> tags,
                 const std::vector<model::AlarmRule>* rules, const CycleFrames& cycle, AlarmPassResult& result) {
  const auto& table = project.tags();
  const bool own_table = table && table->data() == tags.data() && table->size() == tags.size();
  if (!cycle.later || cycle.project == nullptr || !own_table) {
    result.values = update_derived_tags(rt, project, tags, nullptr);
    return;
  }
  const auto derived = cycle_project(project);
  // Every rule adds at least its tag: with that many rules the names are
  // not counted.
  std::size_t reads = rules ? rules->size() : 0;
  if (reads < tags.size() / 4) {
    reads = 0;
    for_each_read(rules, cycle, [&reads](std::string_view) { ++reads; });
  }
  if (reads >= tags.size() / 4) {
    const std::string time = core::format_local(rt.clock.system(), "%H:%M:%S");
    KeptTableValues kept = rt.pass_values.take();
    refill_table_values(rt, project, derived, system_tag_values(rt).second, time, kept);
    result.values = std::move(kept.values);
    result.values_cycle = std::move(kept.cycle);
    result.values_written = std::move(kept.written);
    return;
  }
  NameSet names;
  for_each_read(rules, cycle, [&names](std::string_view name) { names.emplace(name); });
  result.values = derived_values_of(rt, project, *derived, &names);
}

}  // namespace

AlarmPassInputs alarm_pass_inputs(Runtime& rt, const project::ProjectSnapshot& project) {
  AlarmPassInputs inputs;
  if (const auto& tags = project.tags()) inputs.tags = *tags;
  inputs.rules = shared_alarm_rules(rt, project);
  return inputs;
}

namespace {

// The active alarms of a pass by the tag they are on and by the screen of
// their device, as positions in the list: a frame looks up its own tags
// instead of every alarm looking up its tag in every frame.
struct ActiveIndex {
  boost::unordered_flat_map<std::string_view, std::vector<std::uint32_t>> by_tag;
  boost::unordered_flat_map<std::string_view, std::vector<std::uint32_t>> by_screen;

  explicit ActiveIndex(const std::vector<engine::ActiveAlarm>& active) {
    for (std::uint32_t i = 0; i < active.size(); ++i) {
      by_tag[active[i].tag].push_back(i);
      if (active[i].device_screen_id) by_screen[*active[i].device_screen_id].push_back(i);
    }
  }
};

// Marks `frame` with the active alarms; true when that changed the frame.
bool mark_frame(const model::Screen& screen, const ScreenMarkIndex& index, ScreenSnapshot& frame,
                const std::vector<engine::ActiveAlarm>& active, const ActiveIndex& by) {
  const auto& [bound, untagged, unit_names] = index;
  bool changed = false;
  for (auto& [id, point] : frame.points) {
    if (point.alarm && !untagged.contains(id)) {
      point.alarm.reset();
      changed = true;
    }
  }
  changed |=
      std::erase_if(frame.alarms, [&untagged](const FrameAlarm& a) { return !untagged.contains(a.point_id); }) > 0;
  std::set<std::string, std::less<>> alarm_units;
  for (const FrameAlarm& a : frame.alarms) alarm_units.insert(a.owner_id);

  // The alarms on a tag of the screen's points or on a unit of the screen,
  // in the list's order.
  std::vector<std::uint32_t> mine;
  const auto add = [&mine](const auto& table, std::string_view key) {
    if (const auto it = table.find(key); it != table.end())
      mine.insert(mine.end(), it->second.begin(), it->second.end());
  };
  if (bound.size() < by.by_tag.size()) {
    for (const auto& [tag, points] : bound) add(by.by_tag, tag);
  } else {
    for (const auto& [tag, positions] : by.by_tag) {
      if (bound.contains(tag)) mine.insert(mine.end(), positions.begin(), positions.end());
    }
  }
  add(by.by_screen, screen.id);
  std::sort(mine.begin(), mine.end());
  mine.erase(std::unique(mine.begin(), mine.end()), mine.end());

  for (const std::uint32_t position : mine) {
    const engine::ActiveAlarm& alarm = active[position];
    const auto points = bound.find(alarm.tag);
    const bool unit_match = matches_unit(alarm, screen, unit_names);
    if (points == bound.end() && !unit_match) continue;
    FrameAlarm entry = frame_alarm_of(alarm);
    if (points != bound.end()) {
      for (const BoundPoint& p : points->second) {
        const auto it = frame.points.find(p.id);
        if (it != frame.points.end() && !it->second.alarm) {
          it->second.alarm = entry.level;
          changed = true;
        }
        alarm_units.insert(p.owner_id);
      }
      const BoundPoint& first = points->second.front();
      entry.point_id = first.id;
      entry.owner_id = unit_match ? *alarm.device_unit_id : first.owner_id;
      entry.owner_name = unit_match && !alarm.device_name.empty() ? alarm.device_name : first.owner_name;
    } else {
      const std::string& unit_id = *alarm.device_unit_id;
      if (!unit_id.empty()) alarm_units.insert(unit_id);
      entry.point_id = alarm.tag;
      entry.owner_id = unit_id;
      entry.owner_name = alarm.device_name.empty() ? unit_names.at(unit_id) : alarm.device_name;
    }
    frame.alarms.push_back(std::move(entry));
    changed = true;
  }
  for (auto& [id, unit] : frame.units) {
    const bool has_alarm = alarm_units.contains(id);
    changed |= unit.has_alarm != has_alarm;
    unit.has_alarm = has_alarm;
  }
  return changed;
}

// Marks the latest frame of every loaded screen that has one; the marked
// frames, for publishing once the lock is gone.
std::vector<std::pair<std::string, ScreenSnapshot>> mark_latest_frames(Runtime& rt, const SharedScreens& screens,
                                                                       const std::vector<engine::ActiveAlarm>& active) {
  std::vector<std::pair<std::string, ScreenSnapshot>> marked;
  const ActiveIndex by(active);
  rt.live.update([&](CollectState& state) {
    for (const auto& shared : screens) {
      const model::Screen& screen = *shared;
      auto frame = state.latest_frame(screen.id);
      if (!frame) continue;
      mark_frame(screen, ScreenMarkIndex(screen), *frame, active, by);
      state.put_frame_if_newer(screen.id, *frame);
      marked.emplace_back(screen.id, std::move(*frame));
    }
  });
  return marked;
}

}  // namespace

void keep_pass_values(Runtime& rt, AlarmPassResult& pass) {
  if (!pass.values_cycle) return;
  rt.pass_values.give_back(
      KeptTableValues{std::move(pass.values_cycle), std::exchange(pass.values, {}), std::move(pass.values_written)});
}

void apply_alarms_to_frame(const model::Screen& screen, ScreenSnapshot& frame,
                           const std::vector<engine::ActiveAlarm>& active) {
  mark_frame(screen, ScreenMarkIndex(screen), frame, active, ActiveIndex(active));
}

asio::awaitable<AlarmPassResult> evaluate_alarms(std::shared_ptr<Runtime> rt, std::span<const model::TagDef> tags,
                                                 std::optional<std::vector<model::AlarmRule>> rules,
                                                 CycleFrames cycle) {
  SharedAlarmRules shared;
  if (rules) shared = std::make_shared<const std::vector<model::AlarmRule>>(std::move(*rules));
  co_return co_await evaluate_alarms(std::move(rt), tags, std::move(shared), cycle);
}

asio::awaitable<AlarmPassResult> evaluate_alarms(std::shared_ptr<Runtime> rt, std::span<const model::TagDef> tags,
                                                 SharedAlarmRules rules, CycleFrames cycle) {
  const std::int64_t now_ms = core::unix_ms(rt->clock.system());
  AlarmPassResult result;
  std::shared_ptr<const project::ProjectSnapshot> project = cycle.project;
  if (!project) project = co_await take_project(rt);
  pass_values(*rt, *project, tags, rules.get(), cycle, result);
  const bool given = cycle.screens != nullptr && cycle.frames != nullptr;
  const std::size_t pairs = given ? std::min(cycle.screens->size(), cycle.frames->size()) : 0;
  // The given frames are the cycle's own copies: they are changed without
  // the lock, which is held only to store them as the latest frames.
  if (given) {
    std::vector<bool> changed(pairs, false);
    for (std::size_t i = 0; i < pairs; ++i) {
      changed[i] = apply_unit_statuses(*(*cycle.screens)[i], (*cycle.frames)[i], result.values);
    }
    store_status_frames(*rt, cycle, pairs, changed);
  }

  const SharedScreens& screens = all_screens(*project);
  result.device_statuses = device_statuses(*rt, screens);

  // A pass over the project's own table looks its tags up in the index that
  // the snapshot keeps.
  const auto& table = project->tags();
  std::shared_ptr<const engine::TagIndex> index;
  if (rules && table && table->data() == tags.data() && table->size() == tags.size()) {
    index = project->derived<engine::TagIndex>(
        [](const project::ProjectSnapshot& p) { return engine::TagIndex(p.tags().value()); });
  }
  auto pass = [&](engine::AlarmEngine& e) {
    if (rules) {
      auto evaluated = index ? e.evaluate(*rules, result.values, *index, result.device_statuses, now_ms)
                             : e.evaluate(*rules, result.values, tags, result.device_statuses, now_ms);
      if (!evaluated) {
        core::log::warn(kRuntimeLog, "评估报警规则出错（其余规则照常评估）：{}", evaluated.error().full());
      }
    }
    return e.shared_active_alarms();
  };
  result.active_alarms = co_await rt->alarms.run(pass);
  rt->alarms.pass_done(result.active_alarms, now_ms);
  const std::vector<engine::ActiveAlarm>& active = *result.active_alarms;

  if (given) {
    const auto indexes =
        project->derived<SnapshotMarkIndexes>([](const project::ProjectSnapshot& p) { return SnapshotMarkIndexes(p); });
    const ActiveIndex by(active);
    std::vector<bool> marked(pairs, false);
    for (std::size_t i = 0; i < pairs; ++i) {
      const model::Screen& screen = *(*cycle.screens)[i];
      // The cycle's screens are the snapshot's own; any other is indexed here.
      const auto it = indexes->of.find(&screen);
      marked[i] = it != indexes->of.end() ? mark_frame(screen, it->second, (*cycle.frames)[i], active, by)
                                          : mark_frame(screen, ScreenMarkIndex(screen), (*cycle.frames)[i], active, by);
    }
    store_marked_frames(*rt, cycle, pairs, marked);
  } else {
    for (const auto& [id, frame] : mark_latest_frames(*rt, screens, active)) {
      publish_screen_frame(*rt, id, frame);
    }
  }
  co_return result;
}

asio::awaitable<void> reevaluate_alarms(std::shared_ptr<Runtime> rt) {
  // The screens are listed without any lock held; a listing that fails
  // means no screens.
  const auto project = co_await current_project(rt);
  bool frameless = false;
  if (const auto& listed = project->screen_list) frameless = rt->live.any_without_frame(*listed);
  if (frameless) {
    co_await collect_now(rt);
    co_return;
  }
  AlarmPassInputs inputs = alarm_pass_inputs(*rt, *project);
  co_await evaluate_alarms(rt, inputs.tags, std::move(inputs.rules));
  rt->alarms_primed.store(true);
}

asio::awaitable<core::Result<engine::AlarmShelve>> shelve_rule(std::shared_ptr<Runtime> rt, model::AlarmRule rule,
                                                               std::uint32_t minutes, std::string shelved_by,
                                                               std::string reason) {
  const std::int64_t now_ms = core::unix_ms(rt->clock.system());
  auto shelve = [&](engine::AlarmEngine& e) { return e.shelve(rule, minutes, shelved_by, reason, now_ms); };
  core::Result<engine::AlarmShelve> shelved = co_await rt->alarms.run(shelve);
  if (shelved) co_await reevaluate_alarms(rt);
  co_return shelved;
}

asio::awaitable<core::Result<bool>> unshelve_rule(std::shared_ptr<Runtime> rt, std::string rule_id) {
  auto unshelve = [&rule_id](engine::AlarmEngine& e) { return e.unshelve(rule_id); };
  core::Result<bool> existed = co_await rt->alarms.run(unshelve);
  if (existed) co_await reevaluate_alarms(rt);
  co_return existed;
}

std::vector<engine::ActiveAlarm> active_alarms(const Runtime& rt) { return rt.alarms.active_alarms(); }

std::size_t active_alarm_count(const Runtime& rt) { return rt.alarms.active_count(); }

std::vector<engine::AlarmShelve> active_shelves(const Runtime& rt) {
  return rt.alarms.active_shelves(core::unix_ms(rt.clock.system()));
}

std::uint64_t alarm_history_total(const Runtime& rt) { return rt.alarms.history_count(); }

}  // namespace runtime
}  // namespace vexa::collect
