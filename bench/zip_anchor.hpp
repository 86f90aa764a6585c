#pragma once

// The plain libzip extraction that the unpacking benchmarks time their own
// reader beside, and the fresh destination each iteration writes into; and
// Info-ZIP's `zip -r`, which the packing benchmarks time theirs beside.

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "vexa-core/src/program_run.hpp"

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

// `zip -q -r <archive> <folder>` run in `cwd` (the entries are named
// <folder>/...), deflating at its default level 6 as the packages do; true
// when it succeeded. `archive` must not exist yet (zip would add to it).
inline bool zip_r(const std::filesystem::path& cwd, std::string_view folder, const std::filesystem::path& archive) {
  auto ran = core::run_program(
      "/bin/sh", {"-c", fmt::format("cd '{}' && exec zip -q -r '{}' '{}'", cwd.string(), archive.string(), folder)});
  return ran && ran->status() == 0;
}

}  // namespace vexa::bench
