#pragma once

// The project folder of the backup benchmarks: 500 screens of 50 KB and a
// 5 MB tags.json of text-like bytes that deflate shrinks about as much as
// JSON; and the file and memory figures they read.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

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

// The whole content of the file at `p`.
inline std::string read_whole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A figure of /proc/self/status in bytes: "VmRSS:" the resident set now,
// "VmHWM:" its high-water mark.
inline long status_bytes(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::stol(line.substr(key.size())) * 1024;
  }
  return 0;
}

}  // namespace vexa::bench
