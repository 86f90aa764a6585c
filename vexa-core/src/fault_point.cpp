/*
 * Copies the armed name once into a static string, so later changes to the environment have no
 * effect; unset and empty both arm nothing.
 */
#include "vexa-core/src/fault_point.hpp"

#include <cstdlib>
#include <string>

#if !defined(_WIN32)
#include <csignal>
#endif

namespace vexa::core {

void fault_point(std::string_view name) {
  static const std::string armed = [] {
    const char* value = std::getenv(std::string(kFaultPointEnv).c_str());
    return value ? std::string(value) : std::string();
  }();
  if (armed.empty() || armed != name) return;
#if defined(_WIN32)
  std::_Exit(137);
#else
  ::raise(SIGKILL);
#endif
}

}  // namespace vexa::core
