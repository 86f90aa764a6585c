#include "vexa-collect/src/cycle_project.hpp"
#include "vexa-model/src/enum_words.hpp"
#include "vexa-model/src/tag_def.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "vexa-collect/src/frame_parts.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-model/src/screen_points.hpp"

namespace vexa::collect {

using model::source_text;
using VS = model::ValueSource;

namespace {

std::span<const model::TagDef> tags_of(const project::ProjectSnapshot& project) {
  const auto& tags = project.tags();
  if (!tags) return {};
  return *tags;
}

}  // namespace

model::TagValueEntry unread_tag_entry(const model::TagDef& def) {
  model::TagValueEntry entry{def.name, std::nullopt, model::Quality::kNotInited, "", source_text(VS::kUnpolled)};
  if (def.kind == model::TagKind::kInternal) {
    entry.source = source_text(VS::kInternal);
    if (def.initial_value) {
      entry.value = def.initial_value;
      entry.quality = model::Quality::kGood;
    }
  }
  if (def.kind == model::TagKind::kSystem) entry.source = source_text(VS::kSystem);
  return entry;
}

namespace {

// What computing the entries of the calculated tags `names` with `calc`
// takes, into `inputs` (the names the formulas read, and `names`
// themselves) and `defaults` (the entry of each of those that no source
// gave a value: that of its first definition in `table` that is no
// calculated tag); whether one of `inputs` is a System_ name.
bool gather_calc_inputs(const tags::expr::CalcProgram& calc, const realtime::TagSet& names,
                        std::span<const model::TagDef> table, realtime::TagSet& inputs,
                        std::unordered_map<std::string, model::TagValueEntry>& defaults) {
  inputs.insert(calc.inputs().begin(), calc.inputs().end());
  inputs.insert(names.begin(), names.end());
  for (const model::TagDef& tag : table) {
    if (tag.kind == model::TagKind::kCalc || !inputs.contains(tag.name)) continue;
    defaults.try_emplace(tag.name, unread_tag_entry(tag));
  }
  return std::any_of(inputs.begin(), inputs.end(),
                     [](const std::string& name) { return name.starts_with(model::kSystemTagPrefix); });
}

}  // namespace

CalcPart::CalcPart(std::vector<model::TagDef> definitions, std::span<const model::TagDef> table)
    : defs(std::move(definitions)), calc(defs) {
  for (const model::TagDef& tag : defs) names.insert(tag.name);
  realtime::TagSet read;
  reads_system = gather_calc_inputs(calc, names, table, read, input_defaults);
  inputs.insert(read.begin(), read.end());
}

namespace {

// The part of the calculated tags that the points of `project`'s screens
// bind; none when they reach every calculated tag of `cycle`.
std::unique_ptr<const CalcPart> screen_calc_of(const project::ProjectSnapshot& project, const CycleProject& cycle) {
  if (cycle.calc_names.empty() || !project.screens) return nullptr;
  // The screen points are copies: the names are kept as texts of their own.
  std::vector<std::string> bound;
  for (const auto& screen : *project.screens) {
    for (const model::ScreenPoint& sp : model::screen_points(*screen)) {
      const std::string_view tag = realtime::frame::bound_tag(sp);
      if (!tag.empty() && cycle.calc_names.contains(tag)) bound.emplace_back(tag);
    }
  }
  const std::vector<std::string_view> names(bound.begin(), bound.end());
  const std::vector<std::string> reached = cycle.calc.calc_reach(names);
  if (reached.size() == cycle.calc_names.size()) return nullptr;
  const realtime::TagSet part(reached.begin(), reached.end());
  std::vector<model::TagDef> defs;
  for (const model::TagDef& tag : cycle.tags) {
    if (tag.kind == model::TagKind::kCalc && part.contains(tag.name)) defs.push_back(tag);
  }
  return std::make_unique<const CalcPart>(std::move(defs), cycle.tags);
}

// The plan of `screen`: its points as a frame's builder enters them (the
// last point of an id wins), each with its definition in `index`.
FramePlan frame_plan_of(const model::Screen& screen, const CycleProject& cycle) {
  std::map<std::string, std::string> tags;
  for (const model::ScreenPoint& sp : model::screen_points(screen)) {
    tags.insert_or_assign(sp.point.id, sp.point.tag.value_or(""));
  }
  FramePlan plan;
  plan.reserve(tags.size());
  for (auto& [id, tag] : tags) {
    const auto def = cycle.fast_index.find(tag);
    const bool bound = !core::trim_unicode(tag).empty();
    plan.push_back(FramePointPlan{std::move(tag), def == cycle.fast_index.end() ? nullptr : def->second, bound});
  }
  return plan;
}

}  // namespace

CycleProject::CycleProject(const project::ProjectSnapshot& project) : tags(tags_of(project)), calc(tags) {
  for (const model::TagDef& tag : tags) {
    index.insert_or_assign(tag.name, &tag);
    if (tag.kind == model::TagKind::kCalc) {
      calc_names.insert(tag.name);
    } else {
      first_plain.try_emplace(tag.name, &tag);
    }
  }
  {
    const std::vector<std::string> replaced = calc.replaced();
    const realtime::TagSet whole(replaced.begin(), replaced.end());
    for (const std::string& name : calc_names) {
      if (!whole.contains(name)) calc_kept.push_back(name);
    }
  }
  calc_reads_system = gather_calc_inputs(calc, calc_names, tags, calc_inputs, input_defaults);
  fast_index.insert(index.begin(), index.end());
  fast_calc_inputs.insert(calc_inputs.begin(), calc_inputs.end());
  unread_entries.reserve(first_plain.size());
  for (const auto& [name, def] : first_plain) unread_entries.emplace(name, unread_tag_entry(*def));
  if (project.screens) {
    for (const auto& screen : *project.screens) {
      screens.push_back(screen.get());
      frame_plans.insert_or_assign(screen->id, frame_plan_of(*screen, *this));
    }
    std::sort(screens.begin(), screens.end());
  }
  screen_calc = screen_calc_of(project, *this);
}

LoopScreens::LoopScreens(const project::ProjectSnapshot& project) {
  const auto& listed = project.screen_list;
  if (!listed) return;
  for (const model::ScreenSummary& summary : *listed) {
    auto loaded = project.screen(summary.id);
    if (!loaded) {
      warnings.push_back(fmt::format("采集轮询加载画面 {} 失败：{}", summary.id, loaded.error().message()));
      continue;
    }
    if (*loaded) screens.push_back(std::move(*loaded));
  }
}

std::shared_ptr<const CycleProject> cycle_project(const project::ProjectSnapshot& project) {
  return project.derived<CycleProject>([](const project::ProjectSnapshot& p) { return CycleProject(p); });
}

std::shared_ptr<const LoopScreens> loop_screens(const project::ProjectSnapshot& project) {
  return project.derived<LoopScreens>([](const project::ProjectSnapshot& p) { return LoopScreens(p); });
}

}  // namespace vexa::collect
