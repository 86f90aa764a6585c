// The replacement of the whole project file set, the write by which a
// project package is put back.

#include <utility>

#include <fmt/format.h>

#include "vexa-project/src/change_steps.hpp"

namespace vexa::project::steps {

std::vector<std::string> refused_file_names(const ProjectFileSet& files) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : files) {
    if (!is_project_file(name)) out.push_back(fmt::format("「{}」不是工程文件，不能写进工程目录", name));
  }
  return out;
}

namespace {

OpError save_failure(core::Error error) {
  OpError e(std::move(error.with_kind(core::ErrorKind::kInternal)));
  e.saving = true;
  return e;
}

}  // namespace

OpResult<FileSetChanges> replace_file_set(const ProjectSnapshot&, ChangeSink& sink, change::ReplaceFileSet& change) {
  ProjectFileSet& files = change.files;
  ProjectFileSet previous;
  if (change.steps) {
    if (auto ready = change.steps->before(files, previous); !ready) return refuse(OpError(std::move(ready.error())));
  }
  if (auto refused = refused_file_names(files); !refused.empty()) return refuse(OpError::rejected(std::move(refused)));
  core::AtomicFileOps& ops = change.steps ? change.steps->file_ops() : core::AtomicFileOps::system();
  // The set is the whole project: what it lacks must not come back as a
  // generated default.
  auto saved = sink.file_set(files, ops, MissingDefaults::kOff);
  if (saved) return std::move(*saved);
  if (!change.steps) return refuse(save_failure(std::move(saved.error())));
  // The save rolled its own steps back, the defaults marker included;
  // writing the previous set again finds what that roll-back could not
  // restore, and leaves the marker as the previous project had it.
  const core::Result<FileSetChanges> back = sink.file_set(previous, ops, MissingDefaults::kKept);
  OpError e = save_failure(change.steps->after_failure(std::move(saved.error()), back));
  e.written = true;
  return refuse(std::move(e));
}

}  // namespace vexa::project::steps
