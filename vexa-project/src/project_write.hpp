#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-project/src/project_store.hpp"

// What an operation that changes the project is given: the store, the one
// project write lock that orders every change, and the pool its file work
// runs on. Copies share all three.
namespace vexa::project {

struct ProjectWriter {
  std::shared_ptr<const ProjectStore> store;
  std::shared_ptr<core::AsyncMutex> lock;
  core::BlockingPool blocking;
};

// Runs `step` (a blocking read-check-save of the project) on the pool while
// holding the write lock, and releases the lock before it returns: whatever
// the caller does next (a collection pass, a reload) runs without the lock,
// yet sees the snapshot `step` installed.
template <typename Step>
asio::awaitable<std::invoke_result_t<Step&>> under_write_lock(ProjectWriter writer, Step step) {
  auto guard = co_await writer.lock->lock();
  co_return co_await writer.blocking.run(std::move(step));
}

}  // namespace vexa::project
