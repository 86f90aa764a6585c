#include "vexa-server/src/launch/address_launcher.hpp"

#include "vexa-server/src/launch/detached_start.hpp"

namespace vexa::server {

namespace {

constexpr const char* kOpener = "xdg-open";

class DesktopAddressLauncher : public AddressLauncher {
 public:
  core::Result<std::optional<int>> open(const std::string& address, std::chrono::milliseconds wait) override {
    auto ended = start_detached_watched(kOpener, {address});
    if (!ended) return std::unexpected(std::move(ended.error()));
    if (ended->wait_for(wait) != std::future_status::ready) return std::optional<int>{};
    return std::optional<int>{ended->get()};
  }
};

}  // namespace

std::shared_ptr<AddressLauncher> desktop_address_launcher() { return std::make_shared<DesktopAddressLauncher>(); }

}  // namespace vexa::server
