#include "vexa-collect/src/runtime.hpp"

#include <algorithm>

#include "vexa-model/src/collect_file.hpp"

namespace vexa::collect {

namespace {
constexpr std::chrono::seconds kTagInterestWindow{15};
}  // namespace

Runtime::Runtime(std::filesystem::path data_dir, std::shared_ptr<const project::ProjectSource> project_files,
                 RuntimeClock runtime_clock, core::BlockingPool blocking_pool, std::shared_ptr<PluginHost> plugins,
                 alarm::engine::AlarmEngine alarm_engine, std::unique_ptr<history::HistoryStore> history_store,
                 std::unique_ptr<history::OeeStore> oee_store)
    : project(std::move(project_files)),
      collect_path(model::collect_file_path(data_dir)),
      clock(std::move(runtime_clock)),
      blocking(std::move(blocking_pool)),
      plugin_host(std::move(plugins)),
      alarms(std::move(alarm_engine), blocking),
      history(std::move(history_store), blocking),
      oee(std::move(oee_store), blocking),
      collect_cfg(model::load_collect_file(data_dir)) {}

namespace runtime {

void wake_collect_loop(Runtime& rt) { rt.wake.raise(); }

model::CollectConfig collect_config(const Runtime& rt) {
  std::shared_lock lock(rt.collect_cfg_mutex);
  return rt.collect_cfg;
}

std::set<std::string> watched_screen_ids(const Runtime& rt) {
  std::set<std::string> ids;
  std::lock_guard lock(rt.screen_watchers_mutex);
  for (const auto& [id, count] : rt.screen_watchers) {
    if (count != 0) ids.insert(id);
  }
  return ids;
}

void mark_tag_list_interest(Runtime& rt) {
  const SteadyTime now = rt.clock.steady();
  bool was_watched = false;
  {
    std::lock_guard lock(rt.tag_interest_mutex);
    was_watched = rt.tag_interest_until && *rt.tag_interest_until > now;
    rt.tag_interest_until = now + kTagInterestWindow;
  }
  if (!was_watched) wake_collect_loop(rt);
}

bool tag_list_watched(const Runtime& rt) {
  const SteadyTime now = rt.clock.steady();
  std::lock_guard lock(rt.tag_interest_mutex);
  return rt.tag_interest_until && *rt.tag_interest_until > now;
}

void set_frame_sender(Runtime& rt, const std::string& screen_id, std::shared_ptr<FrameSender> sender) {
  std::lock_guard lock(rt.frame_senders_mutex);
  rt.frame_senders.insert_or_assign(screen_id, std::move(sender));
}

void publish_screen_frame(const Runtime& rt, const std::string& screen_id, const ScreenSnapshot& frame) {
  std::shared_ptr<FrameSender> sender;
  {
    std::lock_guard lock(rt.frame_senders_mutex);
    const auto it = rt.frame_senders.find(screen_id);
    if (it != rt.frame_senders.end()) sender = it->second;
  }
  if (sender) sender->send(frame);
}

void forget_screen(Runtime& rt, std::string_view screen_id) {
  {
    std::lock_guard lock(rt.collect_state_mutex);
    rt.collect_state.forget_screen(screen_id);
  }
  std::shared_ptr<FrameSender> sender;
  {
    std::lock_guard lock(rt.frame_senders_mutex);
    const auto it = rt.frame_senders.find(screen_id);
    if (it != rt.frame_senders.end()) {
      sender = std::move(it->second);
      rt.frame_senders.erase(it);
    }
  }
  if (sender) sender->close();
}

std::string error_text(const core::Error& error) { return error.full(); }

}  // namespace runtime
}  // namespace vexa::collect
