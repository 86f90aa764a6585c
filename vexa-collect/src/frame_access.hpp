#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "vexa-collect/src/collect_policy.hpp"
#include "vexa-collect/src/cycle_project.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-model/src/tag_value.hpp"
#include "vexa-project/src/project_snapshot.hpp"

// Live data for request handlers: what the runtime holds, with one collection
// pass first when a screen has not been collected since the server started.
namespace vexa::collect::runtime {

// The screen's latest frame; without one, a cycle over this screen alone
// (not scheduled) builds and stores it. Never fails.
asio::awaitable<ScreenSnapshot> screen_snapshot(std::shared_ptr<Runtime> rt, model::Screen screen);
// The same over a shared screen document (one of a project snapshot), not
// copied.
asio::awaitable<ScreenSnapshot> screen_snapshot(std::shared_ptr<Runtime> rt,
                                                std::shared_ptr<const model::Screen> screen);

// The current values of `tags` (update_derived_tags, no extra samples),
// after one full pass when a listed screen has no frame yet. An unreadable
// screen list runs no pass. Never fails.
asio::awaitable<model::TagValueMap> current_tag_values(std::shared_ptr<Runtime> rt, std::vector<model::TagDef> tags);

// One full pass when a screen that `project` lists has no frame yet (none
// when the list is unreadable); then a caller computes the current values
// of the project's own table with current_table_values(). Never fails.
asio::awaitable<void> collect_missing_frames(std::shared_ptr<Runtime> rt, const project::ProjectSnapshot& project);
// current_tag_values() of the project's own tag table, computed from what
// the project derives once (its index, defaults and parsed formulas), on the
// calling thread; see collect_missing_frames(). Calls that find the collect
// state, the project, the system tag values and the second unchanged share
// one computation (Runtime::table_values). `system`: the system tag values
// (system_tag_values()) to compute with.
std::shared_ptr<const model::TagValueMap> current_table_values(const Runtime& rt,
                                                               const project::ProjectSnapshot& project,
                                                               const model::TagValueMap& system);

// Makes a map of the table's values ahead for the next computation of
// current_table_values() to fill again, unless one waits already: the first
// one after a pass or a change of the second then keeps the entries'
// buffers too. `system`: as for current_table_values(). Never fails.
void prepare_table_values(const Runtime& rt, const project::ProjectSnapshot& project, const model::TagValueMap& system);

// The last values computed for some names, by what they were computed
// from (as TableValuesCache); once no caller holds them any more, the next
// computation refills the same map instead of building another.
// Thread-safe.
class NamedValuesCache {
 public:
  using Key = TableValuesCache::Key;
  // The values kept for `key`, or none.
  std::shared_ptr<const model::TagValueMap> find(const Key& key) const;
  // The kept map, taken out of the cache, when no caller holds it; else a
  // new empty one.
  std::shared_ptr<model::TagValueMap> reusable() const;
  void keep(Key key, std::shared_ptr<model::TagValueMap> values) const;

 private:
  mutable std::mutex mutex_;
  mutable Key key_;                                     // guarded by mutex_
  mutable std::shared_ptr<model::TagValueMap> values_;  // guarded by mutex_
};

// Some names of the project's own tag table (as made over one project
// snapshot) and what computing their current values alone takes: the
// calculated tags among them with those their formulas read, directly or
// through others, and every calculated tag named like a system tag (its
// entry is the system tag's). Keeps the values of its last computation.
struct TableNames {
  std::shared_ptr<const CycleProject> cycle;
  NameSet names;
  std::unique_ptr<const CalcPart> calc;  // none: nothing to calculate
  NameLookup wanted;                     // `names` and what `calc` reads
  model::TagValueMap base;               // refill_named_values()
  NameLookup replaced;                   // what `calc` replaces whole
  NamedValuesCache values;

  TableNames(std::shared_ptr<const CycleProject> cycle, std::vector<std::string> names);
};

// The entries that current_table_values() over the project `listed` was
// made from gives the names of `listed` and the system tags (other names
// may have entries too), computed from those names and what their
// calculated tags read only, on the calling thread. Calls that find the
// collect state, the system tag values and the second unchanged share one
// computation (listed.values); after a pass, a change of the live values or
// of the clock's second, the new ones. `system`: the system tag values
// (system_tag_values()) to compute with. Never fails.
std::shared_ptr<const model::TagValueMap> current_values_of(const Runtime& rt, const project::ProjectSnapshot& project,
                                                            const TableNames& listed, const model::TagValueMap& system);

}  // namespace vexa::collect::runtime
