#include "vexa-collect/src/system_tags.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <unordered_map>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <fmt/format.h>

#include "vexa-collect/src/channel_health.hpp"
#include "vexa-collect/src/channel_mode.hpp"
#include "vexa-core/src/hhmm.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-tags/src/calc_eval.hpp"
#include "vexa-project/src/project_source.hpp"
#include "vexa-model/src/enum_words.hpp"

namespace vexa::collect::runtime {

using model::source_text;
using VS = model::ValueSource;

namespace {

unsigned local_minute_of(core::SystemTime t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return static_cast<unsigned>(tm.tm_hour * 60 + tm.tm_min);
}

double round_to(double v, unsigned decimals) {
  const double factor = std::pow(10.0, decimals);
  return std::round(v * factor) / factor;
}

}  // namespace

CurrentShift current_shift(const model::OeeProjectConfig* oee, unsigned m) {
  if (!oee) return {"全天", false};
  for (const model::ShiftDef& shift : oee->shifts) {
    const auto s = core::parse_hhmm(shift.start_time);
    const auto e = core::parse_hhmm(shift.end_time);
    if (!s || !e) continue;
    if (*s < *e && *s <= m && m < *e) return {shift.name, false};
    if (*s > *e && (m >= *s || m < *e)) return {shift.name, m < *e};
  }
  return {"全天", false};
}

std::pair<std::vector<model::TagDef>, model::TagValueMap> system_tag_values(const Runtime& rt) {
  const std::shared_ptr<const model::OeeProjectConfig> oee = rt.last_good.oee();
  // The health fields that the system tags show; tag counts are not needed.
  const auto health = channel_states(rt, collect_config(rt));
  const core::SystemTime now = rt.clock.system();
  const std::string time = core::format_local(now, "%H:%M:%S");
  const std::string date = core::format_local(now, "%Y-%m-%d");
  const CurrentShift shift = current_shift(oee.get(), local_minute_of(now));
  const std::string shift_date =
      shift.previous_day ? core::CivilDate::local_date_of(now).minus_days(1).to_string() : date;

  std::vector<model::TagDef> defs;
  model::TagValueMap values;
  SystemTagContext ctx{defs, values, time};
  using T = model::TagDataType;
  push_system_tag(ctx, "System_Date", "系统当前日期", T::kString, "", date);
  push_system_tag(ctx, "System_Time", "系统当前时间", T::kString, "", time);
  push_system_tag(ctx, "System_DateTime", "系统当前日期时间", T::kString, "",
                  core::format_local(now, "%Y-%m-%d %H:%M:%S"));
  push_system_tag(ctx, "System_Shift", "当前运行班次", T::kString, "", shift.name);
  push_system_tag(ctx, "System_ShiftDate", "当前班次归属日期", T::kString, "", shift_date);
  push_channel_system_tags(ctx, health);
  return {std::move(defs), std::move(values)};
}

namespace {

// The value of a sample's entry: none unless `quality` is good, a good
// number of a defined tag scaled.
void set_sample_value(std::optional<model::PointValue>& out, const model::TagDef* def,
                      const std::optional<model::PointValue>& value, model::Quality quality) {
  if (quality != model::Quality::kGood) {
    out.reset();
    return;
  }
  const double* raw = value ? std::get_if<double>(&value->v) : nullptr;
  if (def != nullptr && raw != nullptr && (std::abs(def->scale - 1.0) > 1e-12 || std::abs(def->offset) > 1e-12)) {
    double v = *raw * def->scale + def->offset;
    if (def->decimals) v = round_to(v, *def->decimals);
    out = model::PointValue(v);
    return;
  }
  out = value;
}

// What map.insert_or_assign(name, tag_value_from_sample(...)) does, writing
// into the entry the name already has instead of building a new one: the
// texts keep their buffers from one pass to the next.
void put_sample(model::TagValueMap& map, const model::TagDef* def, const std::string& name,
                const std::optional<model::PointValue>& value, model::Quality quality, const std::string& updated_at,
                std::string_view source) {
  const auto it = map.find(name);
  if (it == map.end()) {
    map.emplace(name, tag_value_from_sample(def, name, value, quality, updated_at, std::string(source)));
    return;
  }
  model::TagValueEntry& entry = it->second;
  if (entry.name != name) entry.name = name;
  set_sample_value(entry.value, def, value, quality);
  entry.quality = quality;
  if (entry.updated_at != updated_at) entry.updated_at = updated_at;
  if (entry.source != source) entry.source = source;
}

}  // namespace

model::TagValueEntry tag_value_from_sample(const model::TagDef* def, std::string name,
                                           const std::optional<model::PointValue>& value, model::Quality quality,
                                           std::string updated_at, std::string source) {
  model::TagValueEntry entry{std::move(name), std::nullopt, quality, std::move(updated_at), std::move(source)};
  set_sample_value(entry.value, def, value, quality);
  return entry;
}

namespace {

// Which channels in force a driver plug-in reads, to tell the source of a
// collected value by its tag's channel as the collection resolves it (a
// channel id that names no channel, or none, means the default channel).
class PluginChannels {
 public:
  explicit PluginChannels(const Runtime& rt) {
    rt.config.read([this](const model::CollectConfig& config) {
      for (const model::ChannelConfig& c : config.channels) {
        kinds_.insert_or_assign(c.id, c.kind == model::ChannelKind::kPluginDriver);
        any_ = any_ || c.kind == model::ChannelKind::kPluginDriver;
      }
      if (!any_) return;
      const auto by_default = kinds_.find(model::default_channel_id(config));
      by_default_ = by_default != kinds_.end() && by_default->second;
    });
  }

  // The source word of a collected value of the tag `def` (none: a name
  // outside the table): "plugin" for a driver plug-in's channel, else
  // "zentra".
  std::string_view source_of(const model::TagDef* def) const {
    if (!any_ || def == nullptr) return model::word(VS::kZentra);
    const std::string_view id = core::trim_unicode(def->channel_id);
    const auto it = id.empty() ? kinds_.end() : kinds_.find(id);
    const bool plugin = it == kinds_.end() ? by_default_ : it->second;
    return model::word(plugin ? VS::kPlugin : VS::kZentra);
  }

 private:
  boost::unordered_flat_map<std::string, bool, model::TextHash, std::equal_to<>> kinds_;
  bool any_ = false;
  bool by_default_ = false;
};

// The entries of every name `keep` accepts, from the latest frames of the
// listed screens, the live table, `extra` and the system tags, each later
// source replacing the earlier. `index` finds a name's definition (the last
// one of the name). With `written`, each name written is added to it. With
// `plans` (made over `index`), a frame point that its screen's plan holds
// at its place takes its definition from there. With `kept` (the names
// `keep` accepts, all of them), a live table much larger than those is
// looked up by them instead of being read through.
template <typename Index, typename Keep>
void add_source_values(model::TagValueMap& map, const Runtime& rt, const project::ProjectSnapshot& project,
                       const Index& index, const LiveSampleMap* extra, bool with_system, const Keep& keep,
                       std::vector<std::string>* written = nullptr, const FramePlans* plans = nullptr,
                       const NameLookup* kept = nullptr) {
  const auto wrote = [written](const std::string& name) {
    if (written != nullptr) written->push_back(name);
  };
  const auto def_of = [&](const std::string& name) -> const model::TagDef* {
    const auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
  };
  const PluginChannels plugins(rt);
  const auto& listed = project.screen_list;
  rt.live.read([&](const CollectState& state) {
    if (listed) {
      for (const auto& summary : *listed) {
        const auto frame = state.frames.find(summary.id);
        if (frame == state.frames.end()) continue;
        // A frame built from another version of the screen may differ from
        // the plan anywhere: a point takes what the plan holds at its place
        // only for the same tag text.
        static const FramePlan kNoPlan;
        const auto found = plans != nullptr ? plans->find(summary.id) : FramePlans::const_iterator();
        const FramePlan& plan = plans != nullptr && found != plans->end() ? found->second : kNoPlan;
        std::size_t place = 0;
        for (const auto& [id, point] : frame->second.points) {
          const FramePointPlan* known = place < plan.size() && plan[place].tag == point.tag ? &plan[place] : nullptr;
          ++place;
          if (!keep(point.tag) || !(known ? known->bound : !core::trim_unicode(point.tag).empty())) continue;
          put_sample(map, known ? known->def : def_of(point.tag), point.tag, point.value, point.quality,
                     point.updated_at, point.source);
          wrote(point.tag);
        }
      }
    }
    const auto put_live = [&](const std::string& name, const LiveSample& sample) {
      const model::TagDef* def = def_of(name);
      if (def != nullptr && def->kind == model::TagKind::kCalc) return;
      put_sample(map, def, name, sample.value, sample.quality, sample.updated_at, plugins.source_of(def));
      wrote(name);
    };
    // Each live name is written once, whatever the order: looked up by the
    // kept names, the same entries (the written names in another order).
    if (kept != nullptr && kept->size() * 8 < state.live.size()) {
      for (const std::string& name : *kept) {
        if (const auto it = state.live.find(name); it != state.live.end()) put_live(it->first, it->second);
      }
    } else {
      for (const auto& [name, sample] : state.live) {
        if (keep(name)) put_live(name, sample);
      }
    }
  });
  if (extra != nullptr) {
    for (const auto& [name, sample] : *extra) {
      if (!keep(name)) continue;
      const model::TagDef* def = def_of(name);
      put_sample(map, def, name, sample.value, sample.quality, sample.updated_at, plugins.source_of(def));
      wrote(name);
    }
  }
  if (with_system) {
    for (auto& [name, entry] : system_tag_values(rt).second) {
      if (!keep(name)) continue;
      wrote(name);
      map.insert_or_assign(name, std::move(entry));
    }
  }
}

template <typename Index, typename Keep>
model::TagValueMap source_values(const Runtime& rt, const project::ProjectSnapshot& project, const Index& index,
                                 const LiveSampleMap* extra, bool with_system, const Keep& keep,
                                 const FramePlans* plans = nullptr) {
  model::TagValueMap map;
  add_source_values(map, rt, project, index, extra, with_system, keep, nullptr, plans);
  return map;
}

}  // namespace

model::TagValueMap update_derived_tags(const Runtime& rt, std::span<const model::TagDef> tags,
                                       const LiveSampleMap* extra) {
  // The snapshot is taken before the collect-state lock: file I/O under it
  // would stall every frame reader.
  return update_derived_tags(rt, *rt.project->snapshot(), tags, extra);
}

model::TagValueMap update_derived_tags(const Runtime& rt, const project::ProjectSnapshot& project,
                                       std::span<const model::TagDef> tags, const LiveSampleMap* extra) {
  const std::string time = core::format_local(rt.clock.system(), "%H:%M:%S");
  std::unordered_map<std::string_view, const model::TagDef*> index;
  for (const auto& def : tags) index.insert_or_assign(def.name, &def);
  model::TagValueMap map = source_values(rt, project, index, extra, true, [](std::string_view) { return true; });
  for (const auto& def : tags) {
    if (def.kind == model::TagKind::kCalc || map.contains(def.name)) continue;
    map.insert_or_assign(def.name, unread_tag_entry(def));
  }
  tags::expr::evaluate_calc_tags(tags, map, time);
  return map;
}

namespace {

// The entries of the calculated tags `names` computed by `calc` from the
// names `inputs` alone (`reads_system`: some of them is a System_ one), with
// the given defaults of the inputs no source gave a value.
template <typename Inputs>
LiveSampleMap calc_entries(const Runtime& rt, const project::ProjectSnapshot& project, const CycleProject& cycle,
                           const LiveSampleMap* extra, const realtime::TagSet& names,
                           const tags::expr::CalcProgram& calc, const Inputs& inputs, bool reads_system,
                           const std::unordered_map<std::string, model::TagValueEntry>& input_defaults) {
  LiveSampleMap out;
  if (names.empty()) return out;
  const std::string time = core::format_local(rt.clock.system(), "%H:%M:%S");
  const auto keep = [&](std::string_view name) { return inputs.contains(name); };
  model::TagValueMap map = source_values(rt, project, cycle.fast_index, extra, reads_system, keep, &cycle.frame_plans);
  for (const auto& [name, entry] : input_defaults) map.try_emplace(name, entry);
  calc.evaluate(map, time);
  for (const auto& name : names) {
    const auto it = map.find(name);
    if (it == map.end()) continue;
    out.emplace_hint(out.end(), name,
                     LiveSample{name, it->second.value, it->second.quality, it->second.updated_at, {}});
  }
  return out;
}

}  // namespace

LiveSampleMap calc_tag_values(const Runtime& rt, const project::ProjectSnapshot& project, const CycleProject& cycle,
                              const LiveSampleMap* extra) {
  return calc_entries(rt, project, cycle, extra, cycle.calc_names, cycle.calc, cycle.fast_calc_inputs,
                      cycle.calc_reads_system, cycle.input_defaults);
}

LiveSampleMap frame_calc_values(const Runtime& rt, const project::ProjectSnapshot& project, const CycleProject& cycle,
                                std::span<const std::shared_ptr<const model::Screen>> screens,
                                const LiveSampleMap* extra) {
  const bool own = std::all_of(screens.begin(), screens.end(), [&](const auto& screen) {
    return std::binary_search(cycle.screens.begin(), cycle.screens.end(), screen.get());
  });
  if (!own || !cycle.screen_calc) return calc_tag_values(rt, project, cycle, extra);
  const CalcPart& part = *cycle.screen_calc;
  return calc_entries(rt, project, cycle, extra, part.names, part.calc, part.inputs, part.reads_system,
                      part.input_defaults);
}

model::TagValueMap table_values_with(const Runtime& rt, const project::ProjectSnapshot& project,
                                     const CycleProject& cycle, const model::TagValueMap& system,
                                     std::string_view time) {
  // Every plain tag starts from its unread entry, which any source replaces:
  // the same entries as giving the unread entries to the names left without.
  model::TagValueMap map = cycle.unread_entries;
  add_source_values(
      map, rt, project, cycle.fast_index, nullptr, false, [](std::string_view) { return true; }, nullptr,
      &cycle.frame_plans);
  for (const auto& [name, entry] : system) map.insert_or_assign(name, entry);
  cycle.calc.evaluate(map, time);
  return map;
}

void refill_named_values(const Runtime& rt, const project::ProjectSnapshot& project, const CycleProject& cycle,
                         const CalcPart* calc, const NameLookup& wanted, const model::TagValueMap& base,
                         const NameLookup& replaced, const model::TagValueMap& system, std::string_view time,
                         model::TagValueMap& map) {
  // Every name starts from its base entry, which any source replaces whole:
  // the same entries as giving the base entries to the names that no source
  // wrote. The names that the evaluation replaces whole keep what they hold
  // until then; any other name of the earlier call goes back to its base
  // entry, or goes.
  std::vector<std::string> gone;
  std::size_t based = 0;  // names of `base` that the map has
  for (auto& [name, entry] : map) {
    const auto it = base.find(name);
    based += it != base.end() ? 1 : 0;
    if (replaced.contains(name)) continue;
    if (it != base.end()) {
      entry = it->second;
    } else {
      gone.push_back(name);
    }
  }
  for (const std::string& name : gone) map.erase(name);
  if (based < base.size()) {
    for (const auto& [name, entry] : base) map.try_emplace(name, entry);
  }
  const auto keep = [&wanted](std::string_view name) { return wanted.contains(name); };
  add_source_values(map, rt, project, cycle.fast_index, nullptr, false, keep, nullptr, &cycle.frame_plans, &wanted);
  for (const auto& [name, entry] : system) map.insert_or_assign(name, entry);
  if (calc != nullptr) calc->calc.evaluate(map, time);
}

namespace {

// Puts back the entry that a fresh copy of the table's unread entries has
// for `name`: that entry, or none.
void reset_entry(model::TagValueMap& map, const CycleProject& cycle, const std::string& name) {
  const auto unread = cycle.unread_entries.find(name);
  if (unread == cycle.unread_entries.end()) {
    map.erase(name);
    return;
  }
  if (const auto it = map.find(name); it != map.end()) {
    it->second = unread->second;
  } else {
    map.emplace(name, unread->second);
  }
}

}  // namespace

void refill_table_values(const Runtime& rt, const project::ProjectSnapshot& project,
                         const std::shared_ptr<const CycleProject>& cycle, const model::TagValueMap& system,
                         std::string_view time, KeptTableValues& kept) {
  std::vector<std::string> before;
  if (kept.cycle != cycle) {
    kept.cycle = cycle;
    kept.values = cycle->unread_entries;
  } else {
    // The formulas of the last fill wrote the calculated names; those that
    // this fill's evaluation replaces whole need no reset.
    for (const std::string& name : cycle->calc_kept) reset_entry(kept.values, *cycle, name);
    before = std::move(kept.written);
  }
  kept.written.clear();
  kept.written.reserve(before.size());
  model::TagValueMap& map = kept.values;
  // Each source replaces the whole entry of a name it writes, so that a name
  // the last fill's sources wrote too needs no reset first.
  add_source_values(
      map, rt, project, cycle->fast_index, nullptr, false, [](std::string_view) { return true; }, &kept.written,
      &cycle->frame_plans);
  for (const auto& [name, entry] : system) {
    kept.written.push_back(name);
    map.insert_or_assign(name, entry);
  }
  // A name the last fill's sources wrote and this one's did not gets back
  // its unread entry (or goes). The sources mostly write the same names in
  // the same order from one pass to the next.
  if (before != kept.written) {
    const boost::unordered_flat_set<std::string_view> now(kept.written.begin(), kept.written.end());
    for (const std::string& name : before) {
      if (!now.contains(name)) reset_entry(map, *cycle, name);
    }
  }
  cycle->calc.evaluate(map, time);
}

model::TagValueMap derived_values_of(const Runtime& rt, const project::ProjectSnapshot& project,
                                     const CycleProject& cycle, const NameSet* names) {
  const std::string time = core::format_local(rt.clock.system(), "%H:%M:%S");
  if (names == nullptr) return table_values_with(rt, project, cycle, system_tag_values(rt).second, time);
  const auto keep = [&](std::string_view name) {
    return names->contains(name) || cycle.fast_calc_inputs.contains(name);
  };
  model::TagValueMap map = source_values(rt, project, cycle.fast_index, nullptr, true, keep, &cycle.frame_plans);
  for (const auto& [name, entry] : cycle.input_defaults) map.try_emplace(name, entry);
  for (const std::string& name : *names) {
    if (map.contains(name)) continue;
    if (const auto def = cycle.first_plain.find(name); def != cycle.first_plain.end()) {
      map.emplace(name, unread_tag_entry(*def->second));
    }
  }
  cycle.calc.evaluate(map, time);
  return map;
}

LiveSampleMap derived_values_for_names(const Runtime& rt, std::span<const model::TagDef> tags,
                                       const std::set<std::string, std::less<>>& names, const LiveSampleMap* extra) {
  LiveSampleMap out;
  if (names.empty()) return out;
  const model::TagValueMap all = update_derived_tags(rt, tags, extra);
  for (const auto& name : names) {
    const auto it = all.find(name);
    if (it == all.end()) continue;
    out.emplace(name, LiveSample{name, it->second.value, it->second.quality, it->second.updated_at, {}});
  }
  return out;
}

}  // namespace vexa::collect::runtime
