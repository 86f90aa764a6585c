/*
 * Previews changes of tags, channels and alarm rules against the project as it stands. The
 * functions follow one pattern: clean the request's texts where needed, read the project, collect
 * problems in `errors`, fill in summary and impact, and let decide() store the action or block the
 * preview. A project read that a check depends on ends the call as a failure, while a problem of
 * the request only adds an error. Nothing is written to the project here: merges are done on local
 * copies. The request's values are moved into the action last, because summary and impact still
 * read them.
 */
#include "vexa-server/src/plans/preview_parts.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "vexa-alarm/src/rules.hpp"
#include "vexa-collect/src/channel_service.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-project/src/driver_protocols.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/number_format.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-project/src/channel_ops.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/tag_ops.hpp"
#include "vexa-project/src/tag_project.hpp"
#include "vexa-server/src/plans/write_follow_up.hpp"
#include "vexa-tags/src/batch_rename.hpp"
#include "vexa-tags/src/table_io.hpp"

namespace vexa::server::mcp_plan::preview {
namespace {

namespace j = core::json;

j::Array strings(const std::vector<std::string>& items) {
  j::Array out;
  for (const std::string& s : items) out.emplace_back(s);
  return out;
}

// An absent text becomes JSON null, so its key still appears in the impact.
j::Value optional_text(const std::optional<std::string>& s) { return s ? j::Value(*s) : j::Value(); }

// Compares exactly, with case and blanks counting, so callers pass names that are already trimmed.
bool has_tag(const std::vector<model::TagDef>& table, std::string_view name) {
  return std::any_of(table.begin(), table.end(), [&](const model::TagDef& t) { return t.name == name; });
}

std::string trimmed(std::string_view s) { return std::string(core::trim_unicode(s)); }

constexpr std::string_view kSystemPrefix = "System_";

}  // namespace

core::Result<PlanPreview> upsert_tags(const AppState& state, request::UpsertTags req) {
  PlanPreview p = begin("upsert_tags");
  if (req.tags.empty()) p.errors.emplace_back("tags 列表不能为空");
  // One snapshot serves the whole call, so the single-tag checks and the merge below see the same
  // state of the project.
  const auto snap = state.project->snapshot();
  const project::TagChecks checks = follow_up::tag_checks(state);
  std::set<std::string> seen;
  std::vector<model::TagDef> carried;
  for (model::TagDef& tag : req.tags) {
    // Trimming comes before the two name tests, so that surrounding blanks can neither hide the
    // system prefix nor make a repeated name look new.
    tag.name = trimmed(tag.name);
    // Either sign is enough: the system kind under any name, or the prefix under any kind. The
    // prefix test respects case.
    if (tag.kind == model::TagKind::kSystem || tag.name.starts_with(kSystemPrefix)) {
      p.errors.push_back(fmt::format("变量「{}」为系统保留名，不允许写入", tag.name));
      continue;
    }
    // The first tag of a name is kept and later ones are reported: "A1" followed by " A1 " gives
    // one carried tag and one error.
    if (!seen.insert(tag.name).second) {
      p.errors.push_back(fmt::format("请求内变量名「{}」重复", tag.name));
      continue;
    }
    // A tag with problems is still carried, so the counts, the names and the calculation check
    // cover it too. The errors themselves keep the plan from being stored.
    for (std::string& problem : project::tag_problems(*snap, checks, tag)) p.errors.push_back(std::move(problem));
    carried.push_back(std::move(tag));
  }

  const auto& loaded = snap->tags();
  // A working copy of the table as it would look after the write. It serves the counts and the
  // check below and is then discarded; the plan holds just the carried tags.
  std::vector<model::TagDef> merged = loaded ? *loaded : std::vector<model::TagDef>{};
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  for (const model::TagDef& tag : carried) {
    // With A and B in the table and B and C requested, B replaces its entry and C is appended: one
    // updated, one added, three merged. Carried names are unique, so the two counts add up to the
    // number of carried tags.
    const auto same = std::find_if(merged.begin(), merged.end(), [&](const model::TagDef& t) { return t.name == tag.name; });
    if (same != merged.end()) {
      *same = tag;
      ++updated;
    } else {
      merged.push_back(tag);
      ++added;
    }
  }
  // Runs on the merged table rather than on the request, so the calculated tags are checked
  // together with the tags that arrive in the same request.
  for (std::string& problem : project::check_calc_tags(merged, checks.system_tags)) p.errors.push_back(std::move(problem));

  p.summary = p.errors.empty()
                  ? fmt::format("将写入 {} 个变量（新增 {}、更新 {}），全部通过协议地址与计算点校验", carried.size(), added, updated)
                  : fmt::format("批量写入点表预检未通过，共 {} 项错误", p.errors.size());
  j::Object impact;
  impact.insert_or_assign("total_requested", std::uint64_t{carried.size()});
  impact.insert_or_assign("added", added);
  impact.insert_or_assign("updated", updated);
  j::Array names;
  for (const model::TagDef& t : carried) names.emplace_back(t.name);
  impact.insert_or_assign("names", std::move(names));
  p.impact = std::move(impact);
  // Comes after the impact, which lists the names from `carried` before it is moved away.
  decide(*state.plans, p, action::UpsertTags{std::move(carried)});
  return p;
}

core::Result<PlanPreview> rename_tag(const AppState& state, request::RenameTag req) {
  std::string from = trimmed(req.from);
  std::string to = trimmed(req.to);
  PlanPreview p = begin("rename_tag");
  // An invalid new name does not end the preview. The checks go on, so the answer can list several
  // problems at once.
  if (!tags::table_io::is_valid_tag_name(to)) {
    p.errors.push_back(fmt::format(
        "变量名 '{}' 无效：需以字母或下划线开头，仅含字母/数字/下划线/点（1-64 字符且不能是保留字）", to));
  }
  const auto snap = state.project->snapshot();
  const auto& table = snap->tags();
  // Without the table neither the names nor the references can be checked, so this is a failure
  // and not an entry in `errors`.
  if (!table) return core::fail(table.error());
  if (!has_tag(*table, from)) p.errors.push_back(fmt::format("变量「{}」不存在", from));
  // The comparison with `from` keeps a tag from colliding with itself when both names are equal.
  if (to != from && has_tag(*table, to)) p.errors.push_back(fmt::format("目标变量名「{}」已存在", to));
  auto uses = project::load_tag_uses(*snap);
  if (!uses) return core::fail(std::move(uses.error()));
  // Worked out even when there are errors, so a blocked preview also shows the references that
  // were found.
  const tags::batch::TagImpact impact = tags::batch::rename_preview(from, to, *table, uses->screens, uses->alarm_rules,
                                                                    uses->history_groups, uses->oee.equipments);
  p.summary = p.errors.empty() ? fmt::format("改名变量「{}」->「{}」：将联动更新 {} 处引用（画面/计算点/报警/历史/OEE）", from,
                                             to, impact.references.size())
                               : fmt::format("改名变量预检未通过：{}", joined(p.errors, "；"));
  p.impact = j::to_value(impact);
  decide(*state.plans, p, action::RenameTag{std::move(from), std::move(to)});
  return p;
}

core::Result<PlanPreview> delete_tag(const AppState& state, request::DeleteTag req) {
  std::string name = trimmed(req.name);
  PlanPreview p = begin("delete_tag");
  const auto snap = state.project->snapshot();
  const auto& table = snap->tags();
  if (!table) return core::fail(table.error());
  if (!has_tag(*table, name)) p.errors.push_back(fmt::format("变量「{}」不存在", name));
  auto uses = project::load_tag_uses(*snap);
  if (!uses) return core::fail(std::move(uses.error()));
  const tags::batch::TagImpact impact = tags::batch::delete_check(name, *table, uses->screens, uses->alarm_rules,
                                                                  uses->history_groups, uses->oee.equipments);
  // Any use that the check counts as blocking turns into one error giving the number of
  // references; the references themselves are in the impact.
  if (impact.blocked) {
    p.errors.push_back(fmt::format("变量「{}」正在被 {} 处引用，禁止直接删除，请先解绑或删除关联配置", name,
                                   impact.references.size()));
  }
  // The deletion summary can promise that there are no conflicts because a blocking reference has
  // already become an error above.
  p.summary = p.errors.empty() ? fmt::format("删除未使用变量「{}」：无任何引用冲突，确认后可执行", name)
                               : fmt::format("删除变量「{}」已拦截：{}", name, joined(p.errors, "；"));
  p.impact = j::to_value(impact);
  decide(*state.plans, p, action::DeleteTag{std::move(name)});
  return p;
}

core::Result<PlanPreview> upsert_channel(const AppState& state, request::UpsertChannel req) {
  PlanPreview p = begin("upsert_channel");
  const model::ChannelConfig& channel = req.channel;
  // The driver check normalises a copy itself; a failed normalisation is its
  // one message.
  p.errors = project::resolve_driver(channel, collect::plugins_of(*state.runtime));
  // Normalised once more here because the driver check returns only messages. The result supplies
  // the label, the impact and the stored action, so the plan holds the normalised channel and not
  // the request's text.
  const auto normalised = model::normalize_channel(channel);
  model::CollectConfig config = follow_up::collect_in_force(state);
  // Places the channel in the local copy of the configuration just for the answer whether it
  // replaced one. A channel that could not be normalised skips this and counts as no update.
  const bool is_update = normalised && project::place_channel(config, *normalised);
  const std::string label = normalised ? fmt::format("「{}」({})", normalised->name, normalised->id)
                                       : fmt::format("「{}」", channel.id);
  if (!p.errors.empty()) {
    p.summary = fmt::format("通信通道 {} 预检未通过，共 {} 项错误", label, p.errors.size());
  } else if (is_update) {
    p.summary = fmt::format("将增量更新通信通道 {}（仅重置本通道，不影响其他通道）", label);
  } else {
    p.summary = fmt::format("将新增通信通道 {}（协议 {}，只读模式）", label, channel.protocol);
  }
  j::Object impact;
  impact.insert_or_assign("channel", model::channel_config_to_value(normalised ? *normalised : channel));
  impact.insert_or_assign("is_update", is_update);
  impact.insert_or_assign("incremental_reload", true);
  p.impact = std::move(impact);
  // Without a normalised channel there is no action to store, so decide() is left out and the
  // preview is marked blocked by hand; `executable` is false from the start.
  if (normalised) {
    decide(*state.plans, p, action::UpsertChannel{*normalised});
  } else {
    p.blocked = true;
  }
  return p;
}

core::Result<PlanPreview> delete_channel(const AppState& state, request::DeleteChannel req) {
  PlanPreview p = begin("delete_channel");
  // Refers into the request, so the id may be moved into the action only after summary and impact
  // have used it.
  const std::string& id = req.id;
  const auto snap = state.project->snapshot();
  const auto& table = snap->tags();
  const project::ChannelRemoval removal = project::channel_removal(
      follow_up::collect_in_force(state),
      table ? std::span<const model::TagDef>(*table) : std::span<const model::TagDef>(), id);
  // An unknown channel and the last remaining one exclude each other here, and `force` lifts
  // neither of them.
  if (!removal.found) {
    p.errors.push_back(fmt::format("找不到通信通道「{}」", id));
  } else if (!removal.removable()) {
    p.errors.emplace_back("至少需保留 1 条通信通道，无法删除最后一条通道");
  }
  if (const std::size_t n = removal.bound_tags.size(); n > 0) {
    // `force` only decides where the message goes. Three bound tags give a warning and a plan that
    // can be stored with it, and an error that blocks without it.
    if (req.force) {
      p.warnings.push_back(fmt::format("通道「{}」下仍有 {} 个显式绑定变量，删除后将退回默认通道", id, n));
    } else {
      p.errors.push_back(fmt::format("通道「{}」下仍有 {} 个显式绑定变量，请先改绑或设置 force=true", id, n));
    }
  }
  // Quotes the first error alone; the complete list is in `errors`.
  p.summary = p.errors.empty() ? fmt::format("将删除通信通道「{}」（其余通道不受影响）", id)
                               : fmt::format("删除通信通道「{}」被拦截：{}", id, p.errors.front());
  j::Object impact;
  impact.insert_or_assign("channel_id", id);
  impact.insert_or_assign("bound_tags", strings(removal.bound_tags));
  impact.insert_or_assign("force", req.force);
  p.impact = std::move(impact);
  decide(*state.plans, p, action::DeleteChannel{std::move(req.id), req.force});
  return p;
}

// Completes the rule before judging it: trimmed texts, an id if it has none, and the device
// screen. The completed rule is what gets validated, shown and stored.
core::Result<PlanPreview> upsert_alarm_rule(const AppState& state, request::UpsertAlarmRule req) {
  model::AlarmRule& rule = req.rule;
  rule.tag = trimmed(rule.tag);
  rule.name = trimmed(rule.name);
  const project::ProjectStore& store = *state.project;
  auto rules = project::load_alarm_rules(store);
  if (!rules) return core::fail(std::move(rules.error()));
  // The ids in use serve twice: they are handed to the making of a new id, and they decide whether
  // the rule is an update.
  std::set<std::string> ids;
  for (const model::AlarmRule& r : *rules) ids.insert(r.id);
  // A blank id counts as none. The new one is derived from the tag, which is why the tag is
  // trimmed first.
  if (core::trim_unicode(rule.id).empty()) rule.id = alarm::make_rule_id(rule.tag, rule.condition, ids);
  auto screens = project::load_all_screens(store);
  if (!screens) return core::fail(std::move(screens.error()));
  // The function works on a list of rules, so the single rule is passed as a span of length one
  // and filled in place.
  alarm::fill_device_screen_ids(std::span<model::AlarmRule>(&rule, 1), *screens);
  auto tags = project::load_tags(store);
  if (!tags) return core::fail(std::move(tags.error()));
  std::set<std::string> names;
  for (const model::TagDef& t : *tags) names.insert(t.name);

  PlanPreview p = begin("upsert_alarm_rule");
  p.errors = alarm::validate_rule(rule, names);
  // Looks up the final id among the existing ones, so a rule sent with a known id is an update and
  // one with an unknown id is new.
  const bool is_update = ids.contains(rule.id);
  p.summary = p.errors.empty()
                  ? fmt::format("{}报警规则「{}」({})：监控点 {}，延时 {} 秒，回差 {}", is_update ? "更新" : "新增", rule.name,
                                rule.id, rule.tag, rule.delay_sec, core::format_number(rule.deadband, core::NumberForm::kPlain))
                  : fmt::format("报警规则校验未通过：{}", joined(p.errors, "；"));
  j::Object impact;
  impact.insert_or_assign("rule_id", rule.id);
  impact.insert_or_assign("is_update", is_update);
  impact.insert_or_assign("tag", rule.tag);
  impact.insert_or_assign("device_unit_id", optional_text(rule.device_unit_id));
  impact.insert_or_assign("device_screen_id", optional_text(rule.device_screen_id));
  impact.insert_or_assign("suppress_statuses", strings(rule.suppress_statuses));
  p.impact = std::move(impact);
  // The rule is moved out last, after the impact has copied its fields.
  decide(*state.plans, p, action::UpsertAlarmRule{std::move(rule)});
  return p;
}

}  // namespace vexa::server::mcp_plan::preview
