#pragma once

#include <memory>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/project_source.hpp"
#include "vexa-project/src/project_store.hpp"

// How a coroutine takes the project: checking the files and loading the
// parts it will read are file work, so both run on the blocking pool, and the
// coroutine goes on with a snapshot it reads without touching a file.
// scripts/check-snapshots finds snapshot() calls outside blocking jobs.
namespace vexa::project {

// The configuration parts of a snapshot that load on first use.
struct Parts {
  bool tags = false;
  bool alarm_rules = false;
  bool history_groups = false;
  bool oee = false;
  bool collect = false;
  bool symbol_misses = false;

  static Parts all() { return {true, true, true, true, true, true}; }
};

// Loads `parts` of `snapshot` now, on the calling thread (its outcome,
// value or error, is kept in the snapshot).
void warm(const ProjectSnapshot& snapshot, Parts parts);

// The project as it is now, with `parts` loaded, taken on `pool`. Without a
// pool (tests that run no runtime) it is taken on the calling thread.
asio::awaitable<std::shared_ptr<const ProjectSnapshot>> take(const ProjectSource& source, core::BlockingPool pool,
                                                             Parts parts = {});
asio::awaitable<std::shared_ptr<const ProjectSnapshot>> take(const ProjectStore& store, core::BlockingPool pool,
                                                             Parts parts = {});

}  // namespace vexa::project
