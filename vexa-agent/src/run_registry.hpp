#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// Which chat sessions have a turn running now, with each turn's stop flag.
namespace vexa::agent::harness {

// A turn's stop flag: false when made, only ever set to true; shared by the
// registry entry, the turn and its model call, read without a lock.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

class SessionRunRegistry;

// The running turn's hold on its session, from a successful try_begin() to
// its end: dropping it (or end()) removes the session's entry. Move-only.
class RunGuard {
 public:
  RunGuard(RunGuard&& other) noexcept = default;
  RunGuard& operator=(RunGuard&& other) noexcept;
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;
  ~RunGuard() { end(); }

  const std::string& session_id() const { return session_id_; }
  const StopFlag& stop_flag() const { return stop_; }
  bool stop_requested() const { return stop_->load(std::memory_order_acquire); }
  // Removes the session's entry; later calls do nothing.
  void end();

 private:
  friend class SessionRunRegistry;
  RunGuard(std::string session_id, std::shared_ptr<SessionRunRegistry> registry, StopFlag stop)
      : session_id_(std::move(session_id)), registry_(std::move(registry)), stop_(std::move(stop)) {}

  std::string session_id_;
  std::shared_ptr<SessionRunRegistry> registry_;  // null once ended
  StopFlag stop_;
};

// One per server, in memory only; session ids are compared byte for byte.
// Thread-safe: each call holds the mutex for one map operation and never
// across a wait. Made through make_shared (the guards share it).
class SessionRunRegistry : public std::enable_shared_from_this<SessionRunRegistry> {
 public:
  // A guard with a fresh flag, or none while the session has a running turn.
  std::optional<RunGuard> try_begin(std::string_view session_id);
  bool is_running(std::string_view session_id) const;
  // Sets the running turn's flag; false, changing nothing, when none runs.
  bool request_stop(std::string_view session_id);
  // For the server's shutdown: sets the flag of every running turn, and of
  // every turn that begins from now on (its guard comes with the flag set,
  // so it ends as a stopped turn before its first model call). The number of
  // turns that were running.
  std::size_t stop_all();
  std::size_t running_count() const;

 private:
  friend class RunGuard;
  void release(const std::string& session_id, const StopFlag& stop);

  mutable std::mutex mutex_;
  std::map<std::string, StopFlag, std::less<>> running_;  // guarded by mutex_
  bool stopping_ = false;                                 // guarded by mutex_
};

}  // namespace vexa::agent::harness
