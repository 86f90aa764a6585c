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

OpResult<FileSetChanges> replace_file_set(const ProjectSnapshot&, ChangeSink& sink, const ProjectFileSet& files) {
  if (auto refused = refused_file_names(files); !refused.empty()) return refuse(OpError::rejected(std::move(refused)));
  auto saved = sink.file_set(files);
  if (!saved) {
    OpError e(std::move(saved.error().with_kind(core::ErrorKind::kInternal)));
    e.saving = true;
    return refuse(std::move(e));
  }
  return std::move(*saved);
}

}  // namespace vexa::project::steps
