/*
 * Replaces one settings-like file in a fixed order: make the folder, move an unreadable
 * predecessor aside if asked, then write and rename the new bytes. The renames and the write go
 * through the caller's `ops`, while the folder is created directly on the file system.
 */
#include "vexa-plugins/src/file_save.hpp"

#include <chrono>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"

namespace vexa::plugins::store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "orvanta::plugins";

void keep_aside(const fs::path& path, const PluginFile& file, core::AtomicFileOps& ops) {
  const fs::path aside =
      file.folder /
      fmt::format("{}.bad-{}", file.name, core::format_local(std::chrono::system_clock::now(), "%Y%m%d%H%M%S"));
  // `ops.rename` reports failure as a negated errno, hence `-rc`. Nothing is returned to the
  // caller: either outcome is only logged, and the save continues.
  if (const int rc = ops.rename(path, aside); rc < 0) {
    core::log::warn(kLogTarget, "{}读不出来，也没能另存为 {}：{}", file.what, core::display_path(aside),
                    core::Error::from_errno(-rc).message());
  } else {
    core::log::warn(kLogTarget, "{}读不出来，已另存为 {}", file.what, core::display_path(aside));
  }
}

}  // namespace

core::Result<void> save_plugin_file(const PluginFile& file, std::string_view bytes, bool keep_old,
                                    core::AtomicFileOps& ops) {
  std::error_code ec;
  fs::create_directories(file.folder, ec);
  if (ec) return core::fail(core::Error::from_system(ec));
  const fs::path path = file.folder / std::string(file.name);
  // Must precede save_through, whose final rename would otherwise replace the old file and lose
  // its content.
  if (keep_old) keep_aside(path, file, ops);
  auto saved = core::save_through(file.folder / fmt::format("{}.tmp", file.name), path, bytes, core::kFileMode, ops);
  if (saved) return {};
  // A write error goes out as it came. Any other failing step is wrapped in the caller's wording
  // with the target path, keeping the original error as its cause.
  if (saved.error().step == core::SaveStep::kWrite) return core::fail(std::move(saved.error().error));
  core::Error e(fmt::format("{}：{}", file.save_failed, core::display_path(path)), core::ErrorKind::kInternal);
  return core::fail(std::move(e.caused_by(saved.error().error)));
}

}  // namespace vexa::plugins::store
