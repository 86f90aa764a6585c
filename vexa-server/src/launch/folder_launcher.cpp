#include "vexa-server/src/launch/folder_launcher.hpp"

#include "vexa-server/src/launch/detached_start.hpp"

namespace vexa::server {

namespace {

constexpr const char* kOpener = "xdg-open";

class DesktopFolderLauncher : public FolderLauncher {
 public:
  core::Result<void> open(const std::filesystem::path& folder) override {
    return start_detached(kOpener, {folder.string()});
  }
};

}  // namespace

std::shared_ptr<FolderLauncher> desktop_folder_launcher() { return std::make_shared<DesktopFolderLauncher>(); }

}  // namespace vexa::server
