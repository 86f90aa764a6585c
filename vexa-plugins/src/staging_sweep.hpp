#pragma once

#include <cstddef>
#include <filesystem>

#include "vexa-plugins/src/store_paths.hpp"

// Clearing the working folders that the store's operations leave under
// `.staging` when the process dies halfway through them.
namespace vexa::plugins::store {

// Removes the folders of `.staging` named by stamped_staging_dir() with the
// prefixes "install-", "unzip-", "rollback-" and "drop-" whose process is
// no longer alive (this process's own id counts as an earlier process's:
// call it at start-up, before any store operation runs). A folder holding a
// state/ folder carries a plug-in's own data that an interrupted operation
// moved there: it stays, and a warning names it. Other entries (the package
// downloads, uploads, trial runs) are left alone, and so is .prev but for
// the temporaries of markers whose write was cut short. Errors are ignored (a
// missing folder has none). Blocking; the number of folders removed.
std::size_t sweep_staging(const PluginPaths& paths);

}  // namespace vexa::plugins::store
