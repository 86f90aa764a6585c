#pragma once

#include <cstdint>

#include "vexa-core/src/lock_rank.hpp"

// The ranks of the runtime's locks (core::Guarded), in the one order in which
// a thread may hold several of them. The locks of the parts above the
// runtime (the plug-in host's) rank above all of these.
namespace vexa::collect {

enum class LockRank : std::uint8_t {
  kSnapshotSync = 1,  // the generation board: which snapshot the runtime has taken in
  kConfig,            // the collect configuration in force
  kChannelStats,      // per-channel run statistics
  kLiveCache,         // the collect state: live values, frames, simulations
  kGateway,           // the legacy gateway connection
  kFrameHub,          // frame senders and watchers
  kLastGood,          // last good copies of the reloaded files
};

// The lowest rank free for the locks above the runtime.
inline constexpr unsigned kRanksAboveRuntime = static_cast<unsigned>(LockRank::kLastGood) + 1;

}  // namespace vexa::collect
