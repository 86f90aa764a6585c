/*
 * Keeps one mutable update status per server run and lets code read or change it only through
 * short locked steps. load_last_update builds the first status before the shared object exists, so
 * it needs no lock there. check_now then changes the status twice, once before and once after
 * fetching the manifest, and take_manifest copies a successful answer into it. status hands a
 * request its own copy, with the one field that depends on the request filled in.
 */
#include "vexa-server/src/update/update_state.hpp"

#include <chrono>
#include <utility>

#include "vexa-core/src/json_codec.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/version.hpp"
#include "vexa-plugins/src/versions.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/net/product.hpp"
#include "vexa-server/src/update/manifest.hpp"
#include "vexa-server/src/update/service_context.hpp"

namespace vexa::server::update {

namespace {

// Wall-clock time, so a later check can carry a smaller value if the system clock is set back.
std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Runs inside UpdateShared::change, so the lock is already held and these fields change together
// for readers. Clearing the error does not remove a pinned notice, because change puts it back
// afterwards.
void take_manifest(UpdateStatus& state, const ReleaseManifest& manifest) {
  state.error.reset();
  // Strictly greater: a manifest naming the running version, or an older one, leaves this false.
  state.available = vexa::plugins::store::compare_versions(manifest.version, core::kVersion) > 0;
  state.has_package = manifest.platforms.contains(std::string(net::kPlatform));
  state.latest = manifest.version;
  // The status outlives a check, so notes from an earlier manifest must go first. Notes that are
  // blank after trimming stay absent, while others are stored untrimmed.
  state.notes.reset();
  if (!core::trim_unicode(manifest.notes).empty()) state.notes = manifest.notes;
  state.pub_date = manifest.pub_date;
}

}  // namespace

const core::json::RecordOf<UpdateStatus>& json_record(std::type_identity<UpdateStatus>) {
  namespace j = core::json;
  using S = UpdateStatus;
  static const auto r =
      j::Record::of<S>("UpdateStatus", {
                                           j::required<&S::current>("current"),
                                           j::required<&S::platform>("platform"),
                                           j::field<&S::latest>("latest").null_when_absent(),
                                           j::required<&S::available>("available"),
                                           j::field<&S::notes>("notes").null_when_absent(),
                                           j::field<&S::pub_date>("pub_date").null_when_absent(),
                                           j::required<&S::has_package>("has_package"),
                                           j::field<&S::checked_at_ms>("checked_at_ms").null_when_absent(),
                                           j::required<&S::checking>("checking"),
                                           j::field<&S::error>("error").null_when_absent(),
                                           j::required<&S::can_apply>("can_apply"),
                                           j::field<&S::blocker>("blocker").null_when_absent(),
                                           j::required<&S::installing>("installing"),
                                           j::field<&S::stage>("stage").null_when_absent(),
                                           j::field<&S::last_update>("last_update").null_when_absent(),
                                           j::required<&S::local>("local"),
                                       });
  return r;
}

// Members are initialised in the order the class declares them. updates_dir_ comes before
// data_dir_ and so reads the parameter before it is moved from; swapping the declarations would
// build the path from a moved-from value.
UpdateShared::UpdateShared(std::filesystem::path data_dir, UpdateStatus initial, core::BlockingPool outward,
                           std::optional<std::string> service_name)
    : updates_dir_(data_dir / kUpdatesFolder),
      data_dir_(std::move(data_dir)),
      outward_(std::move(outward)),
      service_name_(std::move(service_name)),
      state_(std::move(initial)) {}

UpdateStatus UpdateShared::copy() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// Writes the status as well as the pinned copy, so the notice shows at once and not only after the
// next change.
void UpdateShared::pin_error(std::string notice) {
  std::lock_guard lock(mutex_);
  pinned_error_ = std::move(notice);
  state_.error = pinned_error_;
}

std::shared_ptr<UpdateShared> load_last_update(const std::filesystem::path& data_dir, core::BlockingPool outward,
                                               std::optional<std::string> service_name) {
  UpdateStatus initial;
  initial.current = core::kVersion;
  initial.platform = net::kPlatform;
  if (auto context = service_context(service_name); !context) initial.blocker = context.error().full();
  // Derived from blocker, so it has to follow the service check above.
  initial.can_apply = !initial.blocker;
  initial.last_update = resolve_last_update(data_dir / kUpdatesFolder, core::kVersion);
  return std::make_shared<UpdateShared>(data_dir, std::move(initial), std::move(outward), std::move(service_name));
}

// The shared pointer is taken by value so that the coroutine keeps the object alive while it is
// suspended.
asio::awaitable<UpdateStatus> check_now(std::shared_ptr<UpdateShared> shared) {
  shared->change([](UpdateStatus& s) { s.checking = true; });
  auto fetched = co_await fetch_manifest(shared->outward());
  // Other changes may have been made during the fetch, so this edits the current status in place
  // and does not write back an earlier copy. After a failed fetch, latest, notes and the other
  // manifest fields keep what the last successful check gave.
  co_return shared->change([&fetched](UpdateStatus& s) {
    s.checking = false;
    s.checked_at_ms = now_ms();
    if (fetched) {
      take_manifest(s, fetched->manifest);
    } else {
      s.error = fetched.error().full();
    }
  });
}

UpdateStatus status(const UpdateShared& shared, const net::Headers& headers) {
  UpdateStatus copy = shared.copy();
  // Set on the copy only; writing it to the shared status would show one caller's answer to
  // another.
  copy.local = net::is_local_request(headers);
  return copy;
}

}  // namespace vexa::server::update
