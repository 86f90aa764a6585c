/*
 * Replaces the OEE settings or extends them with equipments found on the screens. The public
 * functions assert the write lock and run the step of the same name on the store's current
 * snapshot with a StoreSink. Both steps end in a single write of the whole settings through the
 * sink, and a failure to read or write becomes an internal error. Replacing validates what the
 * caller sent; seeding starts from the stored settings and only appends to them.
 */
#include "vexa-project/src/oee_ops.hpp"

#include <cassert>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vexa-history/src/oee_seed.hpp"
#include "vexa-history/src/oee_store.hpp"
#include "vexa-project/src/change_steps.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::project {

namespace {

// A store failure: its message and causes, always a server-side failure.
std::unexpected<OpError> failed(const core::Error& error) {
  // The error may sit in the shared snapshot, so the kind is changed on a copy.
  core::Error e = error;
  e.with_kind(core::ErrorKind::kInternal);
  return refuse(std::move(e));
}

std::set<std::string, std::less<>> tag_names(const ProjectSnapshot& snap) {
  std::set<std::string, std::less<>> names;
  // An unreadable tag table gives an empty set instead of an error, so the settings can still be
  // replaced while that table is broken.
  if (const auto& tags = snap.tags()) {
    for (const model::TagDef& t : *tags) names.insert(t.name);
  }
  return names;
}

}  // namespace

const core::json::RecordOf<OeeSeedResult>& json_record(std::type_identity<OeeSeedResult>) {
  namespace json = core::json;
  using R = OeeSeedResult;
  // Built on the first call and shared afterwards; returning a reference is sound because the
  // static outlives the callers.
  static const auto r = json::Record::of<R>("OeeSeedResult", {
                                                                 json::required<&R::added>("added"),
                                                                 json::required<&R::total>("total"),
                                                             });
  return r;
}

namespace steps {

OpResult<model::OeeProjectConfig> replace_oee_config(const ProjectSnapshot& snap, ChangeSink& sink,
                                                     model::OeeProjectConfig config) {
  // Normalising comes before validation so that the problems refer to the values that would be
  // saved.
  history::normalize_oee_config(config);
  std::vector<std::string> problems = history::validate_oee_config(config, tag_names(snap));
  if (!problems.empty()) return refuse(OpError::rejected(std::move(problems)));
  // The settings are not moved into the sink, since they are returned to the caller as saved.
  if (auto saved = sink.oee(config); !saved) return failed(saved.error());
  return config;
}

OpResult<OeeSeedResult> seed_oee_equipments(const ProjectSnapshot& snap, ChangeSink& sink) {
  // Both sources must be readable. Treating unreadable settings as empty would make the save below
  // overwrite the equipments already configured.
  if (!snap.screens) return failed(snap.screens.error());
  const auto& loaded = snap.oee();
  if (!loaded) return failed(loaded.error());
  model::OeeProjectConfig config = *loaded;
  std::vector<model::EquipmentOeeConfig> added =
      history::seed_equipments_from_screens(*snap.screens, config.equipments);
  // Counted before the insertion, which makes config.equipments grow and would count the new ones
  // twice. With 3 configured and 2 found the result is added 2, total 5; with none found it is 0
  // and 3.
  OeeSeedResult result{added.size(), config.equipments.size() + added.size()};
  if (added.empty()) return result;
  // The new equipments go behind the existing ones, whose order stays as it was.
  config.equipments.insert(config.equipments.end(), std::make_move_iterator(added.begin()),
                           std::make_move_iterator(added.end()));
  if (auto saved = sink.oee(config); !saved) return failed(saved.error());
  return result;
}

}  // namespace steps

OpResult<model::OeeProjectConfig> replace_oee_config(const ProjectStore& store,
                                                     [[maybe_unused]] const core::AsyncMutex::Guard& write_lock,
                                                     model::OeeProjectConfig config) {
  assert(write_lock && "OEE changes run under the project write lock");
  StoreSink sink(store);
  // The step works on the snapshot taken under the caller's lock, so the tag names it checks
  // against are those current at the time of the change.
  return steps::replace_oee_config(*store.snapshot(), sink, std::move(config));
}

OpResult<OeeSeedResult> seed_oee_equipments(const ProjectStore& store,
                                            [[maybe_unused]] const core::AsyncMutex::Guard& write_lock) {
  assert(write_lock && "OEE changes run under the project write lock");
  StoreSink sink(store);
  return steps::seed_oee_equipments(*store.snapshot(), sink);
}

}  // namespace vexa::project
