#include "vexa-server/src/heap_limits.hpp"

#include <cstdlib>

#include <malloc.h>

namespace vexa::server {

namespace {

constexpr int kArenas = 2;
// Below glibc's default upper bound for the moving threshold (32 MiB), so
// large answers never settle into an arena; a fixed value also stops the
// threshold from rising after the first such answer is freed.
constexpr int kMapThreshold = 1 << 20;

}  // namespace

void cap_heaps() {
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, kArenas);
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) mallopt(M_MMAP_THRESHOLD, kMapThreshold);
}

}  // namespace vexa::server
