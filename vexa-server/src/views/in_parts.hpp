#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// Work over a large table split into parts that do not depend on one
// another, done by a few threads side by side.
namespace vexa::server::views {

// Below this many tags a part, a thread costs more than it saves.
inline constexpr std::size_t kTagsPerPart = 2048;
// At most this many threads work on one table, the calling one among them.
inline constexpr std::size_t kMaxPartThreads = 4;

// The number of parts of `count` tags: 1 for a small table.
inline std::size_t part_count(std::size_t count) {
  return std::max<std::size_t>(1, std::min(kMaxPartThreads, count / kTagsPerPart));
}

// [begin, end) of part `part` of `parts` over `count` items.
inline std::pair<std::size_t, std::size_t> part_range(std::size_t count, std::size_t parts, std::size_t part) {
  return {count * part / parts, count * (part + 1) / parts};
}

// Calls work(part) for every part in [0, parts), on up to `parts` threads
// (the calling one among them), and returns when every call has returned.
// The first exception a call throws is rethrown here once all are done.
template <typename Work>
void in_parts(std::size_t parts, Work&& work) {
  std::atomic<std::size_t> next{0};
  std::mutex failed_mutex;
  std::exception_ptr failed;  // guarded by failed_mutex
  const auto loop = [&] {
    for (std::size_t i = next++; i < parts; i = next++) {
      try {
        work(i);
      } catch (...) {
        std::lock_guard lock(failed_mutex);
        if (!failed) failed = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    try {
      for (std::size_t i = 1; i < parts; ++i) helpers.emplace_back(loop);
    } catch (const std::system_error&) {
      // Without a further thread the ones there do the rest.
    }
    loop();
  }
  if (failed) std::rethrow_exception(failed);
}

}  // namespace vexa::server::views
