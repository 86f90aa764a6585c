#include "vexa-server/src/service/platform.hpp"

#include <iterator>

namespace vexa::server::service {

std::optional<ServiceState> service_state_from(std::uint32_t value) {
  if (value < 1 || value > 7) return std::nullopt;
  return static_cast<ServiceState>(value);
}

std::string_view state_name(ServiceState state) {
  switch (state) {
    case ServiceState::kStopped: return "Stopped";
    case ServiceState::kStartPending: return "StartPending";
    case ServiceState::kStopPending: return "StopPending";
    case ServiceState::kRunning: return "Running";
    case ServiceState::kContinuePending: return "ContinuePending";
    case ServiceState::kPausePending: return "PausePending";
    case ServiceState::kPaused: return "Paused";
  }
  return "Stopped";
}

std::string start_type_name(std::uint32_t start_type) {
  static constexpr const char* kNames[] = {"BootStart", "SystemStart", "AutoStart", "OnDemand", "Disabled"};
  if (start_type < std::size(kNames)) return kNames[start_type];
  return std::to_string(start_type);
}

}  // namespace vexa::server::service
