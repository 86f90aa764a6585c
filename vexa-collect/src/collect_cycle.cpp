#include "vexa-collect/src/collect_cycle.hpp"
#include "vexa-project/src/project_take.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "vexa-collect/src/channel_mode.hpp"
#include "vexa-collect/src/channel_record.hpp"
#include "vexa-collect/src/cycle_project.hpp"
#include "vexa-collect/src/gateway_mode.hpp"
#include "vexa-collect/src/history_step.hpp"
#include "vexa-collect/src/oee_step.hpp"
#include "vexa-collect/src/reload.hpp"
#include "vexa-collect/src/screen_status.hpp"
#include "vexa-collect/src/system_tags.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-project/src/project_source.hpp"
#include "vexa-model/src/enum_words.hpp"

namespace vexa::collect::runtime {

using model::source_text;
using VS = model::ValueSource;

namespace {

constexpr int kMaxAttempts = 3;

enum class Mode { kSim, kGateway, kChannel };

using Screens = std::vector<std::shared_ptr<const model::Screen>>;

// What one attempt works with: the configuration, rebuilt on every attempt,
// over the cycle's one project snapshot.
struct WorkingSet {
  std::uint64_t generation = 0;
  model::CollectConfig config;
  std::vector<model::ChannelConfig> channels;
  const project::ProjectSnapshot* project = nullptr;
  std::shared_ptr<const CycleProject> cycle;
  SharedAlarmRules alarm_rules;
  SharedHistoryGroups history_groups;
  std::shared_ptr<const model::OeeProjectConfig> oee;
};

WorkingSet build_working_set(Runtime& rt, const project::ProjectSnapshot& project) {
  WorkingSet ws;
  ws.generation = rt.live.generation();
  ws.config = collect_config(rt);
  ws.channels = model::effective_channels(ws.config);
  ws.project = &project;
  ws.cycle = cycle_project(project);
  ws.alarm_rules = shared_alarm_rules(rt, project);
  ws.history_groups = shared_history_config(rt, project);
  ws.oee = shared_oee_config(rt, project);
  return ws;
}

Mode choose_mode(const WorkingSet& ws, bool scheduled) {
  const bool any_device = std::any_of(ws.channels.begin(), ws.channels.end(), [](const model::ChannelConfig& c) {
    return c.enabled && c.kind != model::ChannelKind::kSim;
  });
  if (!any_device) return Mode::kSim;
  if (!ws.config.channels.empty() || ws.config.mode == model::SourceMode::kSim || scheduled) return Mode::kChannel;
  return Mode::kGateway;
}

// A stale attempt saw the generation move while it read; the third attempt
// is used whatever happened.
bool stale(const Runtime& rt, const WorkingSet& ws, int attempt) {
  return rt.live.generation() != ws.generation && attempt < kMaxAttempts;
}

// A cycle over a newer project snapshot has built the latest frame of one of
// the screens since this cycle took its snapshot: this cycle's frames would
// replace it with those of the older screens (an older status binding, say).
bool outdated(const CollectState& state, const WorkingSet& ws, const Screens& screens) {
  return std::any_of(screens.begin(), screens.end(), [&](const std::shared_ptr<const model::Screen>& screen) {
    return state.built_over_newer(screen->id, ws.project->generation);
  });
}

// What an attempt came to: its frames; none when it ran across a
// configuration change (it is redone) or when it is outdated (see above).
struct Attempt {
  std::optional<std::vector<ScreenSnapshot>> frames;
  bool outdated = false;
};

// Unless the cycle is outdated, builds one frame per screen with
// `build(screen)` and notes the cycle's snapshot as the frames' own. Runs
// with the collect-state lock held.
template <typename Build>
void build_frames(CollectState& state, const WorkingSet& ws, const Screens& screens, Attempt& out, Build build) {
  out.outdated = outdated(state, ws, screens);
  if (out.outdated) return;
  std::vector<ScreenSnapshot>& frames = out.frames.emplace();
  frames.reserve(screens.size());
  for (const auto& screen : screens) frames.push_back(build(*screen));
  for (const auto& screen : screens) state.built_over.insert_or_assign(screen->id, ws.project->generation);
}

void mark_sim_channels(Runtime& rt, const WorkingSet& ws, const std::string& now_text) {
  rt.stats.update([&](ChannelRunStatsMap& table) {
    for (const auto& channel : ws.channels) {
      ChannelRunStats& stats = channel_record(table, channel);
      stats.online = channel.enabled;
      stats.last_ok_at = now_text;
    }
  });
}

// Simulation mode: nothing is read; the frame builder simulates the values.
Attempt sim_attempt(Runtime& rt, const WorkingSet& ws, const Screens& screens, int attempt) {
  const core::SystemTime now = rt.clock.system();
  mark_sim_channels(rt, ws, core::format_local(now, "%H:%M:%S"));
  const LiveSampleMap calc = frame_calc_values(rt, *ws.project, *ws.cycle, screens, nullptr);
  Attempt out;
  rt.live.update([&](CollectState& state) {
    if (stale(rt, ws, attempt)) return;
    build_frames(state, ws, screens, out,
                 [&](const model::Screen& screen) { return realtime::sim_screen_status(state, screen, calc, now); });
  });
  return out;
}

// The outcome of the gateway read goes into the statistics of the first
// effective channel (the synthesised legacy one), answers from the back-off
// included.
void record_gateway_outcome(Runtime& rt, const WorkingSet& ws, const GatewayRead& read, std::uint64_t elapsed_ms) {
  if (ws.channels.empty()) return;
  const model::ChannelConfig& channel = ws.channels.front();
  const SteadyTime now = rt.clock.steady();
  const std::string now_text = core::format_local(rt.clock.system(), "%H:%M:%S");
  rt.stats.update([&](ChannelRunStatsMap& table) {
    ChannelRunStats& stats = channel_record(table, channel);
    if (read) {
      stats.record_success(elapsed_ms, now_text);
    } else {
      stats.record_failure(read.error(), elapsed_ms, now);
    }
  });
}

// Gateway mode: one read of every tag the screens and the project files name
// through the shared gateway client, then the frames from its answer.
asio::awaitable<Attempt> gateway_attempt(std::shared_ptr<Runtime> rt, const WorkingSet& ws, const Screens& screens,
                                         int attempt) {
  const NameSet wanted = gateway_read_names(screens, ws.cycle->index, ws.cycle->calc_names, ws.alarm_rules.get(),
                                            ws.history_groups.get(), ws.oee.get());
  std::vector<std::string> names(wanted.begin(), wanted.end());
  const SteadyTime started = rt->clock.steady();
  std::vector<std::string> asked = names;
  GatewayRead read = co_await read_gateway(rt, ws.config.zentra_url, std::move(asked));
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(rt->clock.steady() - started).count();
  record_gateway_outcome(*rt, ws, read, elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed));
  const LiveSampleMap* samples = read ? &*read : nullptr;
  const LiveSampleMap calc = frame_calc_values(*rt, *ws.project, *ws.cycle, screens, samples);
  const core::SystemTime now = rt->clock.system();
  Attempt out;
  rt->live.update([&](CollectState& state) {
    if (stale(*rt, ws, attempt)) return;
    realtime::store_gateway_result(state, names, read, now);
    build_frames(state, ws, screens, out, [&](const model::Screen& screen) {
      return realtime::zentra_screen_status(state, screen, ws.config.zentra_url, read, calc, now);
    });
  });
  if (!out.frames && !out.outdated) core::log::debug(kRuntimeLog, "采集途中数据源配置已变，丢弃本轮结果重采");
  co_return out;
}

CollectPolicies resolve_policies(const WorkingSet& ws, model::ScreenSet screens) {
  const auto alarms = alarm_refs(ws.alarm_rules.get());
  const auto history = ws.history_groups ? history_refs(std::span<const model::HistoryGroup>(*ws.history_groups))
                                         : std::vector<HistoryGroupRefs>{};
  return resolve_collect_policies(ws.cycle->tags, screens, alarms, history,
                                  ws.oee ? std::optional<OeeRefs>(oee_refs(*ws.oee)) : std::nullopt, ws.config);
}

// The policies depend on the project and the configuration only: a pass
// over the same ones takes those of the pass before.
std::shared_ptr<const CollectPolicies> policies_of(Runtime& rt, const WorkingSet& ws, const Screens& screens) {
  PassPolicies::Sources sources{ws.cycle, ws.alarm_rules, ws.history_groups, ws.oee};
  sources.insert(sources.end(), screens.begin(), screens.end());
  return rt.pass_policies.get(std::move(sources), ws.config, [&] { return resolve_policies(ws, screens); });
}

ReadPlan plan_of(Runtime& rt, const WorkingSet& ws, const std::shared_ptr<const CollectPolicies>& policies,
                 model::ScreenSet screens, bool scheduled) {
  NameSet storage;
  const NameSet& wanted =
      wanted_tags(*policies, watched_screen_ids(rt), tag_list_watched(rt), scheduled, screens, storage);
  const auto layout_of = [&] { return plan_layout(wanted, *policies, ws.channels, ws.cycle->index); };
  // Most passes plan the proactive tags alone: their layout is that of the
  // pass before while the policies stay.
  const std::shared_ptr<const PlanLayout> layout = &wanted == &policies->proactive
                                                       ? rt.plan_layouts.get(policies, ws.cycle, ws.channels, layout_of)
                                                       : std::make_shared<const PlanLayout>(layout_of());
  const SteadyTime start = rt.clock.steady();
  return rt.stats.update([&](ChannelRunStatsMap& table) {
    return plan_reads(*layout, wanted, *policies, ws.channels, scheduled, start, table);
  });
}

// The names the points of `screens` bind.
realtime::TagSet bound_tags(const Screens& screens) {
  realtime::TagSet out;
  for (const auto& screen : screens) out.merge(realtime::screen_bound_tags(*screen, {}));
  return out;
}

// Channel mode: the due channels are read, their samples stored, then the
// frames built over the live cache with this cycle's summary.
asio::awaitable<Attempt> channel_attempt(std::shared_ptr<Runtime> rt, const WorkingSet& ws,
                                         const Screens& shared_screens, bool scheduled, int attempt) {
  std::shared_ptr<const CollectPolicies> policies = policies_of(*rt, ws, shared_screens);
  ReadPlan plan = plan_of(*rt, ws, policies, shared_screens, scheduled);
  const realtime::TagSet simulated(plan.simulated.begin(), plan.simulated.end());
  std::string time_text = core::format_local(rt->clock.system(), "%H:%M:%S");
  std::vector<model::ChannelConfig> channels = ws.channels;
  // The cycle's view points into the project snapshot, which the cycle
  // holds until it ends.
  ChannelSamples read = co_await read_planned(rt, std::move(plan), std::move(channels), std::move(policies), ws.cycle,
                                              scheduled, std::move(time_text));
  // The frames look up the live and derived values of the names their
  // points bind only: those are all they keep of either.
  const realtime::TagSet bound = bound_tags(shared_screens);
  LiveSampleMap live;
  const bool applied = rt->live.update([&](CollectState& state) {
    if (stale(*rt, ws, attempt)) return false;
    realtime::store_samples(state, read.samples, read.sources, source_text(VS::kExternal));
    for (const std::string& name : bound) {
      if (const auto it = state.live.find(name); it != state.live.end()) live.emplace_hint(live.end(), *it);
    }
    return true;
  });
  if (!applied) {
    core::log::debug(kRuntimeLog, "采集途中数据源配置已变，丢弃本轮结果重采");
    co_return Attempt{};
  }
  LiveSampleMap kept;
  if (!bound.empty()) {
    const model::TagValueMap values = update_derived_tags(*rt, *ws.project, ws.cycle->tags, &read.samples);
    for (const std::string& name : bound) {
      const auto it = values.find(name);
      if (it == values.end()) continue;
      const model::TagValueEntry& entry = it->second;
      if (ws.cycle->calc_names.contains(name) || entry.source == model::word(VS::kSystem)) {
        kept.emplace_hint(kept.end(), name, LiveSample{name, entry.value, entry.quality, entry.updated_at, {}});
      }
    }
  }
  const FrameComm summary = communication_summary(channel_states(*rt, ws.config));
  const core::SystemTime now = rt->clock.system();
  Attempt out;
  rt->live.update([&](CollectState& state) {
    build_frames(state, ws, shared_screens, out, [&](const model::Screen& screen) {
      return realtime::channel_screen_status(state, screen, live, kept, simulated, summary, now);
    });
  });
  co_return out;
}

}  // namespace

asio::awaitable<void> after_cycle(std::shared_ptr<Runtime> rt, std::shared_ptr<const project::ProjectSnapshot> project,
                                  const Screens& screens, std::vector<ScreenSnapshot>& frames,
                                  std::span<const model::TagDef> tags, SharedAlarmRules alarm_rules,
                                  SharedHistoryGroups history_groups,
                                  std::shared_ptr<const model::OeeProjectConfig> oee) {
  CycleFrames cycle{&screens, &frames, project};
  cycle.later = CycleFrames::LaterReads{history_groups.get(), oee.get()};
  AlarmPassResult pass = co_await evaluate_alarms(rt, tags, std::move(alarm_rules), cycle);
  // One reading for the history recording and the OEE tick of this cycle.
  const std::int64_t cycle_ms = core::unix_ms(rt->clock.system());
  if (history_groups) co_await record_history(rt, *history_groups, pass.values, cycle_ms);
  if (oee) co_await tick_oee(rt, *oee, pass, cycle_ms);
  keep_pass_values(*rt, pass);
  for (std::size_t i = 0; i < screens.size() && i < frames.size(); ++i) {
    publish_screen_frame(*rt, screens[i]->id, frames[i]);
  }
}

asio::awaitable<std::shared_ptr<const project::ProjectSnapshot>> take_project(std::shared_ptr<Runtime> rt) {
  // Nothing changed since the last pass took the project: the same snapshot,
  // loaded and derived already, without a trip to the blocking pool.
  if (auto same = rt->project->quiet_snapshot(); same && rt->taken_project.is(same)) co_return same;
  const std::shared_ptr<const project::ProjectSource> source = rt->project;
  auto take = [source] {
    const PassTake quiet;
    auto project = source->snapshot();
    project::warm(*project, project::Parts::all());
    cycle_project(*project);
    return project;
  };
  auto project = co_await run_blocking(*rt, take);
  rt->taken_project.keep(project);
  co_return project;
}

asio::awaitable<std::shared_ptr<const project::ProjectSnapshot>> current_project(std::shared_ptr<Runtime> rt) {
  co_return co_await project::take(*rt->project, rt->blocking, project::Parts::all());
}

asio::awaitable<std::optional<std::vector<ScreenSnapshot>>> collect_cycle(
    std::shared_ptr<Runtime> rt, std::shared_ptr<const project::ProjectSnapshot> project, Screens screens,
    bool scheduled) {
  std::vector<ScreenSnapshot> frames;
  WorkingSet ws;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    ws = build_working_set(*rt, *project);
    Attempt built;
    const Mode mode = choose_mode(ws, scheduled);
    if (mode == Mode::kSim) {
      built = sim_attempt(*rt, ws, screens, attempt);
    } else if (mode == Mode::kGateway) {
      built = co_await gateway_attempt(rt, ws, screens, attempt);
    } else {
      built = co_await channel_attempt(rt, ws, screens, scheduled, attempt);
    }
    if (built.outdated) {
      core::log::debug(kRuntimeLog, "采集途中另一轮已按更新的工程生成画面，本轮不再生成和发布画面");
      co_return std::nullopt;
    }
    if (!built.frames) continue;
    frames = std::move(*built.frames);
    break;
  }
  co_await after_cycle(rt, project, screens, frames, ws.cycle->tags, std::move(ws.alarm_rules),
                       std::move(ws.history_groups), std::move(ws.oee));
  rt->alarms_primed.store(true);
  co_return frames;
}

asio::awaitable<std::optional<std::vector<ScreenSnapshot>>> collect_cycle(std::shared_ptr<Runtime> rt,
                                                                          std::vector<model::Screen> screens,
                                                                          bool scheduled) {
  auto project = co_await take_project(rt);
  Screens shared;
  shared.reserve(screens.size());
  for (model::Screen& screen : screens) shared.push_back(std::make_shared<const model::Screen>(std::move(screen)));
  co_return co_await collect_cycle(std::move(rt), std::move(project), std::move(shared), scheduled);
}

}  // namespace vexa::collect::runtime
