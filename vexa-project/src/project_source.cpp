/*
 * Adapts a ProjectStore to the ProjectSource interface and builds complete snapshots from values
 * in memory. The adapter forwards each call to its store handle and so shares snapshots with that
 * store's other copies. The builder consumes its values and reads no file.
 */
#include "vexa-project/src/project_source.hpp"

#include <algorithm>

namespace vexa::project {

namespace {

class StoreSource final : public ProjectSource {
 public:
  explicit StoreSource(ProjectStore store) : store_(std::move(store)) {}
  std::shared_ptr<const ProjectSnapshot> snapshot() const override { return store_.snapshot(); }
  std::shared_ptr<const ProjectSnapshot> quiet_snapshot() const override { return store_.quiet_snapshot(); }
  std::shared_ptr<void> on_install(std::function<void(std::uint64_t)> listener) const override {
    return store_.on_install(std::move(listener));
  }

 private:
  ProjectStore store_;  // constant after construction
};

// Wraps a ready value as a Lazy part. The lambda is not mutable, so `v` is const inside it and
// each call returns a copy, leaving the captured value intact.
template <typename T>
std::shared_ptr<const Lazy<T>> loaded(T value) {
  return std::make_shared<const Lazy<T>>([v = std::move(value)] { return v; });
}

}  // namespace

std::shared_ptr<const ProjectSource> store_source(ProjectStore store) {
  return std::make_shared<StoreSource>(std::move(store));
}

std::shared_ptr<const ProjectSnapshot> snapshot_of(ProjectValues values, std::uint64_t generation) {
  auto snap = std::make_shared<ProjectSnapshot>();
  snap->generation = generation;
  // A listing error fills both screen results and leaves values.screens unused; the configuration
  // parts below are set either way.
  if (values.listing_error) {
    snap->listing_error = values.listing_error;
    snap->screen_list = core::fail(*values.listing_error);
    snap->screens = core::fail(*values.listing_error);
  } else {
    std::vector<model::ScreenSummary> list;
    std::vector<std::shared_ptr<const model::Screen>> screens;
    for (model::Screen& s : values.screens) {
      auto screen = std::make_shared<const model::Screen>(std::move(s));
      // The summary and the map entry are taken before `screen` is moved into the vector, which
      // leaves it null.
      list.push_back(model::screen_summary(*screen));
      snap->screen_files.emplace(screen->id, ScreenFile{FileIdentity{}, screen});
      screens.push_back(std::move(screen));
    }
    // Both sorts are stable: ids "b", "a" become "a", "b", and equal ids keep their given order.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    std::stable_sort(screens.begin(), screens.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
    snap->screen_list = std::move(list);
    snap->screens = std::move(screens);
  }
  snap->tags_ = loaded(std::move(values.tags));
  snap->alarm_rules_ = loaded(std::move(values.alarm_rules));
  snap->history_groups_ = loaded(std::move(values.history_groups));
  snap->oee_ = loaded(std::move(values.oee));
  snap->collect_ = loaded(std::move(values.collect));
  snap->symbol_misses_ = loaded(std::vector<SymbolMissRecord>{});
  return snap;
}

}  // namespace vexa::project
