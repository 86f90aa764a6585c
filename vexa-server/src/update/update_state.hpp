#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/update/last_update.hpp"

// What the server knows about self-update: the running version, the last
// release check, whether it can update itself, and the last update's
// outcome. One shared object per server run, made at start-up.
namespace vexa::server::update {

inline constexpr std::string_view kUpdatesFolder = "updates";

// The update state and the answer of the update endpoints; keys in this
// order, absent values written as null.
struct UpdateStatus {
  std::string current;
  std::string platform;
  std::optional<std::string> latest;
  bool available = false;  // latest ranks above current
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  bool has_package = false;                   // the manifest has a package for `platform`
  std::optional<std::int64_t> checked_at_ms;  // end of the last check, ms since the epoch
  bool checking = false;
  std::optional<std::string> error;  // the last check's failure
  bool can_apply = false;
  std::optional<std::string> blocker;  // why not, when can_apply is false
  bool installing = false;
  std::optional<std::string> stage;
  std::optional<LastUpdate> last_update;
  bool local = false;  // filled per answer: the request came from this machine
};

const core::json::RecordOf<UpdateStatus>& json_record(std::type_identity<UpdateStatus>);

// The shared update object. Thread-safe: the state is copied or changed under
// `mutex_`, held only for that, never across a wait.
class UpdateShared {
 public:
  // `outward` runs the release server's transfers; `service_name` is the
  // service record of the process (none in a console start).
  UpdateShared(std::filesystem::path data_dir, UpdateStatus initial, core::BlockingPool outward,
               std::optional<std::string> service_name);

  const std::filesystem::path& updates_dir() const { return updates_dir_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const core::BlockingPool& outward() const { return outward_; }
  const std::optional<std::string>& service_name() const { return service_name_; }
  // Set while an update is applied.
  std::atomic<bool>& busy() { return busy_; }

  UpdateStatus copy() const;
  // Runs `change` on the state under the lock and returns a copy after it.
  // A pinned notice stays the state's `error` whatever `change` wrote there.
  template <typename F>
  UpdateStatus change(F&& change) {
    std::lock_guard lock(mutex_);
    change(state_);
    if (pinned_error_) state_.error = pinned_error_;
    return state_;
  }
  // Makes `notice` the state's `error` for the rest of the process: a
  // restart that never came leaves `installing` and `busy` set, and the
  // notice must not be cleared by the next successful check while they are.
  void pin_error(std::string notice);

 private:
  // constant after construction
  const std::filesystem::path updates_dir_;
  const std::filesystem::path data_dir_;
  const core::BlockingPool outward_;
  const std::optional<std::string> service_name_;

  std::atomic<bool> busy_{false};

  mutable std::mutex mutex_;
  UpdateStatus state_;                       // guarded by mutex_
  std::optional<std::string> pinned_error_;  // guarded by mutex_
};

// Makes the shared object of a server run over `data_dir`: the service
// context (its failure becomes `blocker`), the last-update record of
// <data>/updates/last.json resolved against the running version, nothing
// checked yet. Reads files: start-up or the blocking pool.
std::shared_ptr<UpdateShared> load_last_update(const std::filesystem::path& data_dir, core::BlockingPool outward,
                                               std::optional<std::string> service_name);

// One release check: `checking` while the manifest is fetched (outside the
// lock); then `checked_at_ms`, and either the manifest's fields with `error`
// cleared or only `error` set. Never fails; returns the state after it.
asio::awaitable<UpdateStatus> check_now(std::shared_ptr<UpdateShared> shared);

// The state as the request with `headers` sees it (`local` filled in).
UpdateStatus status(const UpdateShared& shared, const net::Headers& headers);

}  // namespace vexa::server::update
