/*
 * Builds small model values in memory and lays out project folders on disk for the tests that
 * include it. The builders take strings by value and move them into the result, and screen() falls
 * back on unit() when it is given no units. The file helpers work on raw bytes, so a test can
 * plant broken content and compare what a store left behind. StoreTest ties this to a temporary
 * directory: stores are rooted at dir_ and project files lie below dir_/project. RenameFails can
 * stand in for the system's file steps to make a chosen rename fail.
 */
#pragma once

// Screens and data folders for the project store tests.

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-model/src/history_group.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/project_store.hpp"

namespace vexa::project::testing {

// Without `tag` the point carries none; fields not set here keep the model's defaults.
inline model::PointDef point(std::string id, std::optional<std::string> tag = std::nullopt, std::string label = "温度",
                             std::string kind = "analog") {
  model::PointDef p;
  p.id = std::move(id);
  p.label = std::move(label);
  p.tag = std::move(tag);
  p.kind = std::move(kind);
  return p;
}

inline model::Unit unit(std::string id, std::string name, std::vector<model::PointDef> points = {},
                        std::string kind = "pump") {
  model::Unit u;
  u.id = std::move(id);
  u.name = std::move(name);
  u.kind = std::move(kind);
  u.points = std::move(points);
  return u;
}

// A valid document with one unit unless `units` are given.
inline model::Screen screen(std::string id, std::vector<model::Unit> units = {}) {
  model::Screen s;
  s.id = std::move(id);
  // Reads s.id because the parameter `id` has already been moved from; screen("a") is titled 画面 a.
  s.title = "画面 " + s.id;
  s.archetype = "process";
  // An empty list cannot be asked for here, since it is replaced by one pump p1. A test that needs
  // a screen without units clears them on the result.
  s.units = units.empty() ? std::vector<model::Unit>{unit("p1", "泵")} : std::move(units);
  return s;
}

// A rule on `tag` above 80 that snapshots `snapshot_tags`.
inline model::AlarmRule alarm_rule(std::string id, std::string name, std::string tag,
                                   std::vector<std::string> snapshot_tags = {}) {
  model::AlarmRule r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.tag = std::move(tag);
  r.threshold = 80;
  r.snapshot_tags = std::move(snapshot_tags);
  return r;
}

inline model::HistoryGroup history_group(std::string id, std::string name, std::vector<std::string> tags) {
  model::HistoryGroup g;
  g.id = std::move(id);
  g.name = std::move(name);
  g.tags = std::move(tags);
  return g;
}

// Writes in place rather than through a temporary and a rename, as a hand edit would. The stream
// closes on return, so the next reader finds the whole content.
inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The names of the snapshot's tag table, in order (its load must have worked).
inline std::vector<std::string> tag_names(const ProjectSnapshot& snap) {
  std::vector<std::string> out;
  for (const auto& t : *snap.tags()) out.push_back(t.name);
  return out;
}

// Every regular file below `dir` (relative path -> bytes).
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    // Folders are walked but not recorded, so an empty folder does not show in the result.
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      out[std::filesystem::relative(e.path(), dir).generic_string()].assign(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

// File steps that fail the rename onto any target named `name`; every other
// step is the system's.
class RenameFails : public core::AtomicFileOps {
 public:
  explicit RenameFails(std::string name) : name_(std::move(name)) {}
  int rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    // Compares the last path component alone, so `tags.json` matches in any folder. The real
    // rename is not called, so the target keeps its old content and the temporary stays where it
    // was.
    if (to.filename() == name_) return -EIO;
    return core::AtomicFileOps::rename(from, to);
  }

 private:
  std::string name_;
};

class StoreTest : public vexa::testing::TempDirTest {
 protected:
  // Each call constructs a new store over the same dir_; a test that needs one object through
  // several steps keeps the result.
  ProjectStore store() const { return ProjectStore{dir_}; }
  std::filesystem::path project() const { return dir_ / "project"; }
  std::string project_file(std::string_view name) const { return read(project() / name); }
  bool exists(const std::filesystem::path& p) const { return std::filesystem::exists(p); }
};

}  // namespace vexa::project::testing
