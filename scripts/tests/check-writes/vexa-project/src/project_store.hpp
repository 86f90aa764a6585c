#pragma once
// The project library knows where the project lies. Never compiled.
#include <filesystem>
#include <string_view>

namespace vexa::project {

inline constexpr std::string_view kTagsFile = "tags.json";
inline constexpr std::string_view kCollectFile = "collect.json";

std::filesystem::path project_folder(const std::filesystem::path& data_dir);
std::filesystem::path collect_file_path(const std::filesystem::path& data_dir);

struct ProjectStore {
  std::filesystem::path root;
  std::filesystem::path project_dir() const { return project_folder(root); }
  std::filesystem::path screens_dir() const { return project_dir() / "screens"; }
  std::filesystem::path file(std::string_view name) const { return project_dir() / name; }
};

}  // namespace vexa::project
