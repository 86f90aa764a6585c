#include "vexa-plugins/src/bundled.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/local_folders.hpp"

namespace vexa::plugins::registry {

namespace fs = std::filesystem;

namespace {

fs::path configured_folder() {
  const char* set = std::getenv(std::string(kBundledFolderVariable).c_str());
  if (set != nullptr) {
    const std::string_view trimmed = core::trim_unicode(set);
    if (!trimmed.empty()) return fs::path(trimmed);
  }
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return program.parent_path() / std::string(kBundledFolderName);
}

}  // namespace

std::optional<fs::path> bundled_folder() {
  const fs::path folder = configured_folder();
  if (folder.empty()) return std::nullopt;
  std::error_code ec;
  fs::path full = fs::canonical(folder, ec);
  if (ec || !fs::is_directory(full, ec)) return std::nullopt;
  return full;
}

bool within_bundled_folder(const fs::path& path) {
  const auto bundled = bundled_folder();
  if (!bundled) return false;
  std::error_code ec;
  const fs::path full = fs::weakly_canonical(path, ec);
  return path_within(ec ? path : full, *bundled);
}

}  // namespace vexa::plugins::registry
