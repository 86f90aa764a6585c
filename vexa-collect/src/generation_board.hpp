#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vexa-collect/src/lock_order.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-model/src/channel.hpp"

// How far the runtime has come with the project snapshots the store
// installs: which generation it last took in (its collect configuration put
// in force, its vanished screens forgotten), which generation a finished
// collection pass last ran over, and the waits for a generation.
namespace vexa::collect {

// What the runtime made of a snapshot generation, as a wait answers it.
struct GenerationOutcome {
  enum class Status {
    kSeen,      // a collection pass over this generation or a later one has finished
    kTimedOut,  // the wait's time ran out first
    kStopped,   // the collection loop was stopped first
  };
  Status status = Status::kSeen;
  // The newest generation a finished pass ran over (0: none yet).
  std::uint64_t generation = 0;
  // The collect configuration of the newest snapshot taken in could not be
  // put in force: the snapshot's load error for collect.json (the runtime
  // goes on with the configuration it had).
  std::optional<core::Error> config_error;
};

// What the runtime keeps of the last snapshot it took in.
struct TakenIn {
  std::uint64_t generation = 0;
  // Its collect configuration; none before the first snapshot or while the
  // file could not be loaded.
  std::optional<model::CollectConfig> collect;
  // Its screen ids; none before the first snapshot or while the screens
  // could not be listed.
  std::optional<std::set<std::string>> screen_ids;
  std::optional<core::Error> config_error;
};

class GenerationBoard {
 public:
  GenerationBoard();
  ~GenerationBoard();
  GenerationBoard(const GenerationBoard&) = delete;
  GenerationBoard& operator=(const GenerationBoard&) = delete;

  // When `generation` is newer than the one taken in, runs fn(TakenIn&)
  // with the board's lock held (the lowest rank: fn may take any other
  // part's lock) and returns true; otherwise false and fn does not run.
  // fn sets the fields; the generation is set afterwards.
  template <typename F>
  bool take_in(std::uint64_t generation, F&& fn) {
    return taken_.update([&](TakenIn& t) {
      if (generation <= t.generation) return false;
      std::forward<F>(fn)(t);
      t.generation = generation;
      return true;
    });
  }

  // A collection pass over `generation` has finished: waits for it and for
  // earlier generations answer.
  void passed(std::uint64_t generation);
  // The loop has stopped: every wait that has not been answered, and every
  // later one, answers kStopped unless its generation has been passed.
  void stop();
  // Undoes stop() (a loop started again).
  void restart();

  // Waits until a pass over `generation` or a later one has finished, the
  // board is stopped, or `timeout` runs out, whichever comes first. Runs on
  // the caller's executor; never holds a lock while it waits.
  asio::awaitable<GenerationOutcome> wait(std::uint64_t generation, std::chrono::milliseconds timeout);

 private:
  struct Waiters;
  GenerationOutcome outcome_now(GenerationOutcome::Status status) const;

  core::Guarded<TakenIn, LockRank::kSnapshotSync> taken_;
  std::shared_ptr<Waiters> waiters_;  // constant after construction; has its own lock
};

}  // namespace vexa::collect
