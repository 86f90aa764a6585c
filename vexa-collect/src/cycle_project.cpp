#include "vexa-collect/src/cycle_project.hpp"
#include "vexa-model/src/enum_words.hpp"
#include "vexa-model/src/tag_def.hpp"

#include <fmt/format.h>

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

CycleProject::CycleProject(const project::ProjectSnapshot& project) : tags(tags_of(project)), calc(tags) {
  for (const model::TagDef& tag : tags) {
    index.insert_or_assign(tag.name, &tag);
    if (tag.kind == model::TagKind::kCalc) {
      calc_names.insert(tag.name);
    } else {
      first_plain.try_emplace(tag.name, &tag);
    }
  }
  calc_inputs.insert(calc.inputs().begin(), calc.inputs().end());
  calc_inputs.insert(calc_names.begin(), calc_names.end());
  for (const std::string& name : calc_inputs) {
    if (name.starts_with(model::kSystemTagPrefix)) calc_reads_system = true;
  }
  for (const model::TagDef& tag : tags) {
    if (tag.kind == model::TagKind::kCalc || !calc_inputs.contains(tag.name)) continue;
    input_defaults.try_emplace(tag.name, unread_tag_entry(tag));
  }
  fast_index.insert(index.begin(), index.end());
  fast_calc_inputs.insert(calc_inputs.begin(), calc_inputs.end());
  unread_entries.reserve(first_plain.size());
  for (const auto& [name, def] : first_plain) unread_entries.emplace(name, unread_tag_entry(*def));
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
