/*
 * Reads, writes and rolls back the marker that names the files whose generated default is off. A
 * file-set save takes its text from defaults_off_text(), applies it with set_defaults_marker() and
 * keeps the returned DefaultsMarker, which restore_defaults_marker() needs if a later step fails.
 * The loaders ask defaults_off() once they find a file missing.
 */
#include "vexa-project/src/project_defaults.hpp"

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::project {

namespace fs = std::filesystem;

namespace {

// The order here fixes the order of lines in the marker. Texts are compared byte by byte, so a
// stable order lets an unchanged set skip the write.
constexpr std::array<std::string_view, 4> kGenerated = {kAlarmsFile, kHistoryFile, kOeeFile, kTagsFile};

// The marker's bytes, or none when there is no marker (or it cannot be
// read: the defaults then stay on, as they were before any marker).
std::optional<std::string> read_marker(const fs::path& path) {
  if (!is_file(path)) return std::nullopt;
  count_file_read();
  auto bytes = core::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// No text means no marker, while an empty string would be written as an empty file; a roll-back
// can thus restore either state.
core::Result<void> write_marker(const fs::path& path, const std::optional<std::string>& text,
                                core::AtomicFileOps& ops) {
  if (text) {
    auto written = core::write_atomic(path, *text, true, core::kFileMode, ops);
    if (!written) {
      return core::fail(core::Error(fmt::format("写入 {} 失败", core::display_path(path)), core::ErrorKind::kInternal)
                            .caused_by(written.error()));
    }
    return {};
  }
  // A marker that is already gone is the wanted result, so ENOENT passes.
  if (const int rc = ops.unlink(path); rc < 0 && rc != -ENOENT) {
    return core::fail(core::Error(fmt::format("删除 {} 失败", core::display_path(path)), core::ErrorKind::kInternal)
                          .caused_by(core::Error::from_errno(-rc)));
  }
  return {};
}

}  // namespace

bool defaults_off(const ProjectStore& store, std::string_view name) {
  const std::optional<std::string> text = read_marker(store.file(kDefaultsOffFile));
  if (!text) return false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // Whole lines are compared. For "history.json\noee.json\n" and oee.json, the first line ends
    // at 12 and differs, and the rest then matches. A last line without a line feed is compared
    // too.
    if (rest.substr(0, end) == name) return true;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return false;
}

std::string defaults_off_text(const ProjectFileSet& files) {
  std::string out;
  for (std::string_view name : kGenerated) {
    if (!files.contains(std::string(name))) out += fmt::format("{}\n", name);
  }
  return out;
}

core::Result<DefaultsMarker> set_defaults_marker(const ProjectStore& store, const std::string& text,
                                                 core::AtomicFileOps& ops) {
  const fs::path path = store.file(kDefaultsOffFile);
  DefaultsMarker marker{read_marker(path), false};
  const std::optional<std::string> wanted = text.empty() ? std::nullopt : std::optional<std::string>(text);
  // Covers an empty text with no marker as well: both are none, nothing is written, and `changed`
  // stays false.
  if (marker.before == wanted) return marker;
  if (wanted) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
  }
  if (auto r = write_marker(path, wanted, ops); !r) return core::fail(std::move(r.error()));
  marker.changed = true;
  return marker;
}

void restore_defaults_marker(const ProjectStore& store, const DefaultsMarker& marker, core::AtomicFileOps& ops) {
  if (!marker.changed) return;
  const fs::path path = store.file(kDefaultsOffFile);
  if (auto r = write_marker(path, marker.before, ops); !r) {
    core::log::warn(kLogTarget, "回滚 {} 失败：{}", core::display_path(path), r.error().full());
  }
}

}  // namespace vexa::project
