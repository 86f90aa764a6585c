#include "vexa-core/src/lock_rank.hpp"

#include <cstdio>
#include <cstdlib>

namespace vexa::core::lock_rank {

namespace {

thread_local std::uint32_t held_ranks = 0;

constexpr std::uint32_t bit(unsigned rank) { return std::uint32_t{1} << rank; }

[[maybe_unused]] int highest(std::uint32_t ranks) { return 31 - __builtin_clz(ranks); }

}  // namespace

void acquire([[maybe_unused]] unsigned rank) {
#ifndef NDEBUG
  // Every rank at or above this one: holding any of them makes this take
  // out of order (or a second take of the same lock, which would deadlock).
  const std::uint32_t not_below = ~(bit(rank) - 1);
  if ((held_ranks & not_below) != 0) {
    std::fprintf(stderr, "lock order violated: lock of rank %u taken while holding rank %d\n", rank,
                 highest(held_ranks & not_below));
    std::abort();
  }
  held_ranks |= bit(rank);
#endif
}

void release([[maybe_unused]] unsigned rank) {
#ifndef NDEBUG
  held_ranks &= ~bit(rank);
#endif
}

std::uint32_t held() { return held_ranks; }

}  // namespace vexa::core::lock_rank
