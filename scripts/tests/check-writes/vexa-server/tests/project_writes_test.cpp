// Tests lay out a project with anything. Never compiled.
void lay_out(const std::filesystem::path& data) {
  std::ofstream(data / "project" / "tags.json") << "[]";
  project::save_tags(project::ProjectStore{data}, {});
}
