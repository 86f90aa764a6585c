#include "vexa-collect/src/frame_access.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "vexa-collect/src/collect_cycle.hpp"
#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/src/system_tags.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-project/src/project_source.hpp"

namespace vexa::collect::runtime {

asio::awaitable<ScreenSnapshot> screen_snapshot(std::shared_ptr<Runtime> rt, model::Screen screen) {
  co_return co_await screen_snapshot(std::move(rt), std::make_shared<const model::Screen>(std::move(screen)));
}

asio::awaitable<ScreenSnapshot> screen_snapshot(std::shared_ptr<Runtime> rt,
                                                std::shared_ptr<const model::Screen> screen) {
  // A cycle over a newer project that built the frame meanwhile leaves it
  // stored; the next round takes that newer project.
  constexpr int kRounds = 3;
  for (int round = 1; round <= kRounds; ++round) {
    if (auto frame = rt->live.latest_frame(screen->id)) co_return std::move(*frame);
    auto project = co_await take_project(rt);
    std::vector<std::shared_ptr<const model::Screen>> one{screen};
    auto frames = co_await collect_cycle(rt, std::move(project), std::move(one), false);
    if (frames && !frames->empty()) co_return std::move(frames->back());
  }
  co_return rt->live.latest_frame(screen->id).value_or(ScreenSnapshot{});
}

asio::awaitable<model::TagValueMap> current_tag_values(std::shared_ptr<Runtime> rt, std::vector<model::TagDef> tags) {
  // The project is taken before the lock, on the blocking pool: file I/O
  // under the collect-state lock would stall every frame reader.
  bool missing = false;
  const std::shared_ptr<const project::ProjectSource> source = rt->project;
  auto take = [source] { return source->snapshot(); };
  auto project = co_await run_blocking(*rt, take);
  if (const auto& listed = project->screen_list) missing = rt->live.any_without_frame(*listed);
  if (missing) {
    co_await collect_now(rt);
    project = co_await run_blocking(*rt, take);
  }
  co_return update_derived_tags(*rt, *project, tags, nullptr);
}

asio::awaitable<void> collect_missing_frames(std::shared_ptr<Runtime> rt, const project::ProjectSnapshot& project) {
  const auto& listed = project.screen_list;
  if (!listed) co_return;
  if (rt->live.any_without_frame(*listed)) co_await collect_now(rt);
}

std::shared_ptr<const model::TagValueMap> current_table_values(const Runtime& rt,
                                                               const project::ProjectSnapshot& project,
                                                               const model::TagValueMap& system) {
  const std::shared_ptr<const CycleProject> cycle = cycle_project(project);
  // The change count is read before the state: values computed from a later
  // state are kept under the earlier count, which the next call no longer
  // finds, never the other way round.
  TableValuesCache::Key key{rt.live.changes(), cycle, system, core::format_local(rt.clock.system(), "%H:%M:%S")};
  if (auto kept = rt.table_values.find(key)) return kept;
  std::shared_ptr<KeptTableValues> fill = rt.table_values.reusable();
  refill_table_values(rt, project, cycle, key.system, key.time, *fill);
  std::shared_ptr<const model::TagValueMap> values(fill, &fill->values);
  rt.table_values.keep(std::move(key), std::move(fill));
  return values;
}

void prepare_table_values(const Runtime& rt, const project::ProjectSnapshot& project,
                          const model::TagValueMap& system) {
  if (rt.table_values.has_spare()) return;
  auto fill = std::make_shared<KeptTableValues>();
  refill_table_values(rt, project, cycle_project(project), system, core::format_local(rt.clock.system(), "%H:%M:%S"),
                      *fill);
  rt.table_values.offer_spare(std::move(fill));
}

std::shared_ptr<const model::TagValueMap> NamedValuesCache::find(const Key& key) const {
  std::lock_guard lock(mutex_);
  if (values_ && key_ == key) return values_;
  return nullptr;
}

std::shared_ptr<model::TagValueMap> NamedValuesCache::reusable() const {
  std::lock_guard lock(mutex_);
  // Copies are handed out under the lock only: held by nobody else now, the
  // map is nobody's once taken out. The fence orders the last holder's reads
  // of it (before its release of the count) before the refill's writes.
  if (values_ && values_.use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
    return std::exchange(values_, nullptr);
  }
  return std::make_shared<model::TagValueMap>();
}

void NamedValuesCache::keep(Key key, std::shared_ptr<model::TagValueMap> values) const {
  std::lock_guard lock(mutex_);
  key_ = std::move(key);
  values_ = std::move(values);
}

TableNames::TableNames(std::shared_ptr<const CycleProject> made_over, std::vector<std::string> listed)
    : cycle(std::move(made_over)) {
  for (std::string& name : listed) names.insert(std::move(name));
  std::vector<std::string_view> calculated;
  for (const std::string& name : names) {
    if (cycle->calc_names.contains(name)) calculated.emplace_back(name);
  }
  for (const std::string& name : cycle->calc_names) {
    if (name.starts_with(model::kSystemTagPrefix)) calculated.emplace_back(name);
  }
  const std::vector<std::string> reached = cycle->calc.calc_reach(calculated);
  wanted.insert(names.begin(), names.end());
  for (const std::string& name : names) {
    if (const auto unread = cycle->unread_entries.find(name); unread != cycle->unread_entries.end()) {
      base.emplace(name, unread->second);
    }
  }
  if (reached.empty()) return;
  const NameSet part(reached.begin(), reached.end());
  std::vector<model::TagDef> defs;
  for (const model::TagDef& tag : cycle->tags) {
    if (tag.kind == model::TagKind::kCalc && part.contains(tag.name)) defs.push_back(tag);
  }
  calc = std::make_unique<const CalcPart>(std::move(defs), cycle->tags);
  wanted.insert(calc->inputs.begin(), calc->inputs.end());
  for (const auto& [name, entry] : calc->input_defaults) base.try_emplace(name, entry);
  const std::vector<std::string> whole = calc->calc.replaced();
  replaced.insert(whole.begin(), whole.end());
}

std::shared_ptr<const model::TagValueMap> current_values_of(const Runtime& rt, const project::ProjectSnapshot& project,
                                                            const TableNames& listed,
                                                            const model::TagValueMap& system) {
  // The change count is read before the state, as in current_table_values().
  TableValuesCache::Key key{rt.live.changes(), listed.cycle, system, core::format_local(rt.clock.system(), "%H:%M:%S")};
  if (auto kept = listed.values.find(key)) return kept;
  std::shared_ptr<model::TagValueMap> values = listed.values.reusable();
  refill_named_values(rt, project, *listed.cycle, listed.calc.get(), listed.wanted, listed.base, listed.replaced,
                      key.system, key.time, *values);
  listed.values.keep(std::move(key), values);
  return values;
}

}  // namespace vexa::collect::runtime
