#pragma once

#include "vexa-core/src/async.hpp"
#include "vexa-project/src/change.hpp"
#include "vexa-project/src/project_write.hpp"
#include "vexa-server/src/backup/package.hpp"

// How the backup side writes a project file set back: as the one project
// write, a project::change::ReplaceFileSet given to project::apply (which
// takes the write lock, saves the set as one journaled multi-file save on
// the writer's pool and installs the next snapshot). The set is gathered
// with collect_project_files() (package.hpp).
namespace vexa::server::backup {

// Makes the project folder of `writer`'s store hold exactly `files`: new or
// different files written (their folders created), files the set lacks
// deleted, all or nothing; an equal set writes nothing. The outcome names
// what was written and deleted. Refused (kInvalid) when a name fails
// is_project_file(); otherwise the errors of the save, with `saving` set.
asio::awaitable<project::OpResult<project::FileSetChanges>> write_project_files(project::ProjectWriter writer,
                                                                                ProjectFileSet files);

}  // namespace vexa::server::backup
