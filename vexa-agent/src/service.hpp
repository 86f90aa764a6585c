#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "vexa-agent/src/run_registry.hpp"
#include "vexa-agent/src/session_store.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"

namespace vexa::agent {

// The agent chat's shared parts, one per server, kept in the application
// state: the session store and the run registry. Thread-safe.
class AgentService {
 public:
  // `pool`: where the store's calls run; a handle without a pool runs them
  // on the calling thread (tests).
  AgentService(std::unique_ptr<store::SessionStore> sessions, core::BlockingPool pool)
      : sessions_(std::move(sessions)), runs_(std::make_shared<harness::SessionRunRegistry>()),
        pool_(std::move(pool)) {}

  // Runs fn(store) as one job on the blocking pool, never on an I/O thread;
  // the store's own mutex makes the jobs run one at a time. (The jobs do not
  // go through a strand: the state that holds the service can outlive the
  // pool at shutdown, and a strand must not.) fn's result.
  template <typename F>
  asio::awaitable<std::invoke_result_t<F&, store::SessionStore&>> sessions(F fn) const {
    auto call = [this, &fn] { return fn(*sessions_); };
    if (!pool_) co_return call();
    co_return co_await pool_.run(call);
  }

  harness::SessionRunRegistry& runs() const { return *runs_; }

 private:
  // constant after construction
  std::unique_ptr<store::SessionStore> sessions_;
  std::shared_ptr<harness::SessionRunRegistry> runs_;
  core::BlockingPool pool_;
};

}  // namespace vexa::agent
