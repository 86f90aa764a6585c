#pragma once

// The project folder of the backup benchmarks: 500 screens of 50 KB and a
// 5 MB tags.json of text-like bytes that deflate shrinks about as much as
// JSON.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

namespace vexa::bench {

inline constexpr int kBackupScreens = 500;
inline constexpr std::size_t kBackupScreenBytes = 50'000;
inline constexpr std::size_t kBackupTagsBytes = 5'000'000;

inline std::string text_of(std::size_t size, unsigned seed) {
  std::string out;
  out.reserve(size + 64);
  while (out.size() < size) {
    seed = seed * 1103515245 + 12345;
    out += fmt::format("{{\"name\":\"T{}\",\"value\":{}}},\n", (seed >> 16) % 5000, (seed >> 8) % 1000);
  }
  out.resize(size);
  return out;
}

// Writes the project folder "project" of `data_dir`.
inline void write_backup_project(const std::filesystem::path& data_dir) {
  const std::filesystem::path project = data_dir / "project";
  std::filesystem::create_directories(project / "screens");
  std::ofstream(project / "tags.json", std::ios::binary) << text_of(kBackupTagsBytes, 1);
  for (int i = 0; i < kBackupScreens; ++i) {
    const std::filesystem::path folder = project / "screens" / fmt::format("screen-{:03}", i);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "screen.json", std::ios::binary) << text_of(kBackupScreenBytes, 100 + i);
  }
}

}  // namespace vexa::bench
