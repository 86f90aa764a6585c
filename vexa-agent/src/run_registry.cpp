/*
 * Keeps at most one run per session and carries stop requests to it. try_begin() enters a session
 * with a fresh flag and returns a guard sharing that flag; request_stop() and stop_all() set
 * flags, and the entry leaves when the guard ends. The map and `stopping_` are used under
 * `mutex_`.
 */
#include "vexa-agent/src/run_registry.hpp"

namespace vexa::agent::harness {

RunGuard& RunGuard::operator=(RunGuard&& other) noexcept {
  if (this != &other) {
    // Releases the guard's present run first; overwriting it would leave that session entered as
    // running.
    end();
    session_id_ = std::move(other.session_id_);
    registry_ = std::move(other.registry_);
    stop_ = std::move(other.stop_);
  }
  return *this;
}

void RunGuard::end() {
  if (!registry_) return;
  registry_->release(session_id_, stop_);
  // Comes after the release, since it may drop the last owner of the registry; it also makes a
  // second end() do nothing.
  registry_.reset();
}

std::optional<RunGuard> SessionRunRegistry::try_begin(std::string_view session_id) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(mutex_);
    if (!running_.try_emplace(std::string(session_id), stop).second) return std::nullopt;
    // Shares the lock with the insertion: either stop_all() finds the entry, or this line sees
    // `stopping_` and the run starts with its flag set.
    if (stopping_) stop->store(true, std::memory_order_release);
  }
  return RunGuard(std::string(session_id), shared_from_this(), std::move(stop));
}

bool SessionRunRegistry::is_running(std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  return running_.find(session_id) != running_.end();
}

bool SessionRunRegistry::request_stop(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  const auto it = running_.find(session_id);
  if (it == running_.end()) return false;
  // Only signals: the session stays listed until its guard ends.
  it->second->store(true, std::memory_order_release);
  return true;
}

std::size_t SessionRunRegistry::stop_all() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  for (auto& [id, stop] : running_) stop->store(true, std::memory_order_release);
  return running_.size();
}

std::size_t SessionRunRegistry::running_count() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

// Only the guard's own entry goes: the entry is the guard's until it ends.
void SessionRunRegistry::release(const std::string& session_id, const StopFlag& stop) {
  std::lock_guard lock(mutex_);
  const auto it = running_.find(session_id);
  if (it != running_.end() && it->second == stop) running_.erase(it);
}

}  // namespace vexa::agent::harness
