/*
 * Carries out the confirmed plans that change tags, alarm rules and channels. Each executor turns
 * its plan into a project::change value, awaits the write through follow_up, and on success builds
 * a JSON details object and a summary sentence from what the write returned. Failures arrive as a
 * project::OpError, whose extra fields (impact, bound tags, details) are turned into a conflict
 * message where the plan kind has its own wording; otherwise the inner error is passed on. The
 * executors share no state beyond the AppState they are given.
 */
#include "vexa-server/src/plans/apply_parts.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-collect/src/alarm_step.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-project/src/change.hpp"
#include "vexa-server/src/follow_up/write_follow_up.hpp"

namespace vexa::server::plans {
namespace {

namespace j = core::json;

// The separator goes in only once `out` has text, so {"a", "b"} gives "a；b", an empty list gives
// an empty string, and a leading empty part leaves no separator behind.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += "；";
    out += p;
  }
  return out;
}

// Used where the re-check finds that the project no longer allows the plan; the conflict kind sets
// this apart from failures passed on with their own kind.
core::Error refused(std::string message) { return core::Error(std::move(message), core::ErrorKind::kConflict); }

j::Array strings(const std::vector<std::string>& items) {
  j::Array out;
  for (const std::string& s : items) out.emplace_back(s);
  return out;
}

// Counts the effective channels of the configuration, so the totals in the details follow
// model::effective_channels() and not a list read directly from the file.
std::uint64_t channel_count(const model::CollectConfig& config) { return model::effective_channels(config).size(); }

// A refusal of a channel change, worded as the channel plans word it: a
// change whose checks listed problems, or a deletion of an unknown or last
// channel, or of one that tags still name.
core::Error channel_refusal(project::OpError e, const std::string& id) {
  // The most specific cause is tested first: bound tags, then listed problems, then the bare error
  // kind. With three tags on channel "c1" the message names "c1" and the count 3, even if
  // `details` is set too.
  if (e.bound_tags)
    return refused(fmt::format("二次校验失败：通道「{}」下仍有 {} 个绑定变量", id, e.bound_tags->size()));
  if (e.details) return refused(fmt::format("二次校验失败：{}", joined(*e.details)));
  const core::ErrorKind kind = e.error.kind();
  // An empty id means the caller has no channel to name, as with an upsert; such an error skips
  // this wording and keeps its own text. With an id, not-found and conflict share one message,
  // since either can stand for a deletion that is no longer possible.
  if (!id.empty() && (kind == core::ErrorKind::kNotFound || kind == core::ErrorKind::kConflict)) {
    return refused(fmt::format("二次校验失败：通道「{}」不存在或是最后一条通道", id));
  }
  // Other failures keep their own kind and text. The explicit move is needed because `error` is a
  // member of `e`, which a return statement would otherwise copy.
  return std::move(e.error);
}

}  // namespace

asio::awaitable<Outcome> execute(net::AppState state, RenameTagAction plan) {
  // Both names are copied into the change, because the details and the summary below still need
  // them.
  project::change::RenameTag change{plan.from, plan.to};
  auto done = co_await follow_up::write(state, std::move(change));
  // Only the inner error is passed on; the other fields of the OpError are dropped here.
  if (!done) co_return core::fail(std::move(done.error().error));
  const tags::batch::RenameOutcome& o = *done;
  j::Object details;
  details.insert_or_assign("from", plan.from);
  details.insert_or_assign("to", plan.to);
  details.insert_or_assign("touched_screens", strings(o.touched_screens));
  details.insert_or_assign("touched_alarms", std::uint64_t{o.touched_alarms});
  details.insert_or_assign("touched_history_groups", std::uint64_t{o.touched_history_groups});
  // The key is plural while the member it is filled from is not; readers of the answer depend on
  // the key.
  details.insert_or_assign("touched_oee_equipments", std::uint64_t{o.touched_oee_equipment});
  co_return Applied{
      fmt::format("已将变量「{}」改名为「{}」，联动更新 {} 张画面、{} 条报警、{} 个历史组、{} 台 OEE 设备", plan.from,
                  plan.to, o.touched_screens.size(), o.touched_alarms, o.touched_history_groups,
                  o.touched_oee_equipment),
      std::move(details)};
}

asio::awaitable<Outcome> execute(net::AppState state, DeleteTagAction plan) {
  project::change::DeleteTag change{plan.name};
  auto done = co_await follow_up::write(state, std::move(change));
  if (!done) {
    project::OpError& e = done.error();
    // References may have appeared since the plan was made. The refusal gives their number from
    // the fresh impact, so two references found now are reported as 2 whatever the plan's author
    // saw earlier.
    if (e.impact) {
      co_return core::fail(refused(
          fmt::format("二次检查发现变量「{}」现已被 {} 处引用，已阻断删除", plan.name, e.impact->references.size())));
    }
    // A tag that is already gone is reported as a conflict, not as not-found: the plan no longer
    // fits the project.
    if (e.error.kind() == core::ErrorKind::kNotFound) {
      co_return core::fail(refused(fmt::format("变量「{}」已不存在", plan.name)));
    }
    co_return core::fail(std::move(e.error));
  }
  j::Object details;
  details.insert_or_assign("deleted", plan.name);
  co_return Applied{fmt::format("已安全删除未使用变量「{}」", plan.name), std::move(details)};
}

asio::awaitable<Outcome> execute(net::AppState state, UpsertTagsAction plan) {
  // Read before the list is moved into the change. It counts the entries of the plan, while the
  // added and updated figures come from the write.
  const std::size_t requested = plan.tags.size();
  project::change::UpsertTags change{std::move(plan.tags)};
  auto done = co_await follow_up::write(state, std::move(change));
  if (!done) co_return core::fail(std::move(done.error().error));
  j::Object details;
  details.insert_or_assign("added", done->added);
  details.insert_or_assign("total_tags", done->total);
  details.insert_or_assign("updated", done->updated);
  co_return Applied{fmt::format("已写入 {} 个点表变量（新增 {}、更新 {}）", requested, done->added, done->updated),
                    std::move(details)};
}

asio::awaitable<Outcome> execute(net::AppState state, UpsertAlarmRuleAction plan) {
  project::change::UpsertAlarmRule change{std::move(plan.rule)};
  auto done = co_await follow_up::apply(state, std::move(change));
  if (!done) co_return core::fail(std::move(done.error().error));
  // Reached only after a successful write, and awaited so that the alarms have been evaluated
  // again by the time the answer goes out. The other executors here go through follow_up::write()
  // and have no such step of their own.
  co_await collect::runtime::reevaluate_alarms(state.runtime);
  const model::AlarmRule& rule = done->rule;
  j::Object details;
  details.insert_or_assign("rule_id", rule.id);
  details.insert_or_assign("updated", done->updated);
  co_return Applied{fmt::format("已{}报警规则「{}」({})", done->updated ? "更新" : "新增", rule.name, rule.id),
                    std::move(details)};
}

asio::awaitable<Outcome> execute(net::AppState state, UpsertChannelAction plan) {
  // The runtime puts the saved configuration in force from the snapshot
  // the write installed, after the lock is released.
  project::change::UpsertChannel change{std::move(plan.channel)};
  auto done = co_await follow_up::write(state, std::move(change));
  // The empty id keeps the "unknown or last channel" wording, which belongs to deletions, away
  // from upserts.
  if (!done) co_return core::fail(channel_refusal(std::move(done.error()), {}));
  const bool updated = done->updated;
  j::Object details;
  details.insert_or_assign("channel", model::channel_config_to_value(done->channel));
  // Counted on the configuration returned by the write, so a newly added channel is included.
  details.insert_or_assign("total_channels", channel_count(done->config));
  co_return Applied{
      fmt::format("已{}通信通道「{}」({})", updated ? "更新" : "新增", done->channel.name, done->channel.id),
      std::move(details)};
}

asio::awaitable<Outcome> execute(net::AppState state, DeleteChannelAction plan) {
  project::change::DeleteChannel change{plan.id, plan.force};
  auto done = co_await follow_up::write(state, std::move(change));
  if (!done) co_return core::fail(channel_refusal(std::move(done.error()), plan.id));
  j::Object details;
  details.insert_or_assign("deleted", plan.id);
  // The result of this change is the configuration itself, so the count is taken from it directly.
  details.insert_or_assign("remaining_channels", channel_count(*done));
  co_return Applied{fmt::format("已删除通信通道「{}」", plan.id), std::move(details)};
}

}  // namespace vexa::server::plans
