// The previews of the changes: what each would touch and what blocks it, on
// a snapshot, without writing. The kinds that change plans propose have
// previews of their own wording; the others report the problems of the very
// checks that apply() runs, through a sink that keeps nothing.

#include "vexa-project/src/change.hpp"

#include <algorithm>
#include <set>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "vexa-alarm/src/rules.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/number_format.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-design/src/screen_patch.hpp"
#include "vexa-design/src/validate.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-model/src/screen_points.hpp"
#include "vexa-project/src/change_steps.hpp"
#include "vexa-project/src/screen_checks.hpp"
#include "vexa-project/src/tag_project.hpp"
#include "vexa-tags/src/batch.hpp"
#include "vexa-tags/src/table_io.hpp"

namespace vexa::project {
namespace {

namespace j = core::json;

using Previewed = core::Result<ChangePreview>;

// The separator goes in only once `out` holds text, so leading empty parts leave no separator
// behind: {"", "a"} gives "a", while {"a", "b"} gives "a", the separator, "b".
std::string joined(std::span<const std::string> parts, std::string_view separator) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

j::Array strings(const std::vector<std::string>& items) {
  j::Array out;
  for (const std::string& s : items) out.emplace_back(s);
  return out;
}

// An absent text becomes a default-constructed value instead of "", so a reader of the impact can
// tell "not set" from "set to empty".
j::Value optional_text(const std::optional<std::string>& s) { return s ? j::Value(*s) : j::Value(); }

std::string trimmed(std::string_view s) { return std::string(core::trim_unicode(s)); }

bool has_tag(std::span<const model::TagDef> table, std::string_view name) {
  return std::any_of(table.begin(), table.end(), [&](const model::TagDef& t) { return t.name == name; });
}

// Callers whose code still reads from the change pass an empty one of the same kind here and move
// the real one in just before they return.
ChangePreview begin(Change change) {
  ChangePreview p;
  p.change = std::move(change);
  return p;
}

// The preview of a kind without a wording of its own: the problems of its
// checks as apply() runs them (a refusal's every problem where it lists
// them, else its message), written nowhere; no summary.
template <typename Step>
ChangePreview checked(Change change, Step step) {
  // The step must not read the change that is moved here. The overloads below pass a copy of `c`
  // and let their lambda refer to their own `c`, which lives until this call returns.
  ChangePreview p = begin(std::move(change));
  DrySink sink;
  auto done = step(sink);
  if (!done) {
    OpError& e = done.error();
    // An empty details list counts as no list, so a refusal leaves at least one problem and cannot
    // pass for an accepted change. The details are moved out, which is fine because `done` is not
    // read again.
    p.problems = e.details && !e.details->empty() ? std::move(*e.details) : std::vector<std::string>{e.error.message()};
  }
  return p;
}

// The collect configuration the channel checks start from: collect.json, or
// the configuration in force where that file cannot be used.
model::CollectConfig collect_of(const ProjectSnapshot& snap, const ChangeInputs& inputs) {
  // Returns a copy, so a caller may alter the configuration, as the channel upsert does with
  // place_channel, without touching the snapshot or the inputs.
  const auto& file = snap.collect();
  return file ? *file : inputs.collect;
}

// The errors, then the warnings, of the topology report and then of the
// geometry report.
void report_to(const ScreenChecks& checks, ChangePreview& p) {
  // Appends instead of assigning: the screen save fills `p.problems` with its validation results
  // first, and those must stay in front of the report errors.
  const auto append = [](std::vector<std::string>& to, const std::vector<std::string>& from) {
    to.insert(to.end(), from.begin(), from.end());
  };
  append(p.problems, checks.topology.errors);
  append(p.problems, checks.geometry.errors);
  append(p.warnings, checks.topology.warnings);
  append(p.warnings, checks.geometry.warnings);
}

std::uint64_t bound_points(const model::Screen& screen) {
  std::uint64_t n = 0;
  for (const model::ScreenPoint& p : model::screen_points(screen)) {
    // A tag made only of whitespace counts as unbound. With the tags "T1", "  " and none on three
    // points the result is 1.
    if (p.point.tag && !core::trim_unicode(*p.point.tag).empty()) ++n;
  }
  return n;
}

// Used where a preview has nothing to work on without the stored screen. The kind kNotFound lets
// the caller tell this from a failed read.
core::Error screen_missing(std::string_view id) {
  return core::Error(fmt::format("找不到画面：{}", id), core::ErrorKind::kNotFound);
}

j::Value only_screen_id(std::string_view id) {
  j::Object o;
  o.insert_or_assign("screen_id", std::string(id));
  return o;
}

// The stored screen `id` as the screen previews need it.
core::Result<std::optional<model::Screen>> stored(const ProjectSnapshot& snap, std::string_view id) {
  // Three outcomes are kept apart: a read that failed is an error, a screen that does not exist is
  // a success holding an empty optional, and a screen that exists is a copy the caller owns.
  // Callers therefore test twice before they dereference.
  auto loaded = snap.screen(id);
  if (!loaded) return core::fail(loaded.error());
  if (!*loaded) return std::optional<model::Screen>();
  return std::optional<model::Screen>(**loaded);
}

std::vector<std::string> tags_to_create(const ProjectSnapshot& snap, const model::Screen& screen) {
  // A tag table that could not be loaded is treated as empty here, so the list of proposed tags is
  // still produced and the screen preview goes on.
  const auto& table = snap.tags();
  const std::vector<model::TagDef> none;
  const std::vector<model::TagDef> proposed =
      tags::batch::tags_from_screen_points(std::span<const model::Screen>(&screen, 1), table ? *table : none);
  std::vector<std::string> names;
  for (const model::TagDef& t : proposed) names.push_back(t.name);
  return names;
}

// The kinds without a wording of their own.

Previewed describe(const ProjectSnapshot& snap, change::CreateTag c, const ChangeInputs& in) {
  // `c` is copied into the preview and not moved, because the lambda reads `c.tag` after the
  // preview has been built. The overloads that follow keep to the same pattern.
  return checked(c, [&](ChangeSink& sink) { return steps::create_tag(snap, sink, c.tag, in.tag_checks()); });
}

Previewed describe(const ProjectSnapshot& snap, change::ReplaceTag c, const ChangeInputs& in) {
  return checked(c,
                 [&](ChangeSink& sink) { return steps::replace_tag(snap, sink, c.old_name, c.tag, in.tag_checks()); });
}

Previewed describe(const ProjectSnapshot& snap, change::BatchRename c, const ChangeInputs& in) {
  return checked(c, [&](ChangeSink& sink) { return steps::batch_rename(snap, sink, c.request, in.tag_checks()); });
}

Previewed describe(const ProjectSnapshot& snap, change::BatchCreate c, const ChangeInputs& in) {
  return checked(c, [&](ChangeSink& sink) { return steps::batch_create(snap, sink, c.request, in.tag_checks()); });
}

Previewed describe(const ProjectSnapshot& snap, change::ImportTable c, const ChangeInputs& in) {
  return checked(
      c, [&](ChangeSink& sink) { return steps::import_tags(snap, sink, c.bytes, c.xlsx, c.mode, in.tag_checks()); });
}

Previewed describe(const ProjectSnapshot& snap, change::SyncScreenTags c, const ChangeInputs&) {
  // The return type is spelled out because the two returns have different types, a refusal and the
  // outcome of the step. Screens that could not be loaded thus show up as a problem of the
  // preview, not as a failed preview.
  return checked(c, [&](ChangeSink& sink) -> OpResult<TagSyncOutcome> {
    if (!snap.screens) return refuse(OpError(snap.screens.error()));
    return steps::sync_tags(snap, sink, *snap.screens);
  });
}

Previewed describe(const ProjectSnapshot& snap, change::CreateAlarmRule c, const ChangeInputs&) {
  return checked(c, [&](ChangeSink& sink) { return steps::create_alarm_rule(snap, sink, c.rule); });
}

Previewed describe(const ProjectSnapshot& snap, change::UpdateAlarmRule c, const ChangeInputs&) {
  return checked(c, [&](ChangeSink& sink) { return steps::update_alarm_rule(snap, sink, c.id, c.rule); });
}

Previewed describe(const ProjectSnapshot& snap, change::DeleteAlarmRule c, const ChangeInputs&) {
  return checked(c, [&](ChangeSink& sink) { return steps::delete_alarm_rule(snap, sink, c.id); });
}

Previewed describe(const ProjectSnapshot& snap, change::SeedAlarmRules c, const ChangeInputs&) {
  return checked(c, [&](ChangeSink& sink) { return steps::seed_alarm_rules(snap, sink); });
}

Previewed describe(const ProjectSnapshot& snap, change::BindDeviceStatus c, const ChangeInputs&) {
  return checked(c, [&](ChangeSink& sink) {
    return steps::bind_device_status(snap, sink, c.screen_id, c.unit_id, c.status_tag, c.status_map);
  });
}

Previewed describe(const ProjectSnapshot& snap, change::CreateHistoryGroup c, const ChangeInputs&) {
  return checked(c, [&](ChangeSink& sink) { return steps::create_history_group(snap, sink, c.group); });
}

Previewed describe(const ProjectSnapshot& snap, change::UpdateHistoryGroup c, const ChangeInputs&) {
  return checked(c, [&](ChangeSink& sink) { return steps::update_history_group(snap, sink, c.id, c.group); });
}

Previewed describe(const ProjectSnapshot& snap, change::DeleteHistoryGroup c, const ChangeInputs&) {
  return checked(c, [&](ChangeSink& sink) { return steps::delete_history_group(snap, sink, c.id); });
}

Previewed describe(const ProjectSnapshot& snap, change::ReplaceOeeConfig c, const ChangeInputs&) {
  return checked(c, [&](ChangeSink& sink) { return steps::replace_oee_config(snap, sink, c.config); });
}

Previewed describe(const ProjectSnapshot& snap, change::SeedOeeEquipments c, const ChangeInputs&) {
  return checked(c, [&](ChangeSink& sink) { return steps::seed_oee_equipments(snap, sink); });
}

Previewed describe(const ProjectSnapshot& snap, change::SaveCollectConfig c, const ChangeInputs& in) {
  return checked(c, [&](ChangeSink& sink) { return steps::save_collect_config(snap, sink, c.config, in.collect); });
}

// The kinds that change plans propose.

Previewed describe(const ProjectSnapshot& snap, change::UpsertTags c, const ChangeInputs& in) {
  const TagChecks checks = in.tag_checks();
  ChangePreview p = begin(change::UpsertTags{});
  if (c.tags.empty()) p.problems.emplace_back("tags 列表不能为空");
  std::set<std::string> seen;
  std::vector<model::TagDef> carried;
  for (model::TagDef& tag : c.tags) {
    // Trimming comes before the reserved-name and duplicate tests, so " A" and "A" count as the
    // same name and padding cannot hide the system prefix.
    tag.name = trimmed(tag.name);
    // Either sign is enough, the kind or the name prefix. A rejected tag skips the remaining
    // checks and does not enter `seen`, so repeating it gives the reserved-name problem again and
    // not a duplicate one.
    if (tag.kind == model::TagKind::kSystem || tag.name.starts_with(model::kSystemTagPrefix)) {
      p.problems.push_back(fmt::format("变量「{}」为系统保留名，不允许写入", tag.name));
      continue;
    }
    // The first tag of a name is kept and each later one is reported and dropped, which keeps the
    // names in `carried` unique and the counts below exact.
    if (!seen.insert(tag.name).second) {
      p.problems.push_back(fmt::format("请求内变量名「{}」重复", tag.name));
      continue;
    }
    // A tag with problems is still carried, so the merged check, the counts and the name list
    // cover it as well. `tag` is moved from after this and must not be read again in the loop.
    for (std::string& problem : tag_problems(snap, checks, tag)) p.problems.push_back(std::move(problem));
    carried.push_back(std::move(tag));
  }

  const auto& loaded = snap.tags();
  // A working copy of the table; the snapshot stays as it is. If the table could not be loaded the
  // merge starts from nothing and each carried tag counts as added.
  std::vector<model::TagDef> merged = loaded ? *loaded : std::vector<model::TagDef>{};
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  for (const model::TagDef& tag : carried) {
    const auto same =
        std::find_if(merged.begin(), merged.end(), [&](const model::TagDef& t) { return t.name == tag.name; });
    // An existing tag is replaced in its place and a new one goes to the end, so the table order
    // holds. With A and B stored and A, C, C requested, the second C was dropped above, A is
    // updated and C added: updated 1, added 1, carried 2.
    if (same != merged.end()) {
      *same = tag;
      ++updated;
    } else {
      merged.push_back(tag);
      ++added;
    }
  }
  // Runs on the merged table and not on the request alone, since a calculated tag has to be judged
  // together with the tags it will sit beside. It must follow the merge loop and precede the
  // summary, which depends on whether any problem was found.
  for (std::string& problem : check_calc_tags(merged, checks.system_tags)) p.problems.push_back(std::move(problem));

  p.summary = p.problems.empty() ? fmt::format("将写入 {} 个变量（新增 {}、更新 {}），全部通过协议地址与计算点校验",
                                               carried.size(), added, updated)
                                 : fmt::format("批量写入点表预检未通过，共 {} 项错误", p.problems.size());
  j::Object impact;
  impact.insert_or_assign("total_requested", std::uint64_t{carried.size()});
  impact.insert_or_assign("added", added);
  impact.insert_or_assign("updated", updated);
  j::Array names;
  for (const model::TagDef& t : carried) names.emplace_back(t.name);
  impact.insert_or_assign("names", std::move(names));
  p.impact = std::move(impact);
  // The previewed change holds the trimmed, accepted tags and not the request as it came. The move
  // has to come after the summary, the counts and the names, which read `carried`.
  p.change = change::UpsertTags{std::move(carried)};
  return p;
}

Previewed describe(const ProjectSnapshot& snap, change::RenameTag c, const ChangeInputs&) {
  std::string from = trimmed(c.from);
  std::string to = trimmed(c.to);
  ChangePreview p = begin(change::RenameTag{from, to});
  // Tests the trimmed name, the same text that the change carries, so spaces around a good name
  // are no problem.
  if (!tags::table_io::is_valid_tag_name(to)) {
    p.problems.push_back(
        fmt::format("变量名 '{}' 无效：需以字母或下划线开头，仅含字母/数字/下划线/点（1-64 字符且不能是保留字）", to));
  }
  const auto& table = snap.tags();
  // Without the table neither name can be looked up, so the preview itself fails. Problems
  // gathered so far are given up with it.
  if (!table) return core::fail(table.error());
  if (!has_tag(*table, from)) p.problems.push_back(fmt::format("变量「{}」不存在", from));
  // Renaming a tag to its own name is let through here; without the first condition the tag would
  // be reported as colliding with itself.
  if (to != from && has_tag(*table, to)) p.problems.push_back(fmt::format("目标变量名「{}」已存在", to));
  auto uses = view_tag_uses(snap);
  if (!uses) return core::fail(std::move(uses.error()));
  // The impact is worked out even when there are problems, so the caller can see the references
  // next to the reasons for the refusal.
  const tags::batch::TagImpact impact = tags::batch::rename_preview(from, to, *table, uses->screens, uses->alarm_rules,
                                                                    uses->history_groups, uses->oee.equipments);
  p.summary = p.problems.empty()
                  ? fmt::format("改名变量「{}」->「{}」：将联动更新 {} 处引用（画面/计算点/报警/历史/OEE）", from, to,
                                impact.references.size())
                  : fmt::format("改名变量预检未通过：{}", joined(p.problems, "；"));
  p.impact = j::to_value(impact);
  return p;
}

Previewed describe(const ProjectSnapshot& snap, change::DeleteTag c, const ChangeInputs&) {
  std::string name = trimmed(c.name);
  ChangePreview p = begin(change::DeleteTag{name});
  const auto& table = snap.tags();
  if (!table) return core::fail(table.error());
  // A missing tag is a problem and not a failure, so the reference check below still runs and the
  // impact is still filled in.
  if (!has_tag(*table, name)) p.problems.push_back(fmt::format("变量「{}」不存在", name));
  auto uses = view_tag_uses(snap);
  if (!uses) return core::fail(std::move(uses.error()));
  const tags::batch::TagImpact impact = tags::batch::delete_check(name, *table, uses->screens, uses->alarm_rules,
                                                                  uses->history_groups, uses->oee.equipments);
  // Being referenced blocks the deletion; there is no force option as there is for channels. A
  // missing tag that is still referenced gets both problems, and the summary joins them.
  if (impact.blocked) {
    p.problems.push_back(fmt::format("变量「{}」正在被 {} 处引用，禁止直接删除，请先解绑或删除关联配置", name,
                                     impact.references.size()));
  }
  p.summary = p.problems.empty() ? fmt::format("删除未使用变量「{}」：无任何引用冲突，确认后可执行", name)
                                 : fmt::format("删除变量「{}」已拦截：{}", name, joined(p.problems, "；"));
  p.impact = j::to_value(impact);
  return p;
}

Previewed describe(const ProjectSnapshot& snap, change::UpsertAlarmRule c, const ChangeInputs&) {
  // The checks of the rule are those of its create or update; what the
  // preview shows is the rule as it would be saved.
  model::AlarmRule rule = c.rule;
  // Normalising comes first because the id lookup, the generated id and the summary all use the
  // fields of the rule.
  alarm::normalize_rule(rule);
  const auto& rules = snap.alarm_rules();
  if (!rules) return core::fail(rules.error());
  std::set<std::string> ids;
  for (const model::AlarmRule& r : *rules) ids.insert(r.id);
  // Settled before an id is generated, so a rule that came without one is always shown as new. A
  // rule with an id that is not in the table also counts as new and keeps that id.
  const bool is_update = !rule.id.empty() && ids.contains(rule.id);
  // The ids in use are passed along for the generator to take into account. The generated id is
  // stored in `rule`, so the change, the summary and the impact all show the same one.
  if (rule.id.empty()) rule.id = alarm::make_rule_id(rule.tag, rule.condition, ids);
  if (!snap.screens) return core::fail(snap.screens.error());
  // Works on the local copy through a span of one rule, and needs the screens, which is why their
  // load error is handled just before.
  alarm::fill_device_screen_ids(std::span<model::AlarmRule>(&rule, 1), *snap.screens);
  // A tag table that cannot be loaded ends the preview here as a failure. From this point on, a
  // refusal is shown as a problem of the rule.
  if (const auto& tags = snap.tags(); !tags) return core::fail(tags.error());

  // The change carries the completed rule, with its id and device screen filled in, and not the
  // rule as requested.
  ChangePreview p = begin(change::UpsertAlarmRule{rule});
  DrySink sink;
  // The step gets the completed rule, so its checks judge what the preview shows. The variable
  // `checked` hides the function template of that name inside this statement.
  if (auto checked = steps::upsert_alarm_rule(snap, sink, rule); !checked) {
    OpError& e = checked.error();
    p.problems = e.details && !e.details->empty() ? std::move(*e.details) : std::vector<std::string>{e.error.message()};
  }
  p.summary =
      p.problems.empty()
          ? fmt::format("{}报警规则「{}」({})：监控点 {}，延时 {} 秒，回差 {}", is_update ? "更新" : "新增", rule.name,
                        rule.id, rule.tag, rule.delay_sec, core::format_number(rule.deadband, core::NumberForm::kPlain))
          : fmt::format("报警规则校验未通过：{}", joined(p.problems, "；"));
  j::Object impact;
  impact.insert_or_assign("rule_id", rule.id);
  impact.insert_or_assign("is_update", is_update);
  impact.insert_or_assign("tag", rule.tag);
  impact.insert_or_assign("device_unit_id", optional_text(rule.device_unit_id));
  impact.insert_or_assign("device_screen_id", optional_text(rule.device_screen_id));
  impact.insert_or_assign("suppress_statuses", strings(rule.suppress_statuses));
  p.impact = std::move(impact);
  return p;
}

Previewed describe(const ProjectSnapshot& snap, change::UpsertChannel c, const ChangeInputs& in) {
  const model::ChannelConfig& channel = c.channel;
  // `c` is copied, because `channel` refers into it and is read down to the impact.
  ChangePreview p = begin(c);
  // The driver check normalises a copy itself; a failed normalisation is its
  // one message.
  p.problems = resolve_driver(channel, in.driver_protocols());
  const auto normalised = model::normalize_channel(channel);
  model::CollectConfig config = collect_of(snap, in);
  // place_channel is asked only for its answer, whether the channel was already there; the
  // configuration it changes is a local that is dropped. A channel that failed to normalise is not
  // placed and counts as no update.
  const bool is_update = normalised && place_channel(config, *normalised);
  // Name and id come from the normalised channel where there is one, otherwise only the id as
  // given can be shown.
  const std::string label =
      normalised ? fmt::format("「{}」({})", normalised->name, normalised->id) : fmt::format("「{}」", channel.id);
  // Problems are tested first, so a refused update is reported as refused and not as an update.
  if (!p.problems.empty()) {
    p.summary = fmt::format("通信通道 {} 预检未通过，共 {} 项错误", label, p.problems.size());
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
  // On success the normalised channel replaces the one that begin() stored, so the change matches
  // the channel shown in the impact. Otherwise the change keeps the channel as it was given.
  if (normalised) {
    p.change = change::UpsertChannel{*normalised};
  } else if (p.problems.empty()) {
    p.problems.push_back(normalised.error().message());
  }
  return p;
}

Previewed describe(const ProjectSnapshot& snap, change::DeleteChannel c, const ChangeInputs& in) {
  ChangePreview p = begin(c);
  const std::string& id = c.id;
  const auto& table = snap.tags();
  const ChannelRemoval removal = channel_removal(
      collect_of(snap, in), table ? std::span<const model::TagDef>(*table) : std::span<const model::TagDef>(), id);
  // An unknown id gets only the not-found problem; whether the last channel would be lost is asked
  // only about a channel that exists.
  if (!removal.found) {
    p.problems.push_back(fmt::format("找不到通信通道「{}」", id));
  } else if (!removal.removable()) {
    p.problems.emplace_back("至少需保留 1 条通信通道，无法删除最后一条通道");
  }
  if (const std::size_t n = removal.bound_tags.size(); n > 0) {
    // `force` turns the bound-tags problem into a warning but does not lift the last-channel rule.
    // The only channel, with 3 bound tags, gives two problems without force, and one problem and
    // one warning with it.
    if (c.force) {
      p.warnings.push_back(fmt::format("通道「{}」下仍有 {} 个显式绑定变量，删除后将退回默认通道", id, n));
    } else {
      p.problems.push_back(fmt::format("通道「{}」下仍有 {} 个显式绑定变量，请先改绑或设置 force=true", id, n));
    }
  }
  // Only the first problem is quoted here, though `p.problems` keeps them all. front() is reached
  // only when the list is not empty.
  p.summary = p.problems.empty() ? fmt::format("将删除通信通道「{}」（其余通道不受影响）", id)
                                 : fmt::format("删除通信通道「{}」被拦截：{}", id, p.problems.front());
  j::Object impact;
  impact.insert_or_assign("channel_id", id);
  impact.insert_or_assign("bound_tags", strings(removal.bound_tags));
  impact.insert_or_assign("force", c.force);
  p.impact = std::move(impact);
  return p;
}

Previewed describe(const ProjectSnapshot& snap, change::SaveScreen c, const ChangeInputs&) {
  const model::Screen& screen = c.screen;
  // Starts from an empty change because `screen` refers into `c`, which is moved into the preview
  // at the very end.
  ChangePreview p = begin(change::SaveScreen{});
  p.problems = design::validate_screen(screen);
  // Both reports are computed once here and serve three uses: the problems and warnings, the score
  // in the summary and the impact.
  const ScreenChecks checks(screen);
  report_to(checks, p);
  // A stored screen that cannot be read fails the preview, as it would be unknown whether the save
  // overwrites anything.
  auto existing = stored(snap, screen.id);
  if (!existing) return core::fail(std::move(existing.error()));
  const bool overwrite = existing->has_value();
  // Without sync_tags the list stays empty even if the screen names unknown tags.
  const std::vector<std::string> new_tags = c.sync_tags ? tags_to_create(snap, screen) : std::vector<std::string>{};
  const std::uint64_t units = screen.units.size();
  const std::uint64_t points = model::screen_points(screen).size();

  if (!p.problems.empty()) {
    p.summary =
        fmt::format("画面「{}」({}) 预检未通过，共 {} 项错误，已阻断保存", screen.title, screen.id, p.problems.size());
  } else if (!overwrite) {
    p.summary = fmt::format("将新建画面「{}」({})：{} 台设备，{} 个测点，拓扑 {} 分", screen.title, screen.id, units,
                            points, checks.topology.score);
  } else {
    // Reached only when `overwrite` is true, so the optional is known to hold a screen.
    const model::Screen& before = **existing;
    p.summary = fmt::format(
        "将覆盖已有画面「{}」({})（覆盖前自动备份）：设备 {} -> {} 台，测点 {} -> {} 个，拓扑 {} 分", screen.title,
        screen.id, before.units.size(), units, model::screen_points(before).size(), points, checks.topology.score);
  }
  j::Object impact;
  impact.insert_or_assign("screen_id", screen.id);
  impact.insert_or_assign("overwrite", overwrite);
  impact.insert_or_assign("will_backup_existing", overwrite);
  impact.insert_or_assign("unit_count", units);
  impact.insert_or_assign("point_count", points);
  impact.insert_or_assign("topology", j::to_value(checks.topology));
  impact.insert_or_assign("geometry", checks.geometry.to_value());
  impact.insert_or_assign("sync_tags", c.sync_tags);
  j::Array names;
  for (const std::string& n : new_tags) names.emplace_back(n);
  impact.insert_or_assign("new_tags_to_create", std::move(names));
  p.impact = std::move(impact);
  // Must stay the last use of `c`: `screen` points into it, and its title, id and units are read
  // up to the impact.
  p.change = std::move(c);
  return p;
}

Previewed describe(const ProjectSnapshot& snap, change::PatchScreen c, const ChangeInputs&) {
  auto loaded = stored(snap, c.id);
  if (!loaded) return core::fail(std::move(loaded.error()));
  // A patch has no meaning without a base, so a missing screen is an error here, whereas the
  // screen deletion reports it as a problem of a finished preview.
  if (!*loaded) return core::fail(screen_missing(c.id));
  const model::Screen& before = **loaded;
  ChangePreview p = begin(change::PatchScreen{});
  // The result is a separate screen and `before` keeps its state, which the before and after
  // counts below rely on.
  auto patched = design::apply_patch_ops(before, c.ops);
  // A patch that cannot be applied leaves no screen to check or count, so the preview ends early
  // with one problem and just the screen id as impact. `c.id` is read before `c` is moved.
  if (!patched) {
    p.summary = fmt::format("局部修改画面 {} 预检失败：{}", c.id, patched.error().message());
    p.problems.push_back(patched.error().message());
    p.impact = only_screen_id(c.id);
    p.change = std::move(c);
    return p;
  }
  const model::Screen& after = *patched;
  const ScreenChecks checks(after);
  // The checks look at the patched screen as a whole, so errors that the stored screen already had
  // are reported too, not just those the operations brought in.
  report_to(checks, p);
  const std::uint64_t bound_before = bound_points(before);
  const std::uint64_t bound_after = bound_points(after);
  // This wording does not depend on `p.problems`; a reader has to look at that list to learn
  // whether the patch would be refused.
  p.summary = fmt::format(
      "局部修改画面「{}」({})：{} 步操作，设备 {} -> {} 台，连线 {} -> {} 条，已绑点 {} -> {} 个，拓扑 {} 分",
      after.title, c.id, c.ops.size(), before.units.size(), after.units.size(), before.links.size(), after.links.size(),
      bound_before, bound_after, checks.topology.score);
  j::Object impact;
  impact.insert_or_assign("screen_id", c.id);
  impact.insert_or_assign("op_count", std::uint64_t{c.ops.size()});
  impact.insert_or_assign("units_before", std::uint64_t{before.units.size()});
  impact.insert_or_assign("units_after", std::uint64_t{after.units.size()});
  impact.insert_or_assign("links_before", std::uint64_t{before.links.size()});
  impact.insert_or_assign("links_after", std::uint64_t{after.links.size()});
  impact.insert_or_assign("bound_before", bound_before);
  impact.insert_or_assign("bound_after", bound_after);
  impact.insert_or_assign("topology", j::to_value(checks.topology));
  impact.insert_or_assign("geometry", checks.geometry.to_value());
  p.impact = std::move(impact);
  p.change = std::move(c);
  return p;
}

Previewed describe(const ProjectSnapshot& snap, change::DeleteScreen c, const ChangeInputs&) {
  auto found = screen_delete_impact(snap, c.id);
  // A failed lookup ends the preview; a lookup that succeeds but finds no screen goes on to the
  // branch below.
  if (!found) return core::fail(std::move(found.error()));
  ChangePreview p = begin(c);
  if (!*found) {
    p.summary = fmt::format("找不到监控画面：{}", c.id);
    p.problems.push_back(fmt::format("画面 ID「{}」不存在", c.id));
    p.impact = only_screen_id(c.id);
    return p;
  }
  const ScreenDeleteImpact& impact = **found;
  // References, child screens and linked rules only warn. For a screen that exists no problem is
  // added, so the deletion stays possible, unlike that of a tag in use.
  if (const std::size_t n = impact.referenced_by_screens.size(); n > 0) {
    p.warnings.push_back(fmt::format("有 {} 处其他画面的下钻按钮指向此画面{}", n,
                                     c.cleanup_related ? "（将一并清除失效下钻链接）" : ""));
  }
  if (const std::size_t n = impact.child_screens.size(); n > 0) {
    p.warnings.push_back(fmt::format("有 {} 张子画面以此画面为上级总览", n));
  }
  // One warning covers both kinds and appears if either is present: 2 rules and no equipment reads
  // as 2 and 0. `cleanup_related` changes only the wording here.
  if (!impact.alarm_rules.empty() || !impact.oee_equipments.empty()) {
    p.warnings.push_back(fmt::format(
        "关联 {} 条报警规则与 {} 台 OEE 设备统计（{}）", impact.alarm_rules.size(), impact.oee_equipments.size(),
        c.cleanup_related ? "已开启联动清理" : "默认保留，可传 cleanup_related=true 同步清理"));
  }
  p.summary =
      fmt::format("删除监控画面「{}」({}，含 {} 台设备、{} 个测点)；删前自动备份，全局点表（{} 个变量）与历史数据保留",
                  impact.title, c.id, impact.unit_count, impact.point_count, impact.used_tag_count);
  p.impact = j::to_value(impact);
  return p;
}

Previewed describe(const ProjectSnapshot& snap, change::ApplyBinding c, const ChangeInputs&) {
  auto loaded = stored(snap, c.id);
  if (!loaded) return core::fail(std::move(loaded.error()));
  if (!*loaded) return core::fail(screen_missing(c.id));
  const model::Screen& screen = **loaded;
  // The matching was done before and arrives with the change; the snapshot adds only the proof
  // that the screen exists and its title. The reference is read up to the impact, so `c` is moved
  // after that.
  const design::autobind::AutoBindReport& report = c.report;
  ChangePreview p = begin(change::ApplyBinding{});
  // An ambiguous point is a question for the user and not an error, so it goes to the warnings and
  // leaves `p.problems` empty.
  for (const design::autobind::AmbiguousBindItem& item : report.ambiguous) p.warnings.push_back(item.question);
  p.summary =
      fmt::format("画面「{}」({}) 自动绑点预检：高置信度命中 {} 个测点 + {} 个运行状态点，{} 个歧义待澄清，{} 个未匹配",
                  screen.title, c.id, report.matched.size(), report.status_bindings.size(), report.ambiguous.size(),
                  report.unmatched.size());
  p.impact = j::to_value(report);
  p.change = std::move(c);
  return p;
}

// The files to write and to delete, against the files of the snapshot's
// folder as they are now.
Previewed describe(const ProjectSnapshot& snap, change::ReplaceFileSet c, const ChangeInputs&) {
  // A snapshot without a project folder has no files, so the comparison runs against an empty set.
  // Otherwise the files are collected from the parent of project_dir: for "/a/site/project" that
  // is "/a/site".
  auto current = snap.project_dir.empty() ? core::Result<ProjectFileSet>(ProjectFileSet{})
                                          : collect_project_files(snap.project_dir.parent_path());
  if (!current) return core::fail(std::move(current.error()));
  const FileSetChanges changes = file_set_changes(*current, c.files);
  ChangePreview p = begin(change::ReplaceFileSet{});
  // Refused names are looked for in the full new set, so a name is reported even if its file would
  // not change.
  p.problems = steps::refused_file_names(c.files);
  j::Object impact;
  impact.insert_or_assign("deleted", strings(changes.deleted));
  impact.insert_or_assign("written", strings(changes.written));
  p.impact = std::move(impact);
  p.summary = changes.empty()
                  ? std::string("工程文件和现在一样，不用写")
                  : fmt::format("写入 {} 个工程文件，删除 {} 个", changes.written.size(), changes.deleted.size());
  // Moved last, since the comparison and the name check both read `c.files`.
  p.change = std::move(c);
  return p;
}

}  // namespace

core::Result<ChangePreview> preview(const ProjectSnapshot& snap, Change change, const ChangeInputs& inputs) {
  // Overload resolution picks the describe() for the kind held, so a new kind in Change does not
  // compile until it has an overload returning Previewed. An error result means that no preview
  // could be made; a change that would be refused comes back as a success with its problems
  // listed.
  return std::visit([&](auto& c) { return describe(snap, std::move(c), inputs); }, change);
}

}  // namespace vexa::project
