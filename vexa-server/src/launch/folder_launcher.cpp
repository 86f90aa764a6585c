#include "vexa-server/src/launch/folder_launcher.hpp"

#include "vexa-server/src/launch/detached_start.hpp"

namespace vexa::server::launch {

namespace {

constexpr const char* kOpener = "xdg-open";

class DesktopFolderLauncher : public FolderLauncher {
 public:
  core::Result<void> open(const std::filesystem::path& folder) override {
    return start_detached(kOpener, {folder.string()});
  }
  core::Result<std::optional<int>> open_address(const std::string& address, std::chrono::milliseconds wait) override {
    auto ended = start_detached_watched(kOpener, {address});
    if (!ended) return std::unexpected(std::move(ended.error()));
    if (ended->wait_for(wait) != std::future_status::ready) return std::optional<int>{};
    return std::optional<int>{ended->get()};
  }
};

}  // namespace

bool address_handed_on(const std::optional<int>& end) { return !end || *end == 0; }

std::shared_ptr<FolderLauncher> desktop_folder_launcher() { return std::make_shared<DesktopFolderLauncher>(); }

}  // namespace vexa::server::launch
