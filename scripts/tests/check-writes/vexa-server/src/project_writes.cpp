// Writes of project files outside the project library, each by other means,
// and the file work near the project that stays allowed. Never compiled.
#include <cstdio>
#include <fstream>

#include "vexa-core/src/write_atomic.hpp"
#include "vexa-project/src/project_save.hpp"  // finding: a header of the project library alone
#include "vexa-project/src/project_store.hpp"

namespace vexa::server {
namespace fs = std::filesystem;
namespace {

// A helper that writes whatever path it is given.
void dump(const fs::path& to, std::string_view text) { std::ofstream(to) << text; }

fs::path tags_of(const project::ProjectStore& store) { return store.file(project::kTagsFile); }

}  // namespace

void by_name(const fs::path& data, std::string_view text) {
  core::write_atomic(data / "project" / "tags.json", text, true);  // finding
  core::write_atomic(data / "project/alarms.json", text, true);  // finding
  core::write_atomic(fs::path(data.string() + "/project/oee.json"), text, true);  // finding
}

void through_the_store(const project::ProjectStore& store, std::string_view text) {
  std::ofstream out(store.file(project::kTagsFile));  // finding
  out << text;
  const fs::path screens = store.screens_dir();
  fs::remove_all(screens);  // finding
  fs::path target;
  target = store.project_dir();
  target /= "history.json";  // finding: the project's layout spelt here
  fs::rename(store.root / "incoming.json", target);  // finding
  std::FILE* f = std::fopen(project::collect_file_path(store.root).c_str(), "w");  // finding
  dump(project::collect_file_path(store.root), text);  // finding: a writer of this file
  fs::copy_file(store.root / "tags.bak", tags_of(store));  // finding: a path from a function of this file
}

void with_the_savers(const project::ProjectStore& store, const std::vector<model::TagDef>& tags) {
  project::save_tags(store, tags);  // finding
  project::create_tag(store, tags.front());  // finding
}

void allowed(const project::ProjectStore& store, const fs::path& data, std::string_view text) {
  auto bytes = core::read_file(project::collect_file_path(store.root));
  std::FILE* in = std::fopen(store.file(project::kTagsFile).c_str(), "rb");
  std::ifstream tags(store.file(project::kTagsFile));
  core::write_atomic(data / "push-targets.json", text, true);
  fs::remove_all(data / "pending-plans" / "p1");
  fs::create_directories(data / "backups");
  dump(data / "logs" / "today.log", text);
  constexpr std::string_view kEntryPrefix = "project/";
  const std::string message = fmt::format("清单里列了 project/{}，但包里没有这个文件", "tags.json");
}

}  // namespace vexa::server
