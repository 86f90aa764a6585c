#include "vexa-collect/src/runtime_parts.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "vexa-core/src/log.hpp"

namespace vexa::collect {

namespace {
constexpr std::string_view kLog = "orvanta::runtime";
constexpr const char* kAlarmRulesFailed = "报警规则文件读取失败，沿用上一次的规则：{}";
constexpr const char* kHistoryFailed = "历史归档配置读取失败，沿用上一次配置：{}";
constexpr const char* kOeeFailed = "设备统计配置读取失败，沿用上一次配置：{}";
}  // namespace

std::optional<ChannelRunStats> ChannelStatsTable::find(std::string_view channel_id) const {
  return stats_.read([&](const ChannelRunStatsMap& stats) -> std::optional<ChannelRunStats> {
    const auto it = stats.find(channel_id);
    if (it == stats.end()) return std::nullopt;
    return it->second;
  });
}

std::optional<ScreenSnapshot> LiveCache::latest_frame(std::string_view screen_id) const {
  return state_.read([&](const CollectState& s) { return s.latest_frame(screen_id); });
}

std::optional<std::pair<std::uint64_t, std::string>> LiveCache::latest_frame_text(std::string_view screen_id) const {
  return state_.read([&](const CollectState& s) -> std::optional<std::pair<std::uint64_t, std::string>> {
    const auto it = s.frames.find(screen_id);
    if (it == s.frames.end()) return std::nullopt;
    return std::pair{it->second.tick, it->second.write_json_text()};
  });
}

bool LiveCache::has_frame(std::string_view screen_id) const {
  return state_.read([&](const CollectState& s) { return s.frames.contains(screen_id); });
}

bool LiveCache::any_without_frame(std::span<const model::ScreenSummary> listed) const {
  return state_.read([&](const CollectState& s) {
    return std::any_of(listed.begin(), listed.end(),
                       [&](const model::ScreenSummary& summary) { return !s.frames.contains(summary.id); });
  });
}

void LiveCache::forget_screen(std::string_view screen_id) {
  update([&](CollectState& s) { s.forget_screen(screen_id); });
}

std::shared_ptr<const model::TagValueMap> TableValuesCache::find(const Key& key) const {
  std::lock_guard lock(mutex_);
  if (values_ && key_ == key) return {values_, &values_->values};
  return nullptr;
}

std::shared_ptr<KeptTableValues> TableValuesCache::reusable() {
  std::lock_guard lock(mutex_);
  // Copies are handed out under the lock only: held by nobody else now, a
  // map is nobody's once taken out. The fence orders the last holder's reads
  // of it (before its release of the count) before the refill's writes.
  for (std::shared_ptr<KeptTableValues>* slot : {&spare_, &values_}) {
    if (*slot && slot->use_count() == 1) {
      std::atomic_thread_fence(std::memory_order_acquire);
      return std::exchange(*slot, nullptr);
    }
  }
  return std::make_shared<KeptTableValues>();
}

void TableValuesCache::keep(Key key, std::shared_ptr<KeptTableValues> values) {
  // The map no longer kept is freed after the lock is released.
  std::shared_ptr<KeptTableValues> dropped;
  std::lock_guard lock(mutex_);
  key_ = std::move(key);
  dropped = std::exchange(spare_, std::exchange(values_, std::move(values)));
}

bool TableValuesCache::has_spare() const {
  std::lock_guard lock(mutex_);
  return spare_ != nullptr;
}

void TableValuesCache::offer_spare(std::shared_ptr<KeptTableValues> values) {
  std::lock_guard lock(mutex_);
  // A map not taken is freed after the lock is released.
  if (!spare_) spare_ = std::move(values);
}

void TakenSnapshot::keep(const std::shared_ptr<const project::ProjectSnapshot>& snapshot) {
  std::lock_guard lock(mutex_);
  taken_ = snapshot;
}

bool TakenSnapshot::is(const std::shared_ptr<const project::ProjectSnapshot>& snapshot) const {
  std::lock_guard lock(mutex_);
  return !taken_.owner_before(snapshot) && !snapshot.owner_before(taken_) && !taken_.expired();
}

KeptTableValues KeptValuesSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(kept_, KeptTableValues{});
}

void KeptValuesSlot::give_back(KeptTableValues kept) {
  KeptTableValues old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(kept_, std::move(kept));
  }
}

void FrameHub::set_sender(const std::string& screen_id, std::shared_ptr<FrameSender> sender) {
  state_.update([&](State& s) { s.senders.insert_or_assign(screen_id, std::move(sender)); });
}

std::shared_ptr<FrameSender> FrameHub::sender(std::string_view screen_id) const {
  return state_.read([&](const State& s) -> std::shared_ptr<FrameSender> {
    const auto it = s.senders.find(screen_id);
    return it == s.senders.end() ? nullptr : it->second;
  });
}

std::shared_ptr<FrameSender> FrameHub::take_sender(std::string_view screen_id) {
  return state_.update([&](State& s) -> std::shared_ptr<FrameSender> {
    const auto it = s.senders.find(screen_id);
    if (it == s.senders.end()) return nullptr;
    auto sender = std::move(it->second);
    s.senders.erase(it);
    return sender;
  });
}

bool FrameHub::add_watcher(const std::string& screen_id) {
  return state_.update([&](State& s) { return s.watchers[screen_id]++ == 0; });
}

bool FrameHub::remove_watcher(std::string_view screen_id) {
  return state_.update([&](State& s) {
    const auto it = s.watchers.find(screen_id);
    if (it == s.watchers.end()) return false;
    if (it->second > 1) {
      --it->second;
      return false;
    }
    s.watchers.erase(it);
    return true;
  });
}

std::uint64_t FrameHub::watchers(std::string_view screen_id) const {
  return state_.read([&](const State& s) -> std::uint64_t {
    const auto it = s.watchers.find(screen_id);
    return it == s.watchers.end() ? 0 : it->second;
  });
}

std::set<std::string> FrameHub::watched_ids() const {
  return state_.read([](const State& s) {
    std::set<std::string> ids;
    for (const auto& [id, count] : s.watchers) {
      if (count != 0) ids.insert(id);
    }
    return ids;
  });
}

bool FrameHub::extend_tag_interest(SteadyTime now, SteadyTime until) {
  return state_.update([&](State& s) {
    const bool open = s.tag_interest_until && *s.tag_interest_until > now;
    s.tag_interest_until = until;
    return open;
  });
}

bool FrameHub::tag_list_watched(SteadyTime now) const {
  return state_.read([&](const State& s) { return s.tag_interest_until && *s.tag_interest_until > now; });
}

template <typename T>
void LastGoodCopies::keep_failure(Slot<T>& kept, const core::Error& error, fmt::format_string<std::string&> warning) {
  if (kept.error != error) {
    std::string text = error.full();
    core::log::warn(kLog, warning, text);
  }
  kept.error = error;
}

template <typename T>
std::optional<T> LastGoodCopies::keep(Slot<T> State::*slot, const core::Result<T>& loaded,
                                      fmt::format_string<std::string&> warning) {
  return state_.update([&](State& s) {
    Slot<T>& kept = s.*slot;
    if (loaded) {
      kept.copy = std::make_shared<const T>(*loaded);
      kept.source.reset();
      kept.error.reset();
      return std::optional<T>(*kept.copy);
    }
    keep_failure(kept, loaded.error(), warning);
    return kept.copy ? std::optional<T>(*kept.copy) : std::nullopt;
  });
}

std::optional<std::vector<model::AlarmRule>> LastGoodCopies::keep_alarm_rules(
    const core::Result<std::vector<model::AlarmRule>>& loaded) {
  return keep(&State::alarm_rules, loaded, kAlarmRulesFailed);
}

template <typename T>
std::shared_ptr<const T> LastGoodCopies::share(Slot<T> State::*slot,
                                               const std::shared_ptr<const core::Result<T>>& loaded,
                                               fmt::format_string<std::string&> warning) {
  return state_.update([&](State& s) {
    Slot<T>& kept = s.*slot;
    if (*loaded) {
      if (kept.source != loaded) {
        kept.copy = std::shared_ptr<const T>(loaded, &loaded->value());
        kept.source = loaded;
      }
      kept.error.reset();
      return kept.copy;
    }
    keep_failure(kept, loaded->error(), warning);
    return kept.copy;
  });
}

std::shared_ptr<const std::vector<model::AlarmRule>> LastGoodCopies::share_alarm_rules(
    const std::shared_ptr<const core::Result<std::vector<model::AlarmRule>>>& loaded) {
  return share(&State::alarm_rules, loaded, kAlarmRulesFailed);
}

std::shared_ptr<const std::vector<model::HistoryGroup>> LastGoodCopies::share_history_groups(
    const std::shared_ptr<const core::Result<std::vector<model::HistoryGroup>>>& loaded) {
  return share(&State::history_groups, loaded, kHistoryFailed);
}

std::optional<std::vector<model::HistoryGroup>> LastGoodCopies::keep_history_groups(
    const core::Result<std::vector<model::HistoryGroup>>& loaded) {
  return keep(&State::history_groups, loaded, kHistoryFailed);
}

std::optional<model::OeeProjectConfig> LastGoodCopies::keep_oee(const core::Result<model::OeeProjectConfig>& loaded) {
  return keep(&State::oee, loaded, kOeeFailed);
}

std::shared_ptr<const model::OeeProjectConfig> LastGoodCopies::share_oee(
    const std::shared_ptr<const core::Result<model::OeeProjectConfig>>& loaded) {
  return share(&State::oee, loaded, kOeeFailed);
}

std::shared_ptr<const model::OeeProjectConfig> LastGoodCopies::oee() const {
  return state_.read([](const State& s) { return s.oee.copy; });
}
std::optional<std::string> LastGoodCopies::alarm_rules_error() const {
  return state_.read([](const State& s) { return s.alarm_rules.error.transform(&core::Error::full); });
}
std::optional<std::string> LastGoodCopies::history_error() const {
  return state_.read([](const State& s) { return s.history_groups.error.transform(&core::Error::full); });
}
std::optional<std::string> LastGoodCopies::oee_error() const {
  return state_.read([](const State& s) { return s.oee.error.transform(&core::Error::full); });
}

}  // namespace vexa::collect
