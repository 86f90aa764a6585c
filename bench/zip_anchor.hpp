#pragma once

// The plain libzip extraction that the unpacking benchmarks time their own
// reader beside, and the fresh destination each iteration writes into.

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

namespace vexa::bench {

// An empty folder `root/name`, made outside the timing.
inline std::filesystem::path fresh_folder(benchmark::State& state, const std::filesystem::path& root,
                                          std::string_view name) {
  state.PauseTiming();
  const std::filesystem::path dest = root / std::string(name);
  std::filesystem::remove_all(dest);
  std::filesystem::create_directories(dest);
  state.ResumeTiming();
  return dest;
}

// Every entry of the open archive `z` written below `dest`, with no checks
// of names or sizes; folder entries become folders. Discards `z`.
inline void extract_all(zip_t* z, const std::filesystem::path& dest, std::vector<char>& buf) {
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    const std::filesystem::path target = dest / st.name;
    if (std::string_view(st.name).ends_with('/')) {
      std::filesystem::create_directories(target);
      continue;
    }
    buf.resize(st.size);
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, buf.data(), buf.size());
    zip_fclose(f);
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary).write(buf.data(), static_cast<std::streamsize>(buf.size()));
  }
  zip_discard(z);
}

}  // namespace vexa::bench
