#include "vexa-server/src/process/heap_limits.hpp"

#include <cstdlib>

#include <malloc.h>

namespace vexa::server::process {

namespace {

constexpr int kArenas = 2;
// Below glibc's default upper bound for the moving threshold (32 MiB), so
// large answers never settle into an arena; a fixed value also stops the
// threshold from rising after the first such answer is freed.
constexpr int kMapThreshold = 1 << 20;
// Fixing the map threshold also fixes glibc's trim threshold at 128 KiB:
// every answer of a few hundred KiB freed at the top of an arena would hand
// its pages back, and the next one would fault them in again, one by one.
// Up to this much free space stays at the top of each arena.
constexpr int kTrimThreshold = 4 << 20;

}  // namespace

void cap_heaps() {
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, kArenas);
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  if (std::getenv("MALLOC_TRIM_THRESHOLD_") == nullptr) mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace vexa::server::process
