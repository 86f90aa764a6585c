#include "vexa-plugins/src/source_refresh.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vexa-core/src/channel.hpp"
#include "vexa-core/src/detached.hpp"

namespace vexa::plugins::registry {

namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kLogTarget = "orvanta::plugins";

// One fetch of one source. `done` carries no value: it is closed once the
// outcome is saved, which ends every receive on it, waiting or to come.
struct Flight {
  explicit Flight(const asio::any_io_executor& executor) : done(executor) {}
  core::ConcurrentChannel<void(boost::system::error_code)> done;
  std::atomic<bool> landed = false;
};

using Flights = std::vector<std::shared_ptr<Flight>>;

// The list as it stands and which of its sources are due.
struct Listed {
  std::vector<Source> sources;
  std::vector<Source> due;
};

// Waits until every flight of `flights` has landed or `wait` has passed;
// true when all landed.
asio::awaitable<bool> all_landed(Flights flights, std::chrono::milliseconds wait) {
  asio::steady_timer deadline(co_await asio::this_coro::executor);
  deadline.expires_after(wait);
  for (const std::shared_ptr<Flight>& flight : flights) {
    if (flight->landed) continue;
    auto outcome = co_await (flight->done.async_receive(kAsTuple) || deadline.async_wait(kAsTuple));
    if (outcome.index() == 1) break;
  }
  co_return std::ranges::all_of(flights, [](const std::shared_ptr<Flight>& f) { return f->landed.load(); });
}

}  // namespace

struct SourceRefresh::State {
  // Constant after construction.
  fs::path plugins;
  RegistryIo io;
  asio::any_io_executor executor;

  std::mutex mutex;
  // The fetches running, by source id; guarded by `mutex`.
  std::map<std::string, std::shared_ptr<Flight>, std::less<>> flying;
};

namespace {

using State = SourceRefresh::State;

asio::awaitable<void> fly(std::shared_ptr<State> state, Source source) {
  std::vector<Source> refreshed;
  refreshed.push_back(co_await fetch_index(std::move(source), state->plugins, state->io));
  co_await state->io.blocking.run([&state, &refreshed] { (void)save_refreshed(state->plugins, refreshed); });
}

void land(State& state, const std::string& id, Flight& flight) {
  {
    std::lock_guard lock(state.mutex);
    state.flying.erase(id);
  }
  flight.landed = true;
  flight.done.close();
}

// Starts a flight for each of `due` that has none, and returns every flight
// in the air.
Flights start_flights(const std::shared_ptr<State>& state, const std::vector<Source>& due) {
  std::vector<std::pair<Source, std::shared_ptr<Flight>>> starting;
  Flights flying;
  {
    std::lock_guard lock(state->mutex);
    for (const Source& s : due) {
      auto [it, fresh] = state->flying.try_emplace(s.id);
      if (!fresh) continue;
      it->second = std::make_shared<Flight>(state->executor);
      starting.emplace_back(s, it->second);
    }
    for (const auto& entry : state->flying) flying.push_back(entry.second);
  }
  for (auto& [source, flight] : starting) {
    std::string id = source.id;
    // A task that ends abnormally still lands, so that its source can be
    // fetched again; it saved nothing.
    asio::co_spawn(state->executor, fly(state, std::move(source)),
                   [state, id = std::move(id), flight](std::exception_ptr failure) {
                     if (failure) core::log_detached_failure("插件源清单刷新", failure, kLogTarget);
                     land(*state, id, *flight);
                   });
  }
  return flying;
}

}  // namespace

SourceRefresh::SourceRefresh(fs::path plugins, RegistryIo io, asio::any_io_executor executor)
    : state_(std::make_shared<State>()) {
  state_->plugins = std::move(plugins);
  state_->io = std::move(io);
  state_->executor = std::move(executor);
}

SourceRefresh::~SourceRefresh() = default;

asio::awaitable<RefreshedList> SourceRefresh::refresh(bool force, std::chrono::milliseconds wait) {
  const std::shared_ptr<State> state = state_;
  DueRule rule;
  rule.force = force;
  rule.forced_gap_ms = kForcedRefreshGapMs;
  Listed listed = co_await state->io.blocking.run([&state, &rule] {
    Listed out;
    out.sources = load_sources(state->plugins);
    out.due = due_sources(state->plugins, out.sources, rule);
    return out;
  });
  Flights flights = start_flights(state, listed.due);
  RefreshedList out;
  if (flights.empty()) {
    out.sources = std::move(listed.sources);
    co_return out;
  }
  out.refreshing = !co_await all_landed(std::move(flights), wait);
  out.sources = co_await state->io.blocking.run([&state] { return load_sources(state->plugins); });
  co_return out;
}

}  // namespace vexa::plugins::registry
