#pragma once

#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "vexa-collect/src/collect_policy.hpp"
#include "vexa-collect/src/screen_status.hpp"
#include "vexa-model/src/tag_value.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-tags/src/calc_eval.hpp"

// What the collection cycle derives from the project alone: computed once
// per project snapshot, kept with it and shared by every cycle that takes
// that snapshot. A cycle adds only what is live.
namespace vexa::collect {

// A set of tag names for the lookups made per point and sample of a cycle.
using NameLookup = boost::unordered_flat_set<std::string, model::TextHash, std::equal_to<>>;

// The calculated tags of some names, and all that computing their entries
// alone takes: the tags and the calculated tags they read, directly or
// through others.
struct CalcPart {
  // Their definitions, in table order; `calc` points into them.
  std::vector<model::TagDef> defs;
  realtime::TagSet names;
  tags::expr::CalcProgram calc;
  // What the formulas read and the names themselves, as calc_inputs below.
  boost::unordered_flat_set<std::string, model::TextHash, std::equal_to<>> inputs;
  bool reads_system = false;
  // The entry of each of `inputs` that no source gave a value, as
  // input_defaults below.
  std::unordered_map<std::string, model::TagValueEntry> input_defaults;

  CalcPart(std::vector<model::TagDef> definitions, std::span<const model::TagDef> table);
};

// A point of a screen as the frames built from that screen hold it: the
// tag text the frame shows, that text's definition in the cycle's index
// (null when none) and whether the text names a tag at all.
struct FramePointPlan {
  std::string tag;
  const model::TagDef* def = nullptr;
  bool bound = false;
};

// The points of one screen in the order of a frame's points (by id).
using FramePlan = std::vector<FramePointPlan>;
using FramePlans = boost::unordered_flat_map<std::string, FramePlan, model::TextHash, std::equal_to<>>;

struct CycleProject {
  // The snapshot's tag table; empty when tags.json could not be loaded.
  // Everything below points into it; the snapshot keeps it alive.
  std::span<const model::TagDef> tags;
  // Name -> definition; the last definition of a name wins.
  TagIndex index;
  // Name -> its first definition that is no calculated tag (the one whose
  // entry a name without a value gets).
  TagIndex first_plain;
  // The names of the calculated tags.
  realtime::TagSet calc_names;
  // Those of them whose entries the formulas' evaluation may leave or read
  // (CalcProgram::replaced() gives the others).
  std::vector<std::string> calc_kept;
  // The calculated tags' formulas, parsed.
  tags::expr::CalcProgram calc;
  // The names whose entries the calculated values are computed from: what
  // the formulas read, and the calculated names themselves (an entry of a
  // tag on a cycle is left as it was).
  realtime::TagSet calc_inputs;
  // Some name of calc_inputs is a System_ one.
  bool calc_reads_system = false;
  // The entry each name of calc_inputs gets when no source gave it a value:
  // that of its first definition that is no calculated tag.
  std::unordered_map<std::string, model::TagValueEntry> input_defaults;
  // `index` and `calc_inputs` as hash tables, for the lookups made per
  // point and sample of a cycle.
  boost::unordered_flat_map<std::string, const model::TagDef*, model::TextHash, std::equal_to<>> fast_index;
  boost::unordered_flat_set<std::string, model::TextHash, std::equal_to<>> fast_calc_inputs;
  // The entry of every name of the table that is defined by some tag that
  // is no calculated tag: that of its first such definition, as a name no
  // source gave a value keeps it.
  model::TagValueMap unread_entries;
  // The calculated tags that the points of the snapshot's screens bind, as
  // a part of their own; none when that is every calculated tag.
  std::unique_ptr<const CalcPart> screen_calc;
  // The snapshot's screens by address, sorted.
  std::vector<const model::Screen*> screens;
  // The plan of each of those screens by screen id, for reading the points
  // of their frames without looking each tag up.
  FramePlans frame_plans;
  explicit CycleProject(const project::ProjectSnapshot& project);
};

// The screens the loop collects, in listing order: each listed screen
// loaded by its id; one whose load fails is left out with its warning.
struct LoopScreens {
  std::vector<std::shared_ptr<const model::Screen>> screens;
  std::vector<std::string> warnings;

  explicit LoopScreens(const project::ProjectSnapshot& project);
};

// The entry of a defined tag that no source gave a value: not yet read,
// "unpolled"; an internal tag with its initial value; a system tag's source.
model::TagValueEntry unread_tag_entry(const model::TagDef& def);

// The cycle's view of `project`, made on the first call for that snapshot.
std::shared_ptr<const CycleProject> cycle_project(const project::ProjectSnapshot& project);
// The same for the loop's screens; none when the listing failed.
std::shared_ptr<const LoopScreens> loop_screens(const project::ProjectSnapshot& project);

}  // namespace vexa::collect
