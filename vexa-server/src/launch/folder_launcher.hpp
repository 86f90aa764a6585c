#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vexa-core/src/error.hpp"

namespace vexa::server::launch {

// Opens a folder in the file manager of the desktop the server runs on,
// without waiting for it, or an address (a web page, a URL scheme of a
// desktop program) in the program the desktop chose for it. Implementations
// are thread-safe.
class FolderLauncher {
 public:
  virtual ~FolderLauncher() = default;
  // Starts the file manager on `folder`. Error: it could not be started,
  // with the system's text.
  virtual core::Result<void> open(const std::filesystem::path& folder) = 0;
  // Starts the opener on `address` and waits at most `wait` for it to end
  // (blocking the calling thread). The value is its exit code when it ended
  // in time (0: it handed the address on; 128 plus the signal's number when
  // a signal ended it), none when it still runs: it is never killed (it may
  // be the program the address opened) and is reaped whenever it ends.
  // Error: it could not be started, with the system's text.
  virtual core::Result<std::optional<int>> open_address(const std::string& address, std::chrono::milliseconds wait) = 0;
};

// How long callers wait to learn how the opener of an address ended.
inline constexpr std::chrono::milliseconds kOpenerWait{5000};

// Whether an address open handed the address on, as every caller judges it:
// the opener ended with exit code 0, or it still runs after the wait. An
// opener returns as soon as it has passed the address to the program the
// desktop chose, except where it runs that program itself and waits for it
// (xdg-open without a desktop helper starts the browser or the client's
// handler as its own child); one still running has thus found and started
// the program, which is also why it is never killed.
bool address_handed_on(const std::optional<int>& end);

// The desktop's launcher: "xdg-open" found on PATH, started directly (no
// shell) with the folder or the address as its only argument, in a session
// of its own, with standard input, output and error on /dev/null. A thread
// of its own reaps it, so that no exited child lingers; for a folder the
// server never looks at its exit.
std::shared_ptr<FolderLauncher> desktop_folder_launcher();

}  // namespace vexa::server::launch
