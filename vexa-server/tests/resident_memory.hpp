#pragma once

// The resident memory of the test process, and its peak sampled while other
// threads work, for the tests that bound what the server holds for a flood.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime has it; its header is not installed here.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vexa::server::testing {

inline std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// What the process's heap holds now: the resident size, but under the
// address sanitizer the bytes allocated and not freed, since the memory it
// keeps back after each free (its quarantine, up to 256 MiB) would show in
// the resident size of any test that allocates and frees a lot.
inline std::size_t heap_held_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return resident_bytes();
#endif
}

struct ResidentPeak {
  std::size_t peak = 0;
  int samples = 0;
};

// Samples `reading` (resident_bytes() unless given) every `every` while
// `busy` is above zero: the highest reading (`from` at least) and how many
// were taken. Sample often: an optimised build is through a flood in a few
// milliseconds.
inline ResidentPeak peak_resident_while(const std::atomic<int>& busy, std::size_t from,
                                        std::chrono::milliseconds every = std::chrono::milliseconds(1),
                                        const std::function<std::size_t()>& reading = resident_bytes) {
  ResidentPeak out{from, 0};
  while (busy.load() > 0) {
    out.peak = std::max(out.peak, reading());
    ++out.samples;
    std::this_thread::sleep_for(every);
  }
  return out;
}

}  // namespace vexa::server::testing
