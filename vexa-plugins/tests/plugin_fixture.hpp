#pragma once

// Plug-in folders and data folders for the store's tests.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace vexa::plugins::testing {

// A quick-ask preset: the one extension point that needs no file.
inline constexpr std::string_view kAskMembers = R"("provides":{"ask":[{"title":"t","prompt":"p"}]})";

// The text of a manifest with id, name, description and version, then `members`.
inline std::string manifest_text(std::string_view id, std::string_view version,
                                 std::string_view members = kAskMembers) {
  return fmt::format(R"({{"id":"{}","name":"演示","description":"一句话","version":"{}"{}{}}})", id, version,
                     members.empty() ? "" : ",", members);
}

// Writes `content` to `file`, creating its folders.
inline void put(const std::filesystem::path& file, std::string_view content = "") {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// A plug-in folder with plugin.json.
inline void write_plugin(const std::filesystem::path& dir, std::string_view id, std::string_view version,
                         std::string_view members = kAskMembers) {
  put(dir / "plugin.json", manifest_text(id, version, members));
}

// The names in `dir`, in listing order; empty when it cannot be listed.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  return out;
}

}  // namespace vexa::plugins::testing
