#pragma once

#include <memory>

#include "vexa-collect/src/project_files.hpp"
#include "vexa-project/src/project_store.hpp"

namespace vexa::server {

// The project files as the realtime runtime reads them, served by the
// project file store. Shares the store handle; thread-safe like the store.
std::shared_ptr<const collect::ProjectFiles> runtime_project_files(std::shared_ptr<const project::ProjectStore> store);

}  // namespace vexa::server
