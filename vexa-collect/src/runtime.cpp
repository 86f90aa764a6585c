#include "vexa-collect/src/runtime.hpp"

#include <algorithm>

#include "vexa-collect/src/config_update.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-project/src/project_source.hpp"
#include "vexa-project/src/project_store.hpp"

namespace vexa::collect {

namespace {
constexpr std::chrono::seconds kTagInterestWindow{15};
thread_local bool taking_for_pass = false;
}  // namespace

Runtime::Runtime(std::filesystem::path data_dir, std::shared_ptr<const project::ProjectSource> project_files,
                 RuntimeClock runtime_clock, core::BlockingPool blocking_pool, std::shared_ptr<PluginHost> plugins,
                 alarm::engine::AlarmEngine alarm_engine, std::unique_ptr<history::HistoryStore> history_store,
                 std::unique_ptr<history::OeeStore> oee_store)
    : project(std::move(project_files)),
      collect_path(project::collect_file_path(data_dir)),
      clock(std::move(runtime_clock)),
      blocking(std::move(blocking_pool)),
      plugin_host(std::move(plugins)),
      config(model::load_collect_file(collect_path)),
      alarms(std::move(alarm_engine), blocking),
      history(std::move(history_store), blocking),
      oee(std::move(oee_store), blocking) {
  if (project) {
    install_listener_ = project->on_install([this](std::uint64_t) {
      if (!taking_for_pass) wake.raise();
    });
  }
}

Runtime::~Runtime() = default;

namespace runtime {

namespace {

bool legacy_changed(const model::CollectConfig& before, const model::CollectConfig& after) {
  return before.mode != after.mode || before.zentra_url != after.zentra_url ||
         before.channels.empty() != after.channels.empty();
}

// The tags whose channel (trimmed; blank is the default channel) changed.
std::vector<std::string> tags_of_channels(const model::CollectConfig& config, const std::set<std::string>& changed,
                                          const project::ProjectSnapshot& project) {
  const std::string default_id = model::default_channel_id(config);
  std::vector<std::string> names;
  const auto& tags = project.tags();
  if (!tags) return names;
  for (const auto& tag : *tags) {
    std::string_view channel = core::trim_unicode(tag.channel_id);
    if (channel.empty()) channel = default_id;
    if (changed.contains(std::string(channel))) names.push_back(tag.name);
  }
  return names;
}

std::optional<std::set<std::string>> screen_ids_of(const project::ProjectSnapshot& snapshot) {
  if (!snapshot.screen_list) return std::nullopt;
  std::set<std::string> ids;
  for (const auto& summary : *snapshot.screen_list) ids.insert(summary.id);
  return ids;
}

}  // namespace

PassTake::PassTake() : outer_(!taking_for_pass) { taking_for_pass = true; }
PassTake::~PassTake() {
  if (outer_) taking_for_pass = false;
}

void wake_collect_loop(Runtime& rt) { rt.wake.raise(); }

model::CollectConfig collect_config(const Runtime& rt) { return rt.config.get(); }

std::set<std::string> watched_screen_ids(const Runtime& rt) { return rt.frames.watched_ids(); }

void mark_tag_list_interest(Runtime& rt) {
  const SteadyTime now = rt.clock.steady();
  if (!rt.frames.extend_tag_interest(now, now + kTagInterestWindow)) wake_collect_loop(rt);
}

bool tag_list_watched(const Runtime& rt) { return rt.frames.tag_list_watched(rt.clock.steady()); }

void set_frame_sender(Runtime& rt, const std::string& screen_id, std::shared_ptr<FrameSender> sender) {
  rt.frames.set_sender(screen_id, std::move(sender));
}

void publish_screen_frame(const Runtime& rt, const std::string& screen_id, const ScreenSnapshot& frame) {
  if (const auto sender = rt.frames.sender(screen_id)) sender->send_copy(frame);
}

void forget_screen(Runtime& rt, std::string_view screen_id) {
  rt.live.forget_screen(screen_id);
  if (const auto sender = rt.frames.take_sender(screen_id)) sender->close();
}

std::size_t put_collect_config(Runtime& rt, const model::CollectConfig& next, const project::ProjectSnapshot& project) {
  const model::CollectConfig before = rt.config.get();
  const auto old_channels = model::effective_channels(before);
  const auto new_channels = model::effective_channels(next);
  rt.config.set(next);
  const std::set<std::string> changed = changed_channels(old_channels, new_channels);
  std::set<std::string> new_ids;
  for (const auto& channel : new_channels) new_ids.insert(channel.id);
  rt.stats.update([&](ChannelRunStatsMap& stats) {
    std::erase_if(stats,
                  [&](const auto& entry) { return !new_ids.contains(entry.first) || changed.contains(entry.first); });
  });
  const bool reset_all = legacy_changed(before, next) || next.channels.empty();
  // The tag table is read before the lock: the snapshot has it loaded.
  const std::vector<std::string> forgotten =
      !reset_all && !changed.empty() ? tags_of_channels(next, changed, project) : std::vector<std::string>{};
  rt.live.advance_generation([&](CollectState& state) {
    if (reset_all) {
      state.reset();
    } else {
      state.forget_tags(forgotten);
    }
  });
  // The next legacy gateway read builds its client afresh.
  if (reset_all || changed.contains("default_zentra")) rt.gateway.reset();
  core::log::info(kRuntimeLog, "数据源配置已增量更新：mode={}, channels={}, changed={}",
                  next.mode == model::SourceMode::kSim ? "Sim" : "Zentra", new_channels.size(), changed.size());
  return changed.size();
}

bool take_in_snapshot(Runtime& rt, const project::ProjectSnapshot& snapshot) {
  std::optional<std::set<std::string>> gone;
  const bool fresh = rt.generations.take_in(snapshot.generation, [&](TakenIn& taken) {
    const auto& collect = snapshot.collect();
    if (!collect) {
      taken.config_error = collect.error();
      taken.collect.reset();
    } else {
      taken.config_error.reset();
      const bool baseline = taken.generation == 0;
      const bool moved = !taken.collect || *taken.collect != *collect;
      if (!baseline && moved && *collect != rt.config.get()) put_collect_config(rt, *collect, snapshot);
      taken.collect = *collect;
    }
    auto ids = screen_ids_of(snapshot);
    if (!ids) return;
    if (taken.screen_ids) {
      gone.emplace();
      std::set_difference(taken.screen_ids->begin(), taken.screen_ids->end(), ids->begin(), ids->end(),
                          std::inserter(*gone, gone->end()));
    }
    taken.screen_ids = std::move(ids);
  });
  if (gone) {
    for (const std::string& id : *gone) forget_screen(rt, id);
  }
  return fresh;
}

asio::awaitable<GenerationOutcome> await_generation(std::shared_ptr<Runtime> rt, std::uint64_t generation,
                                                    std::chrono::milliseconds timeout) {
  co_return co_await rt->generations.wait(generation, timeout);
}

std::string error_text(const core::Error& error) { return error.full(); }

}  // namespace runtime
}  // namespace vexa::collect
