#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "vexa-core/src/error.hpp"

namespace vexa::server {

// Opens an address (a web page, a URL scheme of a desktop program) in the
// program the desktop chose for it. Implementations are thread-safe.
class AddressLauncher {
 public:
  virtual ~AddressLauncher() = default;
  // Starts the opener on `address` and waits at most `wait` for it to end.
  // The value is its exit code when it ended in time (0: it handed the
  // address on), none when it still runs (it is left to run and reaped
  // later). Error: it could not be started, with the system's text.
  virtual core::Result<std::optional<int>> open(const std::string& address, std::chrono::milliseconds wait) = 0;
};

// The desktop's opener: "xdg-open" found on PATH, started directly (no
// shell) with the address as its only argument, in a session of its own,
// with standard input, output and error on /dev/null; a thread of its own
// reaps it, so that no exited child lingers.
std::shared_ptr<AddressLauncher> desktop_address_launcher();

}  // namespace vexa::server
