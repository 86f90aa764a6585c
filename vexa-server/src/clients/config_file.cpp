/*
 * Carries the read, backup and replace steps that the format editors build on. replace_config
 * calls backup_config first and writes the new text only if that succeeded. Both writes go through
 * core::write_atomic with the file operations from the seams, and its third argument differs: the
 * backup must not replace an existing file, the configuration must.
 */
#include "vexa-server/src/clients/config_file.hpp"

#include <fmt/format.h>

#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::server::clients {

namespace {

std::int64_t unix_seconds(std::chrono::system_clock::time_point t) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // A clock before 1970 gives 0, which keeps a minus sign out of the backup's name.
  return secs < 0 ? 0 : secs;
}

core::Error backup_failure(const fs::path& path) {
  return core::Error(fmt::format("备份配置文件失败：{}", core::display_path(path)), core::ErrorKind::kInternal);
}

}  // namespace

core::Result<std::string> read_config_text(const fs::path& path) {
  auto bytes = core::read_file(path);
  if (!bytes) {
    core::Error e(fmt::format("读取配置失败：{}", core::display_path(path)), core::ErrorKind::kInternal);
    return core::fail(std::move(e.caused_by(core::Error::from_system(bytes.error()))));
  }
  if (!core::is_valid_utf8(*bytes)) {
    core::Error e(fmt::format("读取配置失败：{}", core::display_path(path)), core::ErrorKind::kInternal);
    return core::fail(std::move(e.caused_by("文件内容不是有效的 UTF-8")));
  }
  return std::move(*bytes);
}

core::Result<std::optional<fs::path>> backup_config(const fs::path& path, const EditSeams& seams) {
  std::error_code ec;
  // A failed lookup also ends here, because the error_code overload returns false instead of
  // throwing.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const int mode = seams.ops->mode_of(path);
  auto bytes = core::read_file(path);
  if (!bytes || mode < 0) {
    // A negative mode carries the error number: -13 becomes system error 13. When both steps
    // failed, the read error is the one reported.
    const std::error_code cause = bytes ? std::error_code(-mode, std::generic_category()) : bytes.error();
    return core::fail(std::move(backup_failure(path).caused_by(core::Error::from_system(cause))));
  }
  const std::string own = path.filename().string();
  const std::string stem =
      fmt::format("{}.vexa-bak-{}", core::is_valid_utf8(own) ? own : std::string("config"), unix_seconds(seams.now()));
  // Two edits within one second would share a name; the copy of the user's
  // original must not be replaced by the copy of an already rewritten file.
  for (unsigned n = 1;; ++n) {
    // With the stem config.toml.vexa-bak-1700000000, the first try uses it as it is and the second
    // ends in -2.
    const fs::path backup = path.parent_path() / (n == 1 ? stem : fmt::format("{}-{}", stem, n));
    auto written = core::write_atomic(backup, *bytes, false, static_cast<unsigned>(mode), *seams.ops);
    if (!written) return core::fail(std::move(backup_failure(path).caused_by(written.error())));
    // False without an error means that the name was taken, so the loop goes on with the next
    // number.
    if (*written) return backup;
  }
}

core::Result<EditOutcome> replace_config(const fs::path& path, std::string_view text, bool backup_first,
                                         const EditSeams& seams) {
  EditOutcome outcome;
  if (backup_first) {
    auto backup = backup_config(path, seams);
    if (!backup) return core::fail(std::move(backup.error()));
    // Stays empty when there was no regular file to copy, which does not stop the write.
    outcome.backup_path = std::move(*backup);
  }
  if (auto written = core::write_atomic(path, text, true, *seams.ops); !written) {
    return core::fail(std::move(written.error()));
  }
  outcome.changed = true;
  return outcome;
}

}  // namespace vexa::server::clients
