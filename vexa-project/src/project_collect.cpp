#include "vexa-project/src/project_collect.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-project/src/project_save.hpp"
#include "vexa-project/src/project_store.hpp"

namespace vexa::project {
namespace {

namespace fs = std::filesystem;

constexpr auto kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

// Copies an unparsable collect file to a name of its own; the path of the
// copy, none when there was nothing to keep.
core::Result<std::optional<fs::path>> keep_broken_copy(const fs::path& path) {
  if (!is_file(path) || model::read_collect_file(path)) return std::optional<fs::path>();
  const std::string stamp = core::format_local(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
  fs::path copy = path;
  copy += ".broken-" + stamp;
  for (int n = 1; fs::exists(copy); ++n) {
    copy = path;
    copy += fmt::format(".broken-{}-{}", stamp, n);
  }
  std::error_code ec;
  fs::copy_file(path, copy, fs::copy_options::none, ec);
  if (!ec) fs::permissions(copy, kOwnerOnly, ec);
  if (ec) {
    return core::fail(
        core::Error(fmt::format("保留无法解析的采集配置失败：{}", core::display_path(copy)), core::ErrorKind::kInternal)
            .caused_by(core::Error::from_system(ec)));
  }
  return std::optional<fs::path>(copy);
}

// Replaces the collect file at `path` with `text`, owner-only (the file may
// hold gateway passwords), atomically. A file there that does not parse as
// a configuration is first kept as "collect.json.broken-<stamp>" beside it,
// with a warning that names the copy; when it cannot be kept, nothing is
// written ("保留无法解析的采集配置失败：{}").
core::Result<void> replace_collect_file(const fs::path& path, std::string_view text) {
  auto kept = keep_broken_copy(path);
  if (!kept) return core::fail(kept.error());
  if (*kept)
    core::log::warn("vexa_collect", "采集配置文件 {} 无法解析，原文件已保留为 {}", core::display_path(path),
                    core::display_path(**kept));
  // A replaced file keeps its mode: an older file readable by others becomes
  // owner-only before the new text goes in.
  std::error_code ec;
  if (is_file(path)) fs::permissions(path, kOwnerOnly, ec);
  auto written = core::write_atomic(path, text, true, core::kSecretFileMode);
  if (!written) return core::fail(written.error());
  return {};
}

}  // namespace

core::Result<void> write_collect_file(const fs::path& path, const model::CollectConfig& config) {
  const fs::path folder = path.parent_path();
  if (auto made = folder.empty() ? core::Result<void>() : create_folder(folder, "创建配置目录失败："); !made) {
    return core::fail(std::move(made.error()));
  }
  const std::string text = model::write_collect_json(config) + "\n";
  auto written = replace_collect_file(path, text);
  if (!written) {
    return core::fail(
        core::Error(fmt::format("保存采集配置失败：{}", core::display_path(path)), core::ErrorKind::kInternal)
            .caused_by(written.error()));
  }
  return {};
}

core::Result<bool> preset_collect_file(const fs::path& data_dir, std::string_view text) {
  const fs::path target = collect_file_path(data_dir);
  if (auto made = create_folder(target.parent_path()); !made) return core::fail(std::move(made.error()));
  return core::write_atomic(target, text, false);
}

}  // namespace vexa::project
