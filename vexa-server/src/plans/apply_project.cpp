#include "vexa-server/src/plans/apply_parts.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-collect/src/alarm_step.hpp"
#include "vexa-collect/src/channel_service.hpp"
#include "vexa-collect/src/config_update.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-model/src/collect_secrets.hpp"
#include "vexa-project/src/channel_ops.hpp"
#include "vexa-project/src/project_batch.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/tag_ops.hpp"
#include "vexa-project/src/tag_project.hpp"
#include "vexa-server/src/plans/write_follow_up.hpp"
#include "vexa-tags/src/batch.hpp"
#include "vexa-tags/src/batch_rename.hpp"

namespace vexa::server::mcp_plan::apply {
namespace {

namespace j = core::json;

constexpr std::string_view kPlanLog = "orvanta::mcp_plan";

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += "；";
    out += p;
  }
  return out;
}

core::Error refused(std::string message) { return core::Error(std::move(message), core::ErrorKind::kConflict); }

j::Array strings(const std::vector<std::string>& items) {
  j::Array out;
  for (const std::string& s : items) out.emplace_back(s);
  return out;
}

// The batch of a rename: what it touched, and the other files it reads that
// could be read. A file that could not be read stood in as empty (or as the
// default) and is left alone, named in a warning.
project::ProjectBatch rename_batch(const project::ProjectSnapshot& snap, project::TagProject& p,
                                   const tags::batch::RenameOutcome& outcome) {
  project::ProjectBatch batch = project::renamed_files(p, std::move(p.tags), outcome);
  if (!batch.alarm_rules) batch.alarm_rules = std::move(p.alarm_rules);
  if (const auto& groups = snap.history_groups(); !groups) {
    core::log::warn(kPlanLog, "改名未写入 {}：该文件无法读取（{}）", project::kHistoryFile, groups.error().full());
  } else if (!batch.history_groups) {
    batch.history_groups = std::move(p.history_groups);
  }
  if (const auto& oee = snap.oee(); !oee) {
    core::log::warn(kPlanLog, "改名未写入 {}：该文件无法读取（{}）", project::kOeeFile, oee.error().full());
  } else if (!batch.oee) {
    batch.oee = std::move(p.oee);
  }
  return batch;
}

core::Result<tags::batch::RenameOutcome> rename_step(const ProjectStore& store, const action::RenameTag& plan,
                                  const std::vector<model::TagDef>& system_tags) {
  const auto snap = store.snapshot();
  auto loaded = project::load_tag_project(*snap);
  if (!loaded) return core::fail(std::move(loaded.error()));
  project::TagProject& p = *loaded;
  const auto named = [&p](std::string_view name) {
    return std::find_if(p.tags.begin(), p.tags.end(), [&](const model::TagDef& t) { return t.name == name; });
  };
  if (named(plan.from) == p.tags.end()) return core::fail(refused(fmt::format("变量「{}」已不存在", plan.from)));
  if (plan.to != plan.from && named(plan.to) != p.tags.end()) {
    return core::fail(refused(fmt::format("目标变量名「{}」已存在", plan.to)));
  }
  core::Result<tags::batch::RenameOutcome> outcome = tags::batch::RenameOutcome{};
  if (plan.to != plan.from) {
    tags::batch::BatchRenamePlan one;
    one.items.push_back(tags::batch::BatchRenameItem{plan.from, plan.to, 0, std::nullopt});
    outcome = tags::batch::rename_tags(tags::batch::rename_map(one), p.tags, p.screens, p.alarm_rules,
                                       p.history_groups, p.oee.equipments);
    if (!outcome) return core::fail(std::move(outcome.error()));
  }
  // Formulas may read the System_* tags, as everywhere else tags are saved.
  if (auto unsound = project::check_calc_tags(p.tags, system_tags); !unsound.empty()) {
    return core::fail(refused(fmt::format("改名后计算点校验失败：{}", joined(unsound))));
  }
  const project::ProjectBatch batch = rename_batch(*snap, p, *outcome);
  if (auto saved = project::save_batch(store, batch); !saved) return core::fail(std::move(saved.error()));
  return std::move(*outcome);
}

struct Merged {
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t total = 0;
};

core::Result<Merged> upsert_step(const ProjectStore& store, const action::UpsertTags& plan,
                                 const project::TagChecks& checks) {
  const auto snap = store.snapshot();
  const auto& loaded = snap->tags();
  if (!loaded) return core::fail(loaded.error());
  std::vector<model::TagDef> table = *loaded;
  Merged m;
  for (const model::TagDef& tag : plan.tags) {
    if (auto problems = project::tag_problems(*snap, checks, tag); !problems.empty()) {
      return core::fail(refused(fmt::format("二次校验失败：{}", joined(problems))));
    }
    const auto same = std::find_if(table.begin(), table.end(), [&](const model::TagDef& t) { return t.name == tag.name; });
    if (same != table.end()) {
      *same = tag;
      ++m.updated;
    } else {
      table.push_back(tag);
      ++m.added;
    }
  }
  if (auto unsound = project::check_calc_tags(table, checks.system_tags); !unsound.empty()) {
    return core::fail(refused(fmt::format("二次校验计算点失败：{}", joined(unsound))));
  }
  m.total = table.size();
  if (auto saved = project::save_tags(store, std::move(table)); !saved) return core::fail(std::move(saved.error()));
  return m;
}

core::Result<bool> rule_step(const ProjectStore& store, const model::AlarmRule& rule) {
  auto rules = project::load_alarm_rules(store);
  if (!rules) return core::fail(std::move(rules.error()));
  const auto same = std::find_if(rules->begin(), rules->end(), [&](const model::AlarmRule& r) { return r.id == rule.id; });
  const bool updated = same != rules->end();
  if (updated) {
    *same = rule;
  } else {
    rules->push_back(rule);
  }
  if (auto saved = project::save_alarm_rules(store, std::move(*rules)); !saved) return core::fail(std::move(saved.error()));
  return updated;
}

std::uint64_t channel_count(const model::CollectConfig& config) { return model::effective_channels(config).size(); }

}  // namespace

asio::awaitable<Outcome> rename_tag(AppState state, action::RenameTag plan, WriteGuard& lock) {
  const ProjectStore& store = *state.project;
  const project::TagChecks checks = follow_up::tag_checks(state);
  auto step = [&store, &plan, &checks] { return rename_step(store, plan, checks.system_tags); };
  core::Result<tags::batch::RenameOutcome> done = co_await state.blocking.run(step);
  if (!done) co_return core::fail(std::move(done.error()));
  lock.release();
  co_await follow_up::runtime_took_write(state);
  const tags::batch::RenameOutcome& o = *done;
  j::Object details;
  details.insert_or_assign("from", plan.from);
  details.insert_or_assign("to", plan.to);
  details.insert_or_assign("touched_screens", strings(o.touched_screens));
  details.insert_or_assign("touched_alarms", std::uint64_t{o.touched_alarms});
  details.insert_or_assign("touched_history_groups", std::uint64_t{o.touched_history_groups});
  details.insert_or_assign("touched_oee_equipments", std::uint64_t{o.touched_oee_equipment});
  co_return Applied{fmt::format("已将变量「{}」改名为「{}」，联动更新 {} 张画面、{} 条报警、{} 个历史组、{} 台 OEE 设备", plan.from,
                                plan.to, o.touched_screens.size(), o.touched_alarms, o.touched_history_groups,
                                o.touched_oee_equipment),
                    std::move(details)};
}

asio::awaitable<Outcome> delete_tag(AppState state, action::DeleteTag plan, WriteGuard& lock) {
  const ProjectStore& store = *state.project;
  auto step = [&store, &plan]() -> core::Result<void> {
    auto loaded = project::load_tag_project(*store.snapshot());
    if (!loaded) return core::fail(std::move(loaded.error()));
    project::TagProject& p = *loaded;
    const tags::batch::TagImpact impact = tags::batch::delete_check(plan.name, p.tags, p.screens, p.alarm_rules,
                                                                    p.history_groups, p.oee.equipments);
    if (impact.blocked) {
      return core::fail(refused(fmt::format("二次检查发现变量「{}」现已被 {} 处引用，已阻断删除", plan.name,
                                            impact.references.size())));
    }
    if (std::erase_if(p.tags, [&](const model::TagDef& t) { return t.name == plan.name; }) == 0) {
      return core::fail(refused(fmt::format("变量「{}」已不存在", plan.name)));
    }
    return project::save_tags(store, std::move(p.tags));
  };
  core::Result<void> done = co_await state.blocking.run(step);
  if (!done) co_return core::fail(std::move(done.error()));
  lock.release();
  co_await follow_up::runtime_took_write(state);
  j::Object details;
  details.insert_or_assign("deleted", plan.name);
  co_return Applied{fmt::format("已安全删除未使用变量「{}」", plan.name), std::move(details)};
}

asio::awaitable<Outcome> upsert_tags(AppState state, action::UpsertTags plan, WriteGuard& lock) {
  const ProjectStore& store = *state.project;
  const project::TagChecks checks = follow_up::tag_checks(state);
  auto step = [&store, &plan, &checks] { return upsert_step(store, plan, checks); };
  core::Result<Merged> done = co_await state.blocking.run(step);
  if (!done) co_return core::fail(std::move(done.error()));
  lock.release();
  co_await follow_up::runtime_took_write(state);
  j::Object details;
  details.insert_or_assign("added", done->added);
  details.insert_or_assign("total_tags", done->total);
  details.insert_or_assign("updated", done->updated);
  co_return Applied{fmt::format("已写入 {} 个点表变量（新增 {}、更新 {}）", plan.tags.size(), done->added, done->updated),
                    std::move(details)};
}

asio::awaitable<Outcome> upsert_alarm_rule(AppState state, action::UpsertAlarmRule plan, WriteGuard& lock) {
  const ProjectStore& store = *state.project;
  const model::AlarmRule& rule = plan.rule;
  auto step = [&store, &rule] { return rule_step(store, rule); };
  core::Result<bool> updated = co_await state.blocking.run(step);
  if (!updated) co_return core::fail(std::move(updated.error()));
  lock.release();
  co_await collect::runtime::reevaluate_alarms(state.runtime);
  j::Object details;
  details.insert_or_assign("rule_id", rule.id);
  details.insert_or_assign("updated", *updated);
  co_return Applied{fmt::format("已{}报警规则「{}」({})", *updated ? "更新" : "新增", rule.name, rule.id),
                    std::move(details)};
}

asio::awaitable<Outcome> upsert_channel(AppState state, action::UpsertChannel plan, WriteGuard& lock) {
  model::CollectConfig config = follow_up::collect_in_force(state);
  // A masked password that came back keeps the stored one, as in every
  // channel write.
  model::keep_stored_passwords(plan.channel, config);
  auto normalised = project::checked_channel(plan.channel, collect::plugins_of(*state.runtime));
  if (!normalised) {
    const project::OpError& e = normalised.error();
    if (e.details) co_return core::fail(refused(fmt::format("二次校验失败：{}", joined(*e.details))));
    co_return core::fail(e.error);
  }
  const bool updated = project::place_channel(config, *normalised);
  core::Result<model::CollectConfig> in_force =
      co_await collect::runtime::update_collect_config(state.runtime, std::move(config));
  if (!in_force) co_return core::fail(std::move(in_force.error()));
  lock.release();
  j::Object details;
  details.insert_or_assign("channel", model::channel_config_to_value(*normalised));
  details.insert_or_assign("total_channels", channel_count(*in_force));
  co_return Applied{fmt::format("已{}通信通道「{}」({})", updated ? "更新" : "新增", normalised->name, normalised->id),
                    std::move(details)};
}

asio::awaitable<Outcome> delete_channel(AppState state, action::DeleteChannel plan, WriteGuard& lock) {
  model::CollectConfig config = follow_up::collect_in_force(state);
  const ProjectStore& store = *state.project;
  auto read_tags = [&store] {
    auto tags = project::load_tags(store);
    return tags ? std::move(*tags) : std::vector<model::TagDef>{};
  };
  const std::vector<model::TagDef> tags = co_await state.blocking.run(read_tags);
  const project::ChannelRemoval removal = project::channel_removal(config, tags, plan.id);
  if (!removal.removable()) {
    co_return core::fail(refused(fmt::format("二次校验失败：通道「{}」不存在或是最后一条通道", plan.id)));
  }
  if (!plan.force && !removal.bound_tags.empty()) {
    co_return core::fail(
        refused(fmt::format("二次校验失败：通道「{}」下仍有 {} 个绑定变量", plan.id, removal.bound_tags.size())));
  }
  project::remove_channel(config, plan.id);
  core::Result<model::CollectConfig> in_force =
      co_await collect::runtime::update_collect_config(state.runtime, std::move(config));
  if (!in_force) co_return core::fail(std::move(in_force.error()));
  lock.release();
  j::Object details;
  details.insert_or_assign("deleted", plan.id);
  details.insert_or_assign("remaining_channels", channel_count(*in_force));
  co_return Applied{fmt::format("已删除通信通道「{}」", plan.id), std::move(details)};
}

}  // namespace vexa::server::mcp_plan::apply
