#include "vexa-server/src/plans/store.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-server/src/plans/files.hpp"

namespace vexa::server::plans {

namespace {

constexpr std::string_view kPlanLog = "orvanta::mcp_plan";

class SystemPlanClock final : public PlanClock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

std::int64_t epoch_ms(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

bool expired(std::int64_t now_ms, std::int64_t created_at_ms) {
  return plan_age_ms(now_ms, created_at_ms) >= kPlanLifetimeMs;
}

// Plan files are "<stem>.json": the text after the last '.' exactly "json",
// and a name made only of its extension (".json") has none.
bool is_plan_file_name(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "json") == 0;
}

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace

const PlanClock& PlanClock::system() {
  static const SystemPlanClock clock;
  return clock;
}

std::int64_t plan_age_ms(std::int64_t now_ms, std::int64_t created_at_ms) {
  std::int64_t age = 0;
  if (!__builtin_sub_overflow(now_ms, created_at_ms, &age)) return age;
  // Overflow: the true difference lies beyond the limit on the side of now.
  return now_ms < created_at_ms ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

PlanStore::PlanStore(std::optional<std::filesystem::path> folder, const PlanClock& clock, core::AtomicFileOps& ops)
    : folder_(std::move(folder)), clock_(clock), ops_(ops) {}

std::optional<std::filesystem::path> plan_file_path(const PlanStore& store, std::string_view id) {
  if (!store.folder_ || id.empty()) return std::nullopt;
  if (id.find_first_of("/\\:") != std::string_view::npos || id.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  return *store.folder_ / (std::string(id) + ".json");
}

void remove_plan_file(const PlanStore& store, std::string_view id) {
  if (auto path = plan_file_path(store, id)) remove_quietly(*path);
}

void purge_expired_plans(const PlanStore& store, PlanMap& plans) {
  const std::int64_t now = epoch_ms(store.clock_.now());
  std::vector<std::string> old;
  for (const auto& [id, plan] : plans) {
    if (expired(now, plan.created_at_ms)) old.push_back(id);
  }
  for (const std::string& id : old) {
    plans.erase(id);
    remove_plan_file(store, id);
  }
  while (plans.size() >= kPlanLimit) {
    const auto oldest = std::min_element(plans.begin(), plans.end(), [](const auto& a, const auto& b) {
      return a.second.created_at_ms < b.second.created_at_ms;
    });
    const std::string id = oldest->first;
    plans.erase(oldest);
    remove_plan_file(store, id);
  }
}

void PlanStore::write_plan_file(const PendingPlan& plan) const {
  auto stored = to_persisted(plan.action);
  if (!stored || !folder_) return;
  std::error_code ec;
  std::filesystem::create_directories(*folder_, ec);
  const auto path = plan_file_path(*this, plan.id);
  if (!path) return;
  const std::string text =
      serialize_persisted_plan(PersistedPlan{plan.id, plan.action_label, plan.created_at_ms, std::move(*stored)});
  // A failed write leaves the plan in memory only; the caller is not told.
  (void)core::write_atomic(*path, text, true, ops_);
}

std::string create_plan(PlanStore& store, std::string action_label, PlanAction action) {
  std::lock_guard lock(store.mutex_);
  purge_expired_plans(store, store.plans_);
  const auto now = store.clock_.now();
  const std::string hms = core::format_local(now, "%H%M%S");
  std::string id;
  do {
    const std::uint64_t n = store.counter_.fetch_add(1);
    id = fmt::format("plan-{}-{:04}", hms, n);
  } while (store.plans_.contains(id));
  PendingPlan plan{id, std::move(action_label), epoch_ms(now), std::move(action)};
  store.write_plan_file(plan);
  store.plans_.insert_or_assign(id, std::move(plan));
  return id;
}

std::optional<PendingPlan> PlanStore::take(std::string_view id) {
  const std::string_view key = core::trim_unicode(id);
  std::lock_guard lock(mutex_);
  purge_expired_plans(*this, plans_);
  std::optional<PendingPlan> out;
  if (auto it = plans_.find(std::string(key)); it != plans_.end()) {
    out = std::move(it->second);
    plans_.erase(it);
  }
  remove_plan_file(*this, key);
  return out;
}

bool PlanStore::discard(std::string_view id) {
  const std::string_view key = core::trim_unicode(id);
  std::lock_guard lock(mutex_);
  const bool held = plans_.erase(std::string(key)) > 0;
  remove_plan_file(*this, key);
  return held;
}

bool PlanStore::holds(std::string_view id) {
  std::lock_guard lock(mutex_);
  purge_expired_plans(*this, plans_);
  return plans_.contains(std::string(core::trim_unicode(id)));
}

std::optional<std::string> PlanStore::peek_action_label(std::string_view id) {
  std::lock_guard lock(mutex_);
  const auto it = plans_.find(std::string(core::trim_unicode(id)));
  if (it == plans_.end()) return std::nullopt;
  return it->second.action_label;
}

std::size_t PlanStore::size() {
  std::lock_guard lock(mutex_);
  return plans_.size();
}

void PlanStore::reload_file(const std::filesystem::path& path, std::int64_t now_ms) {
  auto text = read_whole(path);
  if (!text || !core::is_valid_utf8(*text)) return;
  auto plan = deserialize_persisted_plan(*text);
  if (!plan) {
    if (auto why = unreadable_screen(*text)) {
      core::log::warn(kPlanLog, "待确认变更计划 {} 中的画面已无法读取（{}），该计划已删除", core::display_path(path),
                      *why);
    }
    remove_quietly(path);
    return;
  }
  if (expired(now_ms, plan->created_at_ms)) {
    remove_quietly(path);
    return;
  }
  std::string id = plan->id;
  plans_.insert_or_assign(std::move(id), PendingPlan{std::move(plan->id), std::move(plan->action_label),
                                                     plan->created_at_ms, from_persisted(std::move(plan->action))});
}

void PlanStore::reload() {
  std::lock_guard lock(mutex_);
  plans_.clear();
  if (!folder_) return;
  const std::int64_t now = epoch_ms(clock_.now());
  std::error_code ec;
  std::filesystem::directory_iterator it(*folder_, ec);
  if (ec) return;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path& path = it->path();
    if (!is_plan_file_name(path.filename().string())) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    reload_file(path, now);
  }
}

}  // namespace vexa::server::plans
