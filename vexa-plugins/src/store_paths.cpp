#include "vexa-plugins/src/store_paths.hpp"

#include <unistd.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "vexa-core/src/time_format.hpp"
#include "vexa-core/src/write_atomic.hpp"

namespace vexa::plugins::store {

namespace fs = std::filesystem;

PluginPaths plugin_paths(const fs::path& data_dir) {
  return PluginPaths{data_dir / "plugins", data_dir / "logs" / "plugins"};
}

fs::path plugin_dir(const PluginPaths& paths, std::string_view id) { return paths.plugins / std::string(id); }

fs::path previous_dir(const PluginPaths& paths, std::string_view id) {
  return paths.plugins / std::string(kPrevDir) / std::string(id);
}

fs::path kept_marker(const PluginPaths& paths, std::string_view id) {
  return paths.plugins / std::string(kPrevDir) / fmt::format(".{}.whole", id);
}

fs::path trash_dir(const PluginPaths& paths) { return paths.plugins / std::string(kTrashDir); }

fs::path staging_dir(const PluginPaths& paths) { return paths.plugins / std::string(kStagingDir); }

fs::path log_path(const PluginPaths& paths, std::string_view id) { return paths.logs / fmt::format("{}.log", id); }

fs::path stamped_staging_dir(const fs::path& plugins, std::string_view prefix) {
  const std::string stamp = core::format_local(std::chrono::system_clock::now(), "%Y%m%d%H%M%S");
  return plugins / std::string(kStagingDir) /
         fmt::format("{}-{}-{}-{}", prefix, stamp, ::getpid(), core::next_save_counter());
}

}  // namespace vexa::plugins::store
