#pragma once

// Counts every heap allocation of a benchmark executable at the C allocator:
// malloc, calloc, realloc, aligned_alloc, memalign, posix_memalign, valloc and
// pvalloc are replaced by forwarders to glibc's own, so operator new (which
// calls malloc) and Asio's recycled coroutine frames and handlers (which come
// from aligned_alloc when the thread's cache misses) are all seen. Threads
// that call `malloc_count::skip_this_thread()` are not counted.
//
// Include in exactly one source of the executable: it defines the C
// allocator's symbols. Under AddressSanitizer, which owns those symbols,
// nothing is replaced and `malloc_count::enabled` is false.

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace vexa::bench::malloc_count {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool enabled = false;
#else
inline constexpr bool enabled = true;
#endif

inline std::atomic<std::uint64_t> g_allocations{0};
// Constant-initialised, so reading it from inside malloc never allocates.
inline thread_local bool t_skipped = false;

inline void skip_this_thread() { t_skipped = true; }
inline std::uint64_t allocations() { return g_allocations.load(std::memory_order_relaxed); }
inline void counted() {
  if (!t_skipped) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace vexa::bench::malloc_count

#if !defined(__SANITIZE_ADDRESS__)

extern "C" {

void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void __libc_free(void* p);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);

void* malloc(std::size_t size) noexcept {
  vexa::bench::malloc_count::counted();
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  vexa::bench::malloc_count::counted();
  return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size) noexcept {
  // realloc(p, 0) frees; every other call may move the block.
  if (p == nullptr || size != 0) vexa::bench::malloc_count::counted();
  return __libc_realloc(p, size);
}

void free(void* p) noexcept { __libc_free(p); }

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  vexa::bench::malloc_count::counted();
  return __libc_memalign(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  vexa::bench::malloc_count::counted();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  vexa::bench::malloc_count::counted();
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr && size != 0) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(std::size_t size) noexcept {
  vexa::bench::malloc_count::counted();
  return __libc_valloc(size);
}

void* pvalloc(std::size_t size) noexcept {
  vexa::bench::malloc_count::counted();
  return __libc_pvalloc(size);
}

}  // extern "C"

#endif
