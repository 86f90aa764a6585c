#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vexa-collect/src/cycle_project.hpp"
#include "vexa-collect/src/live_sample.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-model/src/oee_config.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-model/src/tag_value.hpp"

// The System_* tags and the map of current values of all tags. Both are
// computed afresh per call from the runtime and change nothing in it.
namespace vexa::collect::runtime {

// The shift current at `local_minute` of the day: its name and whether the
// shift began on the previous day. Without a configuration, or when no
// shift matches, "全天" of today. A shift whose times do not parse is
// skipped; equal start and end never match; the first match wins.
struct CurrentShift {
  std::string name;
  bool previous_day = false;
};
CurrentShift current_shift(const model::OeeProjectConfig* oee, unsigned local_minute);

// The definitions of the system tags in their fixed order and their values
// (source "system", quality good, stamped with the clock's local time).
std::pair<std::vector<model::TagDef>, model::TagValueMap> system_tag_values(const Runtime& rt);

// One raw sample as a tag value: no value unless `quality` is good; a good
// number of a defined tag in engineering units when the tag has a scale or
// offset (rounded to its decimals, halves away from zero).
model::TagValueEntry tag_value_from_sample(const model::TagDef* def, std::string name,
                                           const std::optional<model::PointValue>& value, model::Quality quality,
                                           std::string updated_at, std::string source);

// The current values of all tags: latest frame points, the live table, the
// `extra` samples, the system tags, defaults for tags without a value, then
// the calculated tags evaluated over all of it.
model::TagValueMap update_derived_tags(const Runtime& rt, std::span<const model::TagDef> tags,
                                       const LiveSampleMap* extra);
// The same with the screens listed by `project` (the form above takes
// rt.project->snapshot()).
model::TagValueMap update_derived_tags(const Runtime& rt, const project::ProjectSnapshot& project,
                                       std::span<const model::TagDef> tags, const LiveSampleMap* extra);

// The entries of the calculated tags of `cycle` (made from `project`), as
// derived_values_for_names() over its tags and calculated names gives them,
// computed from the names the formulas read only.
LiveSampleMap calc_tag_values(const Runtime& rt, const project::ProjectSnapshot& project, const CycleProject& cycle,
                              const LiveSampleMap* extra);
// The entries of calc_tag_values() that the frames of `screens` look up (by
// the trimmed tags of their points): when they are all screens of the
// snapshot, only those of the calculated tags their points bind, computed
// from what those read alone; else all of them.
LiveSampleMap frame_calc_values(const Runtime& rt, const project::ProjectSnapshot& project, const CycleProject& cycle,
                                std::span<const std::shared_ptr<const model::Screen>> screens,
                                const LiveSampleMap* extra);

// What update_derived_tags() over the table of `cycle` (made from
// `project`) gives, computed with the index, defaults and formulas that
// `cycle` keeps; with `names`, only the entries of those names are sure to
// be there (other names may have entries too), computed from them and the
// calculated tags' inputs only.
model::TagValueMap derived_values_of(const Runtime& rt, const project::ProjectSnapshot& project,
                                     const CycleProject& cycle, const NameSet* names);
// derived_values_of() of every name, with the system tag values and the
// time of day ("%H:%M:%S") given.
model::TagValueMap table_values_with(const Runtime& rt, const project::ProjectSnapshot& project,
                                     const CycleProject& cycle, const model::TagValueMap& system,
                                     std::string_view time);

// The entries that table_values_with() gives the names of `names` and the
// system tags, computed from those names and the inputs of `calc` only
// (other names may have entries too), into `map`, which holds what an
// earlier call with the same `names`, `calc`, `wanted`, `base` and
// `replaced` left there, or nothing: the same entries as into an empty map,
// the entries kept keeping their texts' buffers. `calc`: the calculated
// tags among `names`, with those their formulas read and those named like a
// system tag (CalcPart over `cycle.tags`); none when there are none.
// `wanted`: `names` and the inputs of `calc`. `base`: what a name has before
// any source writes it (the unread entry of each of `names`, then the input
// defaults of `calc`). `replaced`: the names that the evaluation of `calc`
// replaces whole (CalcProgram::replaced()).
void refill_named_values(const Runtime& rt, const project::ProjectSnapshot& project, const CycleProject& cycle,
                         const CalcPart* calc, const NameLookup& wanted, const model::TagValueMap& base,
                         const NameLookup& replaced, const model::TagValueMap& system, std::string_view time,
                         model::TagValueMap& map);

// table_values_with() into `kept`, which a collection pass hands to the
// next: a map kept over another project state (or none) starts as a copy of
// the table's unread entries; one kept over `cycle` gets back the unread
// entries (or loses the names) that its last fill's sources and formulas
// wrote, and is filled from there. The same entries either way.
void refill_table_values(const Runtime& rt, const project::ProjectSnapshot& project,
                         const std::shared_ptr<const CycleProject>& cycle, const model::TagValueMap& system,
                         std::string_view time, KeptTableValues& kept);

// The entries of update_derived_tags() named in `names`; empty without
// computing anything when `names` is empty.
LiveSampleMap derived_values_for_names(const Runtime& rt, std::span<const model::TagDef> tags,
                                       const std::set<std::string, std::less<>>& names, const LiveSampleMap* extra);

}  // namespace vexa::collect::runtime
