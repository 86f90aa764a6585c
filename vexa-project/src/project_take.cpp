/*
 * Takes a project snapshot in a job on the blocking pool and loads the requested parts there
 * before the coroutine resumes. Both public overloads lead to one template, since a source and a
 * store share only the snapshot() call.
 */
#include "vexa-project/src/project_take.hpp"

namespace vexa::project {

// The results are dropped because calling the accessor is what makes the part load.
void warm(const ProjectSnapshot& snapshot, Parts parts) {
  if (parts.tags) (void)snapshot.tags();
  if (parts.alarm_rules) (void)snapshot.alarm_rules();
  if (parts.history_groups) (void)snapshot.history_groups();
  if (parts.oee) (void)snapshot.oee();
  if (parts.collect) (void)snapshot.collect();
  if (parts.symbol_misses) (void)snapshot.symbol_misses();
}

namespace {

template <typename Source>
asio::awaitable<std::shared_ptr<const ProjectSnapshot>> take_from(const Source& source, core::BlockingPool pool,
                                                                  Parts parts) {
  // `source` is held by reference, so the caller must keep it alive until the awaited call
  // completes; `parts` is copied.
  auto job = [&source, parts] {
    auto snapshot = source.snapshot();
    warm(*snapshot, parts);
    return snapshot;
  };
  co_return co_await pool.run(job);
}

}  // namespace

asio::awaitable<std::shared_ptr<const ProjectSnapshot>> take(const ProjectSource& source, core::BlockingPool pool,
                                                             Parts parts) {
  co_return co_await take_from(source, std::move(pool), parts);
}

asio::awaitable<std::shared_ptr<const ProjectSnapshot>> take(const ProjectStore& store, core::BlockingPool pool,
                                                             Parts parts) {
  co_return co_await take_from(store, std::move(pool), parts);
}

}  // namespace vexa::project
