#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "vexa-core/src/error.hpp"

namespace vexa::server {

// Opens a folder in the file manager of the desktop the server runs on,
// without waiting for it. Implementations are thread-safe.
class FolderLauncher {
 public:
  virtual ~FolderLauncher() = default;
  // Starts the file manager on `folder`. Error: it could not be started,
  // with the system's text.
  virtual core::Result<void> open(const std::filesystem::path& folder) = 0;
};

// The desktop's launcher: "xdg-open" found on PATH, started directly (no
// shell) with the folder as its only argument, in a session of its own, with
// standard input, output and error on /dev/null. A thread of its own reaps
// it, so that no exited child lingers; the server never looks at its exit.
std::shared_ptr<FolderLauncher> desktop_folder_launcher();

}  // namespace vexa::server
