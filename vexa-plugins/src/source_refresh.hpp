#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "vexa-core/src/async.hpp"
#include "vexa-plugins/src/registry_sources.hpp"
#include "vexa-plugins/src/registry_sync.hpp"

// The index refreshes that the listings of one server share, so that callers
// cannot make it fetch at will and one slow source does not hold up every
// listing: a source is fetched by one task at a time however many listings
// want it, a forced refresh asks a source again only kForcedRefreshGapMs
// after its last attempt ended, and a listing waits for the fetches only so
// long; they go on without it and save what they bring.
namespace vexa::plugins::registry {

inline constexpr std::int64_t kForcedRefreshGapMs = 10'000;
// How long a listing of the sources waits for the fetches of its refresh.
inline constexpr std::chrono::milliseconds kListingWait{3000};

// The list that a refresh answers.
struct RefreshedList {
  std::vector<Source> sources;  // official first
  // Fetches that the refresh waited for were still running when it answered:
  // a refresh asked later lists what they bring.
  bool refreshing = false;
};

class SourceRefresh {
 public:
  struct State;

  // Refreshes the sources of the plug-ins folder `plugins` through `io`;
  // `executor` runs the fetch tasks and must outlive them (the server's
  // runtime does).
  SourceRefresh(std::filesystem::path plugins, RegistryIo io, asio::any_io_executor executor);
  ~SourceRefresh();
  SourceRefresh(const SourceRefresh&) = delete;
  SourceRefresh& operator=(const SourceRefresh&) = delete;

  // Starts a fetch (registry::fetch_index()) of every source that is_due()
  // with `force` and a forced gap of kForcedRefreshGapMs and that no task
  // is fetching yet, waits up to `wait` for every fetch that is running, and
  // answers the list as it stands then (without reading it again when
  // nothing was running). Each fetch saves its outcome with save_refreshed()
  // when it ends, whether or not anybody still waits for it. Never fails.
  // Any thread; runs on the caller's executor and never blocks it.
  asio::awaitable<RefreshedList> refresh(bool force, std::chrono::milliseconds wait);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vexa::plugins::registry
