#include "vexa-server/src/backup/project_files.hpp"

#include <utility>

namespace vexa::server::backup {

asio::awaitable<project::OpResult<project::FileSetChanges>> write_project_files(project::ProjectWriter writer,
                                                                                ProjectFileSet files) {
  // Named, not temporaries of the co_await statement (vexa-core/src/async.hpp).
  project::change::ReplaceFileSet change{std::move(files)};
  // The change needs none of the runtime's inputs: only the names are checked.
  const project::ChangeInputs inputs;
  co_return co_await project::apply(std::move(writer), std::move(change), inputs);
}

}  // namespace vexa::server::backup
