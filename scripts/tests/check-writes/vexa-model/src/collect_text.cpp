// A lower library that knows the project's layout and writes a project
// file. Never compiled.
#include "vexa-model/src/collect_text.hpp"

#include <fstream>

#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/write_atomic.hpp"

namespace vexa::model {
namespace {

// Keeps the old text beside the file.
void keep_copy(const std::filesystem::path& from) {
  std::filesystem::path copy = from;
  copy += ".old";
  std::filesystem::copy_file(from, copy);
}

}  // namespace

std::filesystem::path default_collect_file(const std::filesystem::path& data_dir) {
  return data_dir / "project" / "collect.json";  // finding: the project's layout spelt here
}

core::Result<void> rewrite_collect_text(const std::filesystem::path& path, std::string_view text) {
  keep_copy(path);
  return core::write_atomic(path, text, true);
}

core::Result<void> reset_collect_text(const std::filesystem::path& data_dir) {
  return rewrite_collect_text(default_collect_file(data_dir), "{}");  // finding
}

std::string read_collect_text(const std::filesystem::path& path) { return core::read_file(path).value_or(""); }

}  // namespace vexa::model
