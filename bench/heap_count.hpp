#pragma once

// The C++ heap of a benchmark program: the bytes in use and their peak since
// a reset. Include it in exactly one source of the program: it replaces the
// global operator new and delete.

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace vexa::bench {

inline std::atomic<std::int64_t> heap_live{0};
inline std::atomic<std::int64_t> heap_peak{0};

namespace detail {
inline void note_alloc(void* p) {
  const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
  const auto now = heap_live.fetch_add(size, std::memory_order_relaxed) + size;
  std::int64_t peak = heap_peak.load(std::memory_order_relaxed);
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
inline void* counted_alloc(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
inline void counted_free(void* p) {
  if (!p) return;
  heap_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
}  // namespace detail

}  // namespace vexa::bench

void* operator new(std::size_t size) { return vexa::bench::detail::counted_alloc(size); }
void* operator new[](std::size_t size) { return vexa::bench::detail::counted_alloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p) vexa::bench::detail::note_alloc(p);
  return p;
}
void operator delete(void* p) noexcept { vexa::bench::detail::counted_free(p); }
void operator delete[](void* p) noexcept { vexa::bench::detail::counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { vexa::bench::detail::counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { vexa::bench::detail::counted_free(p); }
