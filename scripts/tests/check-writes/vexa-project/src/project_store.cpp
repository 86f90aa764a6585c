// The project library writes its files with vexa-core's tools. Never
// compiled.
#include "vexa-project/src/project_store.hpp"

#include "vexa-core/src/write_atomic.hpp"
#include "vexa-model/src/collect_text.hpp"

namespace vexa::project {

std::filesystem::path project_folder(const std::filesystem::path& data_dir) { return data_dir / "project"; }

std::filesystem::path collect_file_path(const std::filesystem::path& data_dir) {
  return project_folder(data_dir) / kCollectFile;
}

core::Result<void> save_tags(const ProjectStore& store, std::string_view text) {
  return core::write_atomic(store.file(kTagsFile), text, true);
}

core::Result<void> save_collect(const ProjectStore& store, std::string_view text) {
  return model::rewrite_collect_text(collect_file_path(store.root), text);  // finding: a writer of vexa-model
}

std::string collect_text(const ProjectStore& store) {
  return model::read_collect_text(collect_file_path(store.root));
}

}  // namespace vexa::project
