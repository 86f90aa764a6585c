/*
 * Gathers a project's files into a set of names and bytes, and compares two such sets.
 * collect_project_files() takes the fixed files and each screens/<name>/screen.json, the same
 * names is_project_file() accepts, so both must change together.
 */
#include "vexa-project/src/project_file_set.hpp"

#include <array>
#include <system_error>

#include <fmt/format.h>

#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-project/src/project_store.hpp"

namespace vexa::project {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kFixedFiles = {kTagsFile, kAlarmsFile, kHistoryFile, kOeeFile, kCollectFile};
constexpr std::string_view kScreensFolder = "screens";
constexpr std::string_view kScreenFile = "screen.json";
constexpr std::size_t kMaxSafeName = 128;

// Follows links, and a missing path gives false instead of an exception.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::status(p, ec).type() == fs::file_type::regular;
}

core::Result<void> read_into(ProjectFileSet& set, std::string name, const fs::path& path) {
  count_file_read();
  auto bytes = core::read_file(path);
  if (!bytes) {
    return core::fail(core::Error(fmt::format("读取 {} 失败", core::display_path(path)), core::ErrorKind::kInternal)
                          .caused_by(core::Error::from_system(bytes.error())));
  }
  set.insert_or_assign(std::move(name), std::move(*bytes));
  return {};
}

core::Result<void> collect_screens(ProjectFileSet& set, const fs::path& screens) {
  std::error_code ec;
  if (fs::status(screens, ec).type() != fs::file_type::directory) return {};
  fs::directory_iterator it(screens, ec);
  if (ec)
    return core::fail(fmt::format("读取画面目录失败：{}", core::Error::from_system(ec).message()),
                      core::ErrorKind::kInternal);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = core::to_utf8_lossy(it->path().filename().native());
    // The entry's own type counts, so a link to a folder is passed over. A name with bytes that
    // are not UTF-8 fails the character check after the lossy conversion.
    if (!is_safe_name(name) || it->symlink_status(ec).type() != fs::file_type::directory) continue;
    const fs::path file = it->path() / kScreenFile;
    if (!is_regular(file)) continue;
    if (auto r = read_into(set, fmt::format("{}/{}/{}", kScreensFolder, name, kScreenFile), file); !r) return r;
  }
  // A failed increment also ends the loop, as if the folder were finished; only `ec` tells the two
  // apart.
  if (ec) return core::fail(core::Error::from_system(ec));
  return {};
}

}  // namespace

bool is_safe_name(std::string_view name) {
  // "." and ".." consist of allowed characters, so they need their own test; a slash is refused
  // below, which keeps a name to one path component.
  if (name.empty() || name.size() > kMaxSafeName || name == "." || name == "..") return false;
  for (const char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_project_file(std::string_view name) {
  for (std::string_view fixed : kFixedFiles) {
    if (name == fixed) return true;
  }
  const std::string prefix = fmt::format("{}/", kScreensFolder);
  const std::string suffix = fmt::format("/{}", kScreenFile);
  // The length test stops prefix and suffix from sharing a slash: "screens/screen.json" has 19
  // characters but 8 + 12 are needed, and the subtraction below would wrap around.
  if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() < prefix.size() + suffix.size()) {
    return false;
  }
  return is_safe_name(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

core::Result<ProjectFileSet> collect_project_files(const fs::path& data_dir) {
  const fs::path project = project_folder(data_dir);
  ProjectFileSet set;
  for (std::string_view name : kFixedFiles) {
    const fs::path path = project / name;
    if (!is_regular(path)) continue;
    // One unreadable file fails the whole call, because a file left out would look deleted to
    // file_set_changes().
    if (auto r = read_into(set, std::string(name), path); !r) return core::fail(std::move(r.error()));
  }
  if (auto r = collect_screens(set, project / kScreensFolder); !r) return core::fail(std::move(r.error()));
  return set;
}

// Example: going from tags.json and oee.json to a changed tags.json and a new alarms.json gives
// two names in `written` and oee.json in `deleted`. Equal sets give two empty lists.
FileSetChanges file_set_changes(const ProjectFileSet& current, const ProjectFileSet& wanted) {
  FileSetChanges out;
  for (const auto& [name, bytes] : wanted) {
    const auto it = current.find(name);
    if (it == current.end() || it->second != bytes) out.written.push_back(name);
  }
  for (const auto& [name, bytes] : current) {
    if (!wanted.contains(name)) out.deleted.push_back(name);
  }
  return out;
}

}  // namespace vexa::project
